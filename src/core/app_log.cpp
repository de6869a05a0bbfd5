#include "core/app_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "build_info.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace {

constexpr std::string_view kMarker = "TAMLIX_DEBUG ";
constexpr std::string_view kBannerStart = "==== Tamlix ";
constexpr std::string_view kSecret = "<secret>";
constexpr std::uintmax_t kRotateAbove = 2u * 1024 * 1024;

constexpr std::array<std::string_view, 13> kSecretKeys = {
    "token", "secret", "password", "apikey", "api_key", "session", "signature",
    "sig",   "code",   "key",      "auth",   "authorization", "passwd"};
// Names whose value is a secret however short it is.
constexpr std::array<std::string_view, 3> kAlwaysSecretKeys = {"password", "passwd", "secret"};
// Names so common in plain words ("key: ...", "google session: ...") that a
// bare one before a colon is no header.
constexpr std::array<std::string_view, 6> kBareWordKeys = {"session", "signature", "sig", "code", "key", "auth"};
constexpr std::array<std::string_view, 13> kTokenPrefixes = {
    "sk-",    // OpenAI and Anthropic API keys
    "sk_",    // Stripe secret keys
    "ghp_",   // GitHub personal access tokens
    "gho_",   // GitHub OAuth access tokens
    "github_pat_",  // GitHub fine-grained personal access tokens
    "xoxb-",  // Slack bot tokens
    "xoxp-",  // Slack user tokens
    "AKIA",   // AWS access key ids
    "eyJ",    // JSON Web Tokens ("{\"" in Base64)
    kAccountTokenPrefix,
    "pk_live_",  // Stripe live publishable keys
    "rk_live_",  // Stripe live restricted keys
    "wb1.",      // a work build's signed store-request tokens
};
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "localhost", "[::1]"};
constexpr std::string_view kClosingPunct = "\"')],;>}";

std::mutex stderr_mutex;

bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_non_alnum(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !is_ascii_alnum(s[i])) ++i;
  return i;
}

template <std::size_t N>
bool ends_with_one_of(std::string_view lowered, const std::array<std::string_view, N>& names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return lowered.ends_with(n); });
}

// A key such as "access_token", "--API-Key" or "clientSecret": lowered and
// without its leading punctuation, it ends with a secret name.
bool secret_key(std::string_view key) {
  return ends_with_one_of(ascii_lower(key.substr(skip_non_alnum(key))), kSecretKeys);
}

// Whether the value of a secret-named key is cut: one of 8 bytes or more
// (shorter ones are counts, codes and flags), or any value of a password.
bool secret_value(std::string_view key, std::string_view value) {
  return !value.empty() && (value.size() >= 8 || ends_with_one_of(ascii_lower(key), kAlwaysSecretKeys));
}

// A header name ("X-Api-Key", "Private-Token", "apiKey"): its last part names
// a secret, and a bare common word alone does not count.
bool secret_header_name(std::string_view name) {
  std::string lowered = ascii_lower(name);
  for (auto n : kSecretKeys) {
    if (!lowered.ends_with(n)) continue;
    std::size_t at = lowered.size() - n.size();
    if (at == 0) {
      if (std::find(kBareWordKeys.begin(), kBareWordKeys.end(), n) == kBareWordKeys.end()) return true;
      continue;
    }
    char before = name[at - 1];
    bool camel = name[at] >= 'A' && name[at] <= 'Z' && before >= 'a' && before <= 'z';
    if (before == '-' || before == '_' || camel) return true;
  }
  return false;
}

// A bare token recognised by its prefix, after leading punctuation.
bool looks_like_token(std::string_view word) {
  std::string_view rest = word.substr(skip_non_alnum(word));
  return rest.size() >= 16 && std::any_of(kTokenPrefixes.begin(), kTokenPrefixes.end(),
                                          [&](std::string_view p) { return rest.starts_with(p); });
}

struct Span {
  std::size_t at = 0;
  std::size_t size = 0;
};

// The earliest header whose value runs to the end of the line: the
// authorization and bearer words, or a secret-named header such as
// "X-Api-Key:" (names compared without case).
std::optional<Span> header_in(std::string_view line) {
  std::optional<Span> first;
  auto take = [&](Span s) {
    if (!first || s.at < first->at) first = s;
  };
  const std::string lowered = ascii_lower(line);
  if (auto p = lowered.find("authorization:"); p != std::string::npos) take({p, 14});
  for (auto p = lowered.find("bearer"); p != std::string::npos; p = lowered.find("bearer", p + 1))
    if (p + 6 < lowered.size() && is_blank(lowered[p + 6])) {
      take({p, 7});
      break;
    }
  for (auto colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    std::size_t start = colon;
    while (start > 0 && is_name_char(line[start - 1])) --start;
    if (start < colon && secret_header_name(line.substr(start, colon - start))) take({start, colon + 1 - start});
  }
  return first;
}

// The end of a quoted text that starts after its opening `quote` at `from`:
// the position of the closing quote, escapes skipped; the line's end if none.
std::size_t closing_quote(std::string_view line, std::size_t from, std::string_view quote) {
  for (std::size_t i = from; i < line.size(); ++i) {
    if (line.substr(i).starts_with(quote)) return i;
    if (line[i] == '\\' && quote.size() == 1) ++i;
  }
  return line.size();
}

// Cuts the values of quoted secret-named fields, with any spacing around the
// colon: "password": "…", 'api_key':'…', \"token\":\"…\" (JSON inside a string)
// and unquoted values such as "api_key": abc123.
std::string cut_quoted_fields(std::string_view line) {
  std::string out;
  std::size_t copied = 0;
  for (auto colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    std::size_t j = colon;
    while (j > copied && is_blank(line[j - 1])) --j;
    if (j == copied || (line[j - 1] != '"' && line[j - 1] != '\'')) continue;
    const char quote = line[j - 1];
    std::size_t name_end = j - 1;
    const bool escaped = name_end > copied && line[name_end - 1] == '\\';
    if (escaped) --name_end;
    std::size_t name_start = name_end;
    while (name_start > copied && is_name_char(line[name_start - 1])) --name_start;
    if (name_start == name_end || name_start == copied || line[name_start - 1] != quote) continue;
    if (escaped && (name_start - 1 == copied || line[name_start - 2] != '\\')) continue;
    std::string_view name = line.substr(name_start, name_end - name_start);
    if (!secret_key(name)) continue;

    std::size_t v = colon + 1;
    while (v < line.size() && is_blank(line[v])) ++v;
    std::size_t start = v, end = 0;
    if (line.substr(v).starts_with("\\\"")) {
      start = v + 2;
      end = closing_quote(line, start, "\\\"");
    } else if (v < line.size() && (line[v] == '"' || line[v] == '\'')) {
      start = v + 1;
      end = closing_quote(line, start, line.substr(v, 1));
    } else {
      end = std::min(line.find_first_of(",}] \t\r", v), line.size());
    }
    if (!secret_value(name, line.substr(start, end - start))) continue;
    out.append(line.substr(copied, start - copied));
    out += kSecret;
    copied = end;
    colon = end - 1;  // go on after the value
  }
  out.append(line.substr(copied));
  return out;
}

// "--token VALUE": an option named for a secret, whose value is the next word.
bool is_secret_option(std::string_view word) {
  std::size_t dashes = word.find_first_not_of('-');
  if (dashes == 0 || dashes == std::string_view::npos) return false;
  std::string_view name = word.substr(dashes);
  return std::all_of(name.begin(), name.end(), is_name_char) && secret_key(name);
}

// The address part of a word holding "://": from after it to the first "/",
// "?" or "#", or to the word's end.
struct Address {
  std::size_t scheme_end = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

std::optional<Address> address_in(std::string_view word) {
  std::size_t sep = word.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::size_t end = std::min(word.find_first_of("/?#", sep + 3), word.size());
  return Address{sep, sep + 3, end};
}

// A shared-link token: ".../p/<token>/...".
bool cut_link_token(std::string& word) {
  std::size_t p = word.find("/p/");
  if (p == std::string::npos) return false;
  std::size_t token_start = p + 3;
  std::size_t token_end = std::min(word.find('/', token_start), word.size());
  if (token_end - token_start < 16) return false;
  word.replace(token_start, token_end - token_start, kSecret);
  return true;
}

// Every secret value of an address's query and fragment, not only the first.
bool cut_query_values(std::string& word, std::size_t from) {
  std::size_t i = word.find_first_of("?#", from);
  if (i == std::string::npos) return false;
  bool cut = false;
  while (i < word.size()) {
    std::size_t start = i + 1;
    std::size_t end = std::min(word.find_first_of("&;#", start), word.size());
    std::size_t eq = word.find('=', start);
    if (eq < end) {
      std::string_view key(word.data() + start, eq - start);
      std::string_view value(word.data() + eq + 1, end - eq - 1);
      if ((secret_key(key) && secret_value(key, value)) || looks_like_token(value)) {
        word.replace(eq + 1, end - eq - 1, kSecret);
        end = eq + 1 + kSecret.size();
        cut = true;
      }
    }
    i = end;
  }
  return cut;
}

std::string redact_word(std::string_view word) {
  std::string out(word);
  // The user and password of any address go, on this computer too.
  if (auto a = address_in(out)) {
    std::size_t at = std::string_view(out).substr(a->start, a->end - a->start).rfind('@');
    if (at != std::string_view::npos && at > 0) out.replace(a->start, at, kSecret);
  }
  // An outside address keeps its scheme and host; its path and query go.
  auto address = address_in(out);
  if (address) {
    std::string_view scheme = std::string_view(out).substr(0, address->scheme_end);
    if (!scheme.ends_with("http") && !scheme.ends_with("https") && !scheme.ends_with("ws") &&
        !scheme.ends_with("wss"))
      address.reset();
  }
  if (address) {
    std::string_view host = std::string_view(out).substr(address->start, address->end - address->start);
    host = host.substr(host.rfind('@') + 1);  // npos + 1 is 0
    bool loopback = std::any_of(kLoopbackHosts.begin(), kLoopbackHosts.end(),
                                [&](std::string_view h) { return host.starts_with(h); });
    if (!loopback) {
      if (address->end == out.size()) return out;
      std::size_t tail = out.size();
      while (tail > address->end && kClosingPunct.find(out[tail - 1]) != std::string_view::npos) --tail;
      return fmt::format("{}/\u2026{}", std::string_view(out).substr(0, address->end),
                         std::string_view(out).substr(tail));
    }
  }
  bool cut = cut_link_token(out);
  if (address) cut = cut_query_values(out, address->end) || cut;
  if (cut) return out;
  // key=value with a secret-sounding key; only the first '=' counts.
  if (std::size_t eq = out.find('='); eq != std::string::npos) {
    std::string_view raw_key = std::string_view(out).substr(0, eq);
    std::string_view value = std::string_view(out).substr(eq + 1);
    if (secret_key(raw_key) && secret_value(raw_key, value)) return fmt::format("{}={}", raw_key, kSecret);
  }
  if (looks_like_token(out)) return fmt::format("{}{}", out.substr(0, skip_non_alnum(out)), kSecret);
  return out;
}

const char* machine_arch() {
  static const std::string arch = [] {
    utsname u{};
    if (uname(&u) == 0 && u.machine[0] != '\0') return std::string(u.machine);
    return std::string("unknown");
  }();
  return arch.c_str();
}

}  // namespace

void debug_line(std::string_view text) {
  std::string line(kMarker);
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    line += redact_log_line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    line += '\n';
    start = nl + 1;
  }
  line += '\n';
  std::lock_guard lock(stderr_mutex);
  (void)sys::write_fd(STDERR_FILENO, line);
}

std::filesystem::path log_file_path(const std::filesystem::path& data_dir) {
  return data_dir / "logs" / "tamlix.log";
}

std::filesystem::path old_log_file_path(const std::filesystem::path& data_dir) {
  return data_dir / "logs" / "tamlix.1.log";
}

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  std::array<std::uint64_t, 3> nums{};
  for (std::size_t k = 0; k < 3; ++k) {
    std::size_t dot = text.find('.');
    if (k < 2 && dot == std::string_view::npos) return std::nullopt;
    std::string_view piece = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      auto d = static_cast<std::uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    nums[k] = v;
  }
  return VersionTriple{nums[0], nums[1], nums[2]};
}

VersionTriple current_version_triple() { return parse_version_triple(kVersion).value_or(VersionTriple{}); }

std::string start_banner_line(std::int64_t unix_secs) {
  return fmt::format("{}{} ({}) started {} on linux {} ====", kBannerStart, kVersion, kCommit, utc_stamp(unix_secs),
                     machine_arch());
}

std::string redact_log_line(std::string_view line) {
  if (auto header = header_in(line))
    return fmt::format("{}{} {}", redact_log_line(line.substr(0, header->at)), line.substr(header->at, header->size),
                       kSecret);

  const std::string fields = cut_quoted_fields(line);
  std::string out;
  out.reserve(fields.size());
  std::string_view rest = fields;
  std::string_view option;  // a secret-named option still waiting for its value
  for (;;) {
    std::size_t sp = rest.find(' ');
    std::string_view word = rest.substr(0, sp);
    if (!option.empty() && !word.empty()) {
      const bool value_cut = secret_value(option, word);
      option = {};
      out += value_cut ? std::string(kSecret) : redact_word(word);
    } else {
      out += redact_word(word);
      if (is_secret_option(word)) option = word.substr(word.find_first_not_of('-'));
    }
    if (sp == std::string_view::npos) break;
    out += ' ';
    rest.remove_prefix(sp + 1);
  }
  return out;
}

std::string scrub_log_line(std::string_view line, ScrubState& state) {
  if (line.starts_with(kBannerStart)) {
    std::string_view rest = line.substr(kBannerStart.size());
    auto version = parse_version_triple(rest.substr(0, rest.find(' ')));
    state.redacting = !version || *version < state.current;
    return std::string(line);
  }
  if (!state.redacting) return std::string(line);
  std::string cleaned = redact_log_line(line);
  if (cleaned != line) ++state.changed;
  return cleaned;
}

std::optional<std::string> scrub_log_file(const std::filesystem::path& path, VersionTriple current) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  in.close();
  std::string text = lossy_utf8(bytes);

  ScrubState state{current};
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    out += scrub_log_line(
        std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start), state);
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  if (state.changed == 0) return std::nullopt;

  // Replaced whole, so that a failed write never leaves half a log.
  if (!write_file_atomic(path, out)) return std::nullopt;

  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "the log";
  return fmt::format("{} in {}", state.changed, name);
}

void redirect_stderr_to_log(const std::filesystem::path& data_dir) {
  if (isatty(STDERR_FILENO)) return;
  if (std::getenv("TAMLIX_LOG_STDERR") != nullptr) return;
  // The log quotes what children printed: the data folder and logs/ are owner-only.
  if (!make_private_dir(data_dir) || !make_private_dir(data_dir / "logs")) return;

  const auto log = log_file_path(data_dir);
  const auto old_log = old_log_file_path(data_dir);
  std::vector<std::string> messages;
  for (const auto& p : {log, old_log})
    if (auto m = scrub_log_file(p, current_version_triple())) messages.push_back(std::move(*m));

  std::error_code ec;
  if (auto size = std::filesystem::file_size(log, ec); !ec && size > kRotateAbove && sys::rename(log, old_log)) {
    // An older build's log may have been readable by others; the kept one is not.
    if (auto kept = sys::open(old_log, {.flags = O_RDONLY | O_NOFOLLOW})) (void)sys::fchmod(*kept, 0600, old_log);
  }

  // Owner-only from the first byte: the log may quote what a child printed.
  auto fd = sys::open(log, {.flags = O_WRONLY | O_APPEND | O_CREAT, .mode = 0600});
  if (!fd) return;
  (void)sys::fchmod(*fd, 0600, log);
  (void)sys::write_fd(fd->get(), fmt::format("\n{}\n", start_banner_line(unix_now_secs())));
  {
    std::lock_guard lock(stderr_mutex);
    if (!sys::dup_onto(*fd, STDERR_FILENO)) return;
  }

  if (!messages.empty())
    debug_line(fmt::format("app log: lines an older build wrote with a full address or a token, cut: {}",
                           fmt::join(messages, ", ")));
  debug_line(fmt::format("log: {}", log.string()));
}

}  // namespace tamlix::core
