/*
 * Sorts what a failed brain or command printed by searching it for known phrases, and picks out
 * the refused paths or the one line worth showing. Nothing is kept between calls. The path search
 * goes line by line, and the refusal phrase on a line decides whether drive paths or Unix paths
 * are read from it. For the line worth showing, terminal codes are removed first, then noise lines
 * are passed over, and the last line that announces an error wins. The usage-limit and sign-in
 * checks compare with lower-case phrases, so a text with capitals must be lowered before it gets
 * there.
 */
#include "brains/failure_texts.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "core/text.hpp"

namespace tamlix::brains {

namespace {

bool has_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  return std::ranges::any_of(phrases, [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The colon is a stop so that "/a/b: Operation not permitted" gives "/a/b". A drive path has a
// colon of its own, so the search for its end must start after it.
bool is_stop(char c) { return c == '"' || c == '\'' || c == ')' || c == ',' || c == ':' || c == '`'; }

// The end of a token that runs to the first white space or stop character.
std::size_t token_end(std::string_view line, std::size_t from) {
  std::size_t at = from;
  while (at < line.size()) {
    if (is_stop(line[at])) break;
    // Stepping a copy leaves `at` on the white space itself, so the returned end excludes it.
    std::size_t next = at;
    if (core::is_unicode_space(core::next_utf8_char(line, next))) break;
    at = next;
  }
  return at;
}

void add_once(std::vector<std::string>& list, std::string path) {
  if (std::ranges::find(list, path) == list.end()) list.push_back(std::move(path));
}

// Drive paths (C:\..., C:/...) and their drive-slash spelling (/c/...) on a
// line that says access was refused.
void windows_refusals(std::string_view line, std::vector<std::string>& found) {
  std::vector<std::string> on_line;
  std::size_t i = 0;
  while (i + 2 < line.size()) {
    const bool drive = is_ascii_letter(line[i]) && line[i + 1] == ':' && (line[i + 2] == '/' || line[i + 2] == '\\');
    const bool drive_slash = line[i] == '/' && is_ascii_letter(line[i + 1]) && line[i + 2] == '/';
    const char before = i > 0 ? line[i - 1] : '\0';
    const bool boundary = i == 0 || before == '\t' || before == ' ' || before == '"' || before == '\'' ||
                          before == '(' || before == '=' || before == '`';
    if (!(drive || drive_slash) || !boundary) {
      ++i;
      continue;
    }
    std::size_t end;
    // A quoted path runs to the same quote again, which keeps the spaces of 'C:\Program
    // Files\a.txt'; with no closing quote it runs to the end of the line.
    if (before == '"' || before == '\'' || before == '`') {
      end = line.find(before, i);
      if (end == std::string_view::npos) end = line.size();
    } else {
      // Starts past the three characters already matched, since the drive's colon would end the
      // token at once.
      end = token_end(line, i + 3);
    }
    const std::string_view raw = line.substr(i, end - i);
    // Punctuation that closes a sentence is cut from the token, while `raw` keeps the full length
    // for the step past it below.
    std::string_view token = raw;
    while (!token.empty() && (token.back() == '.' || token.back() == ':' || token.back() == ';')) token.remove_suffix(1);
    std::string path;
    if (drive_slash) {
      // Clearing bit 0x20 makes the ASCII drive letter a capital: "/c/Users/a" becomes
      // "C:\Users\a".
      path = std::string(1, static_cast<char>(token[1] & ~0x20)) + ":\\" +
             core::replace_all(std::string(token.substr(std::min<std::size_t>(3, token.size()))), "/", "\\");
    } else {
      // Output that escapes its backslashes spells a path "C:\\Users\\a"; halving them makes both
      // spellings one entry.
      path = core::replace_all(std::string(token), "\\\\", "\\");
    }
    // Four characters at least, so a bare root such as "C:\" is not reported.
    if (path.size() >= 4 && std::ranges::find(on_line, path) == on_line.end()) on_line.push_back(std::move(path));
    i += std::max<std::size_t>(raw.size(), 1);
  }
  for (std::string& path : on_line) add_once(found, std::move(path));
}

// Absolute Unix paths on a line that says the system refused the operation.
void unix_refusals(std::string_view line, std::vector<std::string>& found) {
  for (std::size_t at = line.find('/'); at != std::string_view::npos;) {
    const std::size_t end = token_end(line, at);
    const std::string_view token = line.substr(at, end - at);
    const char before = at > 0 ? line[at - 1] : '\0';
    const bool boundary =
        at == 0 || before == '"' || before == '\'' || before == '(' || before == '`' || before == ' ';
    // A lone "/" and tokens led by "//" are not taken as paths.
    if (boundary && token.size() > 1 && !token.starts_with("//")) add_once(found, std::string(token));
    // Goes on after the whole token, so the later slashes of "/a/b/c" do not start paths of their
    // own.
    at = line.find('/', std::max(end, at + 1));
  }
}

// "hit your monthly limit" names the plan's own limit; "hit your context
// window limit" or a "limit" past the sentence's end does not.
bool names_own_limit(std::string_view lower, std::string_view lead) {
  for (std::size_t at = lower.find(lead); at != std::string_view::npos; at = lower.find(lead, at + 1)) {
    const std::size_t from = at + lead.size();
    std::size_t end = from;
    // Looks at most 32 characters past the lead, counted as whole UTF-8 characters so that the
    // window never ends inside one.
    for (int count = 0; end < lower.size() && count < 32; ++count) core::next_utf8_char(lower, end);
    const std::string_view window = lower.substr(from, end - from);
    const std::size_t limit = window.find("limit");
    if (limit == std::string_view::npos) continue;
    // For "hit your weekly limit" the words before "limit" are "weekly ", which pass. A full stop
    // or line feed there means the limit belongs to another sentence, and the search moves to the
    // next lead.
    if (!has_any(window.substr(0, limit), {"context", "token", ".", "\n"})) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> classify_brain_auth_error(std::uint16_t http_status, std::string_view text) {
  if (http_status == 401 || http_status == 403) return "401";
  const std::string lower = core::lower_text(text);
  // The words are tried before the busy statuses, so a 429 that says "invalid api key" gives
  // "401", as does a 400 with those words.
  if (has_any(lower, {"unauthorized", "invalid api key", "valid api key", "api key not valid", "api_key_invalid",
                      "not logged in", "please log in"}))
    return "401";
  if (http_status == 429 || http_status == 503 || http_status == 529) return "529";
  if (has_any(lower, {"overloaded"})) return "529";
  return std::nullopt;
}

std::vector<std::string> permission_denied_paths(std::string_view output) {
  std::vector<std::string> found;
  while (!output.empty()) {
    const std::size_t feed = output.find('\n');
    std::string_view line = output.substr(0, feed);
    // Without a line feed the rest was the last line, and emptying the view ends the loop.
    output = feed == std::string_view::npos ? std::string_view{} : output.substr(feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // These phrases lead to drive paths alone: "/etc/x: Permission denied" adds nothing here. The
    // match is case-sensitive, as the line is not lowered.
    if (has_any(line, {"Access to the path", "Access is denied", "Permission denied", "UnauthorizedAccess"}))
      windows_refusals(line, found);
    if (has_any(line, {"Operation not permitted", "Read-only file system"})) unix_refusals(line, found);
  }
  return found;
}

bool is_usage_limit_failure(std::string_view lower) {
  // The middle dot and the bullet operator look alike but are different characters, so each
  // wording is listed with both.
  if (has_any(lower, {"usage limit", "usage_limit_reached", "hit your limit", "limit reached \u00b7 resets",
                      "limit reached \u2219 resets", "limit \u00b7 resets", "limit \u2219 resets", "quota exceeded",
                      "exceeded your current quota", "resource_exhausted"}))
    return true;
  return names_own_limit(lower, "hit your ") || names_own_limit(lower, "reached your ");
}

bool is_sign_in_failure(std::string_view lower) {
  // A separate list from the one in classify_brain_auth_error; a phrase added to one does not
  // reach the other.
  return has_any(lower, {"failed to authenticate", "oauth session expired", "oauth token has expired", "not logged in",
                         "please run /login", "invalid api key", "authentication_error"});
}

bool limit_or_sign_in_failure(std::string_view lower) { return is_usage_limit_failure(lower) || is_sign_in_failure(lower); }

std::string without_terminal_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Unsigned, so that the bytes of multi-byte characters compare as 0x80 and above and are
    // copied, not dropped as control characters.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      // CSI: parameters and intermediates, then one final byte.
      i += 2;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) < 0x40 || static_cast<unsigned char>(text[i]) > 0x7e))
        ++i;
      if (i < text.size()) ++i;
      continue;
    }
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == ']') {
      // OSC: up to BEL or ESC backslash.
      i += 2;
      while (i < text.size() && text[i] != '\a' && !(text[i] == 0x1b && i + 1 < text.size() && text[i + 1] == '\\')) ++i;
      // ESC backslash takes two bytes and BEL one. For an unfinished sequence the step goes past
      // the end, which the loop's condition allows.
      i += i < text.size() && text[i] == 0x1b ? 2 : 1;
      continue;
    }
    if (c == '[') {
      // A colour code that lost its escape: "[31m", "[0m", "[1;33m".
      std::size_t j = i + 1;
      while (j < text.size() && (core::is_ascii_digit(text[j]) || text[j] == ';')) ++j;
      // At least one digit or semicolon and a closing "m" are required, so "[m" and "[12]" stay in
      // the text.
      if (j > i + 1 && j < text.size() && text[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    // Carriage returns go here too, as does an escape that began neither of the sequences above.
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      ++i;
      continue;
    }
    out += text[i++];
  }
  return out;
}

namespace {

bool starts_with_lower(std::string_view line, std::string_view lower_prefix) {
  // A line shorter than the prefix compares unequal; the prefix itself must already be in lower
  // case.
  return core::ascii_lower(line.substr(0, lower_prefix.size())) == lower_prefix;
}

// The message of a log line at level ERROR ("2027-01-01T10:00:00Z ERROR
// codex_core::session: Failed to …"): what follows the module; none for any
// other line.
std::optional<std::string_view> error_log_message(std::string_view line) {
  const std::size_t level = line.find(" ERROR ");
  if (level == std::string_view::npos || level == 0 || !core::is_ascii_digit(line.front())) return std::nullopt;
  std::string_view rest = core::trim_text(line.substr(level + 7));
  // A module is cut off only when it holds no space: "codex_core::session: Failed to open" gives
  // "Failed to open", while "Failed to open: no such file" stays whole.
  if (const std::size_t colon = rest.find(": "); colon != std::string_view::npos &&
                                                 rest.substr(0, colon).find(' ') == std::string_view::npos)
    rest = rest.substr(colon + 2);
  return core::trim_text(rest);
}

}  // namespace

bool is_error_noise_line(std::string_view line) {
  const std::string_view t = core::trim_text(line);
  if (t.empty() || t.starts_with("TAMLIX_DEBUG") || t.starts_with("- ") || t.starts_with("at ")) return true;
  // A backtrace frame: "8: <unknown>", "12: std::rt::lang_start".
  std::size_t digits = 0;
  while (digits < t.size() && core::is_ascii_digit(t[digits])) ++digits;
  // The colon must be followed by a space or the line's end, so a line that starts with a clock
  // time such as "10:15:02" is not taken for a frame.
  if (digits > 0 && digits < t.size() && t[digits] == ':' && (digits + 1 == t.size() || t[digits + 1] == ' '))
    return true;
  for (std::string_view lead : {"warning:", "warn:", "note:", "tip:", "hint:", "stack backtrace:", "(node:"})
    if (starts_with_lower(t, lead)) return true;
  return t.find(" WARN ") != std::string_view::npos && core::is_ascii_digit(t.front());
}

std::string cli_error_line(std::string_view text) {
  const std::string clean = without_terminal_codes(text);
  std::string_view announced, last;
  std::string announced_text;
  for (std::string_view line : core::split_lines(clean)) {
    const std::string_view t = core::trim_text(line);
    // Dropped before the error test, so a "warning:" line that mentions a panic cannot become the
    // answer.
    if (is_error_noise_line(t)) continue;
    last = t;
    if (const auto message = error_log_message(t)) {
      announced = t;
      announced_text = std::string(*message);
    } else if (starts_with_lower(t, "error") || starts_with_lower(t, "fatal") || t.find("panicked at") != std::string_view::npos) {
      announced = t;
      announced_text = std::string(t);
    }
  }
  const std::string line = announced.empty() ? std::string(last) : announced_text;
  return core::first_chars(line, 600);
}

}  // namespace tamlix::brains
