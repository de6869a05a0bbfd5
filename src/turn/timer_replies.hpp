#pragma once
// Her words about timers: the answers given without a brain turn, the note
// after a reply whose action block asked for timers, the line she says when
// one goes off, and the short forms that list them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/live_sections.hpp"
#include "phone_apns/apns_notes.hpp"
#include "timers/timer_store.hpp"

namespace tamlix::turn {

// Plain variants (lower case) and sentence-case ones for the other personalities.
struct PhraseTable {
  std::span<const std::string_view> plain;
  std::span<const std::string_view> styled;
};

// Tried first among the instant answers: stops what rings on a stop phrase,
// else carries out a timer request; none when the message is not about timers.
std::optional<std::string> timer_stop_reflex(const std::filesystem::path& data_dir, std::string_view text);

// Sets, checks or cancels; always some text, failures told in it.
std::string change_timers(const std::filesystem::path& data_dir, const timers::TimerRequest& request, std::int64_t now,
                          std::int64_t offset, const std::vector<std::string>& recent);

// The timer fields of a reply's action block carried out: "(note note ...)", or none.
std::optional<std::string> apply_timer_actions(const std::filesystem::path& data_dir,
                                               const std::optional<std::string>& timer,
                                               const std::optional<std::string>& remind,
                                               const std::optional<std::string>& cancel_timer);

// Her line when the timer goes off; `closed`: it went off while the program was not running.
std::string ring_text(const timers::Timer& timer, bool closed, const std::vector<std::string>& recent,
                      std::int64_t now, std::int64_t offset);
phone_apns::TimerRing ring_push(std::uint64_t id, std::string_view line);
// A transcript line as a push shows it: no cards, no marks, one line, at most 240 characters.
std::string push_body_text(std::string_view line);

std::string fill_timer_template(const PhraseTable& table, const timers::Timer& timer,
                                const std::vector<std::string>& recent, std::int64_t now, std::int64_t offset);
// What every turn is told of the timers: the lines of those running, and those that went off.
context::TimersView timers_view(const std::filesystem::path& data_dir, std::int64_t now);

// "tea: **4m 10s** left (at 3:05 pm)".
std::string timer_line(const timers::Timer& timer, std::int64_t now, std::int64_t offset);

}  // namespace tamlix::turn
