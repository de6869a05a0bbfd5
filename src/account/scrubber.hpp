#pragma once
// Everything free-form that leaves this computer in a report or ticket goes
// through `scrub_secrets` first: what would identify the owner or let
// someone in becomes a short marker, and the report counts the markers by
// kind. Text that needs nothing comes out byte for byte as it went in.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tamlix::account {

// How many replacements of each kind were made, kinds in byte order.
using ScrubCounts = std::map<std::string, std::uint64_t, std::less<>>;

// Words mode is for what the owner typed (only key-word lines, link tokens
// and key-like words go); log mode also takes the home folder, the login
// name, long quoted texts, e-mail and IPv4 addresses and web paths.
enum class ScrubMode { words, log };

// Adds `n` to one kind, which appears only once it has a replacement.
void count_scrubbed(ScrubCounts& counts, std::string_view kind, std::uint64_t n);

std::string scrub_secrets(std::string_view text, std::string_view home, std::string_view login, ScrubMode mode,
                          ScrubCounts& counts);

// A word that looks like a key or a token.
bool looks_like_secret(std::string_view word);

// A run of digits and dots that is an address worth removing (not loopback, not 0.0.0.0).
bool looks_like_ipv4(std::string_view run);

}  // namespace tamlix::account
