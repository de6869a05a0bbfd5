#pragma once
// Team/Memory/OPENERS.md in HQ: the lines she might open with next, each
// with what it stands on, readable and editable by the owner. The pass
// merges its new lines in; the opener choice takes the fresh ones.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::curiosity {

inline constexpr std::size_t OPENERS_MD_CAP = 12;

struct OpenerEntry {
  std::optional<std::uint64_t> bit;
  std::string text;
  std::vector<std::uint64_t> ids;
  std::int64_t at = 0;
  bool said = false;
  bool learned = false;
};

// What a new opener may stand on.
struct OpenerChecks {
  std::vector<std::uint64_t> ledger_ids;
  std::vector<std::uint64_t> bits;
  std::vector<std::string> said_texts;
  bool learned_ok = false;
};

std::filesystem::path openers_md_path(const std::filesystem::path& hq);
std::vector<OpenerEntry> read_openers_md(const std::filesystem::path& hq);
std::vector<OpenerEntry> parse_openers_md(std::string_view text);
std::string write_openers_md(const std::vector<OpenerEntry>& entries);

std::vector<OpenerEntry> merge_openers(const std::vector<OpenerEntry>& kept, const std::vector<OpenerEntry>& fresh,
                                       const OpenerChecks& checks, const std::vector<std::string>& used,
                                       std::int64_t now);

struct SaveOpeners {
  bool keep_present = true;
  std::vector<OpenerEntry> fresh;
  OpenerChecks checks;
  std::vector<std::string> used;
  std::int64_t now = 0;
};
// The number of lines the file holds afterwards.
Result<std::size_t> save_openers_md(const std::filesystem::path& hq, const SaveOpeners& options);

// An unsigned decimal number, an optional "+" before it; none for anything else.
std::optional<std::uint64_t> source_number(std::string_view text);

// The read-back check: an opener that only says his own words back to him.
std::vector<std::string> content_words(std::string_view text);
bool reads_back(const std::vector<std::string>& words, const std::vector<std::string>& sentences);

}  // namespace tamlix::curiosity
