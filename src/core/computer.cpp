/*
 * Finds a showable name for the computer and ranks document kinds for listing. The name comes from
 * the machine-info file, with the system's host name as the fallback, and both pass through the
 * same cleaning. computer_name keeps the first result, while read_computer_name works it out anew
 * at each call.
 */
#include "core/computer.hpp"

#include <unistd.h>

#include <climits>
#include <sstream>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::core {

namespace {

// Counted in decoded characters, not bytes, so a name of 64 accented letters is kept whole.
constexpr std::size_t kNameChars = 64;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The value of one shell-style assignment: quotes removed, and inside double
// quotes a backslash keeps the next character as it is.
std::string unquote(std::string_view v) {
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    v = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Inside the quotes a\"b becomes a"b; a backslash in last place has nothing to protect and
      // is kept.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

std::string pretty_hostname(const std::filesystem::path& machine_info) {
  auto text = read_file_or_empty(machine_info);
  if (!text) return {};
  std::istringstream lines(*text);
  std::string line;
  std::string found;
  while (std::getline(lines, line)) {
    std::string_view l = trim_text(line);
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    // No early exit: a later assignment replaces an earlier one, as in a shell.
    if (l.starts_with(key)) found = unquote(l.substr(key.size()));
  }
  return found;
}

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered, so the zero at its end survives even if a long name
  // is cut without a terminator.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace

// ---- Computer name ----

std::string clean_computer_name(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  const std::string_view trimmed = trim_text(text);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < trimmed.size() && kept < kNameChars;) {
    const std::size_t start = i;
    // next_utf8_char moves `i` past the character, so `start` to `i` is its byte range. Skipped
    // control characters do not count towards the limit.
    if (is_control(next_utf8_char(trimmed, i))) continue;
    out.append(trimmed.substr(start, i - start));
    ++kept;
  }
  return out;
}

std::string read_computer_name(const std::filesystem::path& machine_info) {
  std::string name = clean_computer_name(pretty_hostname(machine_info));
  // Tested after cleaning, so a name made up of control characters also falls back.
  if (name.empty()) name = clean_computer_name(host_name());
  return name;
}

const std::string& computer_name() {
  static const std::string name = read_computer_name("/etc/machine-info");
  return name;
}

// ---- Document order ----

int doc_kind_rank(std::string_view kind) {
  static constexpr std::string_view kRanked[] = {"readme", "dovrin", "charter", "brief", "knowledge"};
  // The position in the list is the rank that sort_docs_by_kind sorts by, so reordering the list
  // reorders the documents.
  for (std::size_t i = 0; i < std::size(kRanked); ++i)
    if (kind == kRanked[i]) return static_cast<int>(i);
  return static_cast<int>(std::size(kRanked));
}

}  // namespace tamlix::core
