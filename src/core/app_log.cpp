#include "core/app_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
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

constexpr std::array<std::string_view, 2> kHeaderWords = {"authorization:", "bearer "};
constexpr std::array<std::string_view, 11> kSecretKeys = {"token",     "secret", "password", "apikey",
                                                          "api_key",   "session", "signature", "sig",
                                                          "code",      "key",    "auth"};
constexpr std::array<std::string_view, 12> kTokenPrefixes = {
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
};
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "localhost", "[::1]"};
constexpr std::string_view kClosingPunct = "\"')],;>}";

std::mutex stderr_mutex;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::size_t skip_non_alnum(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !is_ascii_alnum(s[i])) ++i;
  return i;
}

// Writes all of `bytes` to `fd`; gives up quietly on an error.
void write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string redact_word(std::string_view word) {
  // An outside address keeps its scheme and host; its path and query go.
  if (std::size_t sep = word.find("://"); sep != std::string_view::npos && sep > 0) {
    std::string_view scheme = word.substr(0, sep);
    if (scheme.ends_with("http") || scheme.ends_with("https") || scheme.ends_with("ws") ||
        scheme.ends_with("wss")) {
      std::size_t host_start = sep + 3;
      std::size_t host_end = word.find_first_of("/?#", host_start);
      if (host_end == std::string_view::npos) host_end = word.size();
      std::string_view host = word.substr(host_start, host_end - host_start);
      bool loopback = false;
      for (auto h : kLoopbackHosts) loopback = loopback || host.starts_with(h);
      if (!loopback) {
        if (host_end == word.size()) return std::string(word);
        std::size_t tail = word.size();
        while (tail > host_end && kClosingPunct.find(word[tail - 1]) != std::string_view::npos) --tail;
        return fmt::format("{}/\u2026{}", word.substr(0, host_end), word.substr(tail));
      }
    }
  }
  // A shared-link token: ".../p/<token>/...".
  if (std::size_t p = word.find("/p/"); p != std::string_view::npos) {
    std::size_t token_start = p + 3;
    std::size_t token_end = word.find('/', token_start);
    if (token_end == std::string_view::npos) token_end = word.size();
    if (token_end - token_start >= 16)
      return fmt::format("{}{}{}", word.substr(0, token_start), kSecret, word.substr(token_end));
  }
  // key=value with a secret-sounding key; only the first '=' counts.
  if (std::size_t eq = word.find('='); eq != std::string_view::npos) {
    std::string_view raw_key = word.substr(0, eq);
    std::string key = ascii_lower(raw_key.substr(skip_non_alnum(raw_key)));
    std::string_view value = word.substr(eq + 1);
    if (value.size() >= 8) {
      for (auto name : kSecretKeys)
        if (key.ends_with(name)) return fmt::format("{}={}", raw_key, kSecret);
    }
  }
  // A bare token recognised by its prefix.
  std::size_t lead = skip_non_alnum(word);
  std::string_view rest = word.substr(lead);
  if (rest.size() >= 16) {
    for (auto prefix : kTokenPrefixes)
      if (rest.starts_with(prefix)) return fmt::format("{}{}", word.substr(0, lead), kSecret);
  }
  return std::string(word);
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
  write_all_fd(STDERR_FILENO, line);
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
  std::string lowered = ascii_lower(line);
  std::size_t at = std::string::npos;
  std::string_view word;
  for (auto w : kHeaderWords) {
    std::size_t p = lowered.find(w);
    if (p < at) {
      at = p;
      word = w;
    }
  }
  if (at != std::string::npos)
    return fmt::format("{}{} {}", redact_log_line(line.substr(0, at)), line.substr(at, word.size()), kSecret);

  std::string out;
  out.reserve(line.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t sp = line.find(' ', start);
    out += redact_word(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    out += ' ';
    start = sp + 1;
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

  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string_view rest = out;
  bool ok = true;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;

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
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  write_all_fd(fd, fmt::format("\n{}\n", start_banner_line(unix_now_secs())));
  {
    std::lock_guard lock(stderr_mutex);
    if (::dup2(fd, STDERR_FILENO) < 0) {
      ::close(fd);
      return;
    }
  }
  ::close(fd);

  if (!messages.empty())
    debug_line(fmt::format("app log: lines an older build wrote with a full address or a token, cut: {}",
                           fmt::join(messages, ", ")));
  debug_line(fmt::format("log: {}", log.string()));
}

}  // namespace tamlix::core
