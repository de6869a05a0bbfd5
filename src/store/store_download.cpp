/*
 * Fetches a store's files with curl into a cache folder per store, and sends it small POST
 * requests. download_store_file answers from a fresh cached copy or goes through
 * work_build_header, request_config and fetch_to_file, then reads the file back from the cache. A
 * download is written to a part file of its own and renamed over the target only when it is whole
 * and the status is 200, so a reader meets the old file or the new one, not half of either. HTTP
 * failures come back inside a Transfer, so a caller must look at its status before using the
 * target, where an older copy may still lie. The request counter is the one variable in memory
 * that calls share.
 */
#include "store/store_download.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/store_rules.hpp"
#include "guards/work_build.hpp"
#include "store/stores_file.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
namespace {

// In seconds. curl gets this limit itself and the runner gets 15 more, 915, so that curl normally
// ends first and can report its own error.
constexpr std::int64_t kStoreFileTimeLimit = 900;
// A package has no overall limit (the speed rule ends a stalled one); the
// runner still needs one.
constexpr std::int64_t kPackageRunLimit = 24 * 3600;
constexpr std::string_view kDateSetting = "Settings → Date & Time, Automatic Date & Time";

// Atomic, so that threads fetching at the same moment draw different numbers; the process id in
// the name keeps processes apart.
std::atomic<std::uint64_t> request_counter{0};

// Gives 0 for text that isn't wholly a number of 16 bits: "200" and "+200" give 200, while "",
// "20x" and "70000" give 0. curl writes "000" when no answer came, so 0 stands for an unreachable
// store in the code below.
std::uint16_t read_status(std::string_view text) {
  text = core::trim_text(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

// A name of this request alone beside the target: its extension replaced by
// "part-<pid>-<n>".
fs::path part_path(const fs::path& target) {
  const std::uint64_t n = request_counter.fetch_add(1);
  fs::path part = target;
  // For "app.pkg" in process 812 with counter 2 this gives "app.part-812-2". Staying in the
  // target's folder keeps the later rename within one file system.
  part.replace_extension(fmt::format("part-{}-{}", ::getpid(), n));
  return part;
}

// A header dump file made by mkstemp in our own 0700 folder; gone with the value.
struct HeaderFile {
  // Empty until the file exists, which tells the destructor whether there is something to remove.
  // Pass the struct by reference: a copy would delete the file early.
  fs::path path;
  ~HeaderFile() {
    if (!path.empty()) (void)core::sys::remove(path);
  }
};

Result<void> make_header_file(const fs::path& data_dir, HeaderFile& file) {
  const fs::path folder = data_dir / "store-cache" / ".headers";
  TAMLIX_TRY(core::make_private_dir(folder));
  std::string name = core::path_text(folder / "h-XXXXXX");
  // Made and closed at once: curl writes it by name.
  if (auto made = core::sys::make_temp_file(name); !made) return fail(std::string(core::sys::system_reason(made.error())));
  // Set only after the temporary file was made, so a failure above leaves nothing to clean up.
  file.path = name;
  return {};
}

// The request's address and work-build header as curl configuration lines,
// read from standard input: the token and the address (which may carry a
// store key) never stand on a command line. The answer's headers go to a
// private dump file when there is a token.
std::expected<std::string, StoreRefusal> request_config(const fs::path& data_dir, std::string_view url,
                                                        const std::optional<std::string>& token, HeaderFile& headers) {
  // Escaping keeps a quote or line break in the address from ending this line and being read as
  // another curl option. The caller owns headers and must keep it alive until curl has run and the
  // dump is read.
  std::string config = fmt::format("url = {}\n", core::escape_curl_config_value(url));
  if (!token) return config;
  if (auto made = make_header_file(data_dir, headers); !made)
    return std::unexpected(StoreRefusal{502, fmt::format("couldn't keep the store's answer: {}", made.error())});
  work_build_curl_args(config, token, core::path_text(headers.path));
  return config;
}

bool may_fetch(std::string_view url) {
  if (url.starts_with("https://")) return true;
  return url.starts_with("http://") && core::is_local_host(core::url_host(url));
}

}  // namespace

// "/catalog/a.json/" gives "catalog/a.json", and "" or "/" gives "index.html"; "a//b", "../b" and
// ".git/x" give none. The result is relative and has no dot pieces, which is what lets it be
// joined to a folder.
std::optional<std::string> clean_store_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return "index.html";
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // char may be signed: without the cast the byte 0xC3 would be negative, count as below 0x20,
    // and every accented name would be refused.
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    // U+0080 to U+009F in UTF-8.
    if (c == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(path[i + 1]) <= 0x9F)
      return std::nullopt;
  }
  std::string_view rest = path;
  while (true) {
    const std::size_t slash = rest.find('/');
    // With no slash left this takes all of the rest, so the last piece is tested too before the
    // loop ends.
    const std::string_view piece = rest.substr(0, slash);
    if (piece.empty() || piece.starts_with('.')) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(path);
}

// In seconds; none means the file doesn't age. The package test comes first, so even a "png" under
// "catalog/packages/" has no limit. Elsewhere "logo.PNG" gets 3600, and "catalog.json" or a name
// without a dot gets 30.
std::optional<std::int64_t> store_file_max_age(std::string_view path) {
  if (path.starts_with("catalog/packages/")) return std::nullopt;
  const std::size_t dot = path.rfind('.');
  const std::string ext = core::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (core::one_of(ext, {"png", "jpg", "jpeg", "gif", "webp", "svg", "woff", "woff2", "mp4", "ico"})) return 3600;
  return 30;
}

// Encodes piece by piece so the slashes stay separators: "a b/c.png" becomes "a%20b/c.png".
std::string store_path(std::string_view path) {
  std::string out;
  std::string_view rest = path;
  while (true) {
    const std::size_t slash = rest.find('/');
    out += core::percent_encode(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    out += '/';
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::string url_slug_encode(std::string_view text) { return core::percent_encode(text); }

fs::path store_cache_folder(const fs::path& data_dir, const StoreSource& source) {
  std::string name = store_cache_key(source);
  for (char& c : name)
    if (c == ':') c = '-';
  return data_dir / "store-cache" / name;
}

// A plain join: an absolute path would replace the folder and ".." would climb out of it, so the
// path must already be in the form clean_store_path gives.
fs::path store_cache_file(const fs::path& data_dir, const StoreSource& source, std::string_view path) {
  return store_cache_folder(data_dir, source) / std::string(path);
}

bool cache_is_fresh(const fs::path& file, std::string_view path) {
  auto st = core::sys::stat(file, false);
  if (!st || !S_ISREG(st->st_mode)) return false;
  // Measured against the fine clock: a file written just now can carry a
  // change time ahead of the whole second time() still gives, and would read
  // as one from the future.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::int64_t kNs = 1'000'000'000;
  // The nanosecond part may be negative alone. With now at 100.2 s and the file at 99.9 s, the sum
  // is 1,000,000,000 - 700,000,000, an age of 0.3 s.
  const std::int64_t age = (static_cast<std::int64_t>(now.tv_sec) - st->st_mtim.tv_sec) * kNs +
                           (static_cast<std::int64_t>(now.tv_nsec) - st->st_mtim.tv_nsec);
  // A time in the future, as after the clock was set back, counts as stale; otherwise the file
  // would pass as fresh until the clock caught up.
  if (age < 0) return false;
  const auto limit = store_file_max_age(path);
  return !limit || age <= *limit * kNs;
}

// Has three outcomes: a refusal, a value holding no token (the store has no company), or a token.
// Callers must test the outer result before looking at the inner one.
std::expected<std::optional<std::string>, StoreRefusal> work_build_header(const StoreSource& source,
                                                                          std::string_view method, std::string_view url) {
  if (source.company.empty()) return std::optional<std::string>();
  auto token = guards::open_company_store(source.company, method, url, std::nullopt);
  if (!token) return std::unexpected(StoreRefusal{403, token.error()});
  return std::optional<std::string>(std::move(*token));
}

// The first matching line wins and case doesn't count in the name. The split is at the first
// colon, so a value may hold colons itself; a status line such as "HTTP/2 200" has none and is
// skipped.
std::optional<std::string> header_value(std::string_view headers, std::string_view name) {
  for (std::string_view line : core::split_lines(headers)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (core::ascii_lower(core::trim_text(line.substr(0, colon))) == core::ascii_lower(name))
      return std::string(core::trim_text(line.substr(colon + 1)));
  }
  return std::nullopt;
}

StoreRefusal refused_reason(std::uint16_t status, std::string_view headers, std::string_view store_name,
                            std::int64_t now_secs) {
  // Only the header's presence counts, not its value. Without it the refusal is put down to the
  // address or the sign-in, and the store's own status is kept.
  if (status == 403 && header_value(headers, "x-tamlix-refused")) {
    const auto time = header_value(headers, "x-tamlix-time");
    std::int64_t theirs = 0;
    std::string_view t = time ? std::string_view(*time) : std::string_view();
    if (t.starts_with('+')) t.remove_prefix(1);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), theirs);
    if (time && !t.empty() && ec == std::errc() && end == t.data() + t.size()) {
      // Works whichever clock is ahead: 1000 against 1600 is 600 seconds, told as 10 minutes. The
      // division rounds down, so 59 seconds reads as 0.
      const std::int64_t off = theirs > now_secs ? theirs - now_secs : now_secs - theirs;
      return {403, fmt::format("{} turned this computer away because its clock is off by about {} minutes. Set the date "
                               "and time automatically ({}), then try again.",
                               store_name, off / 60, kDateSetting)};
    }
    return {403, fmt::format("This build can't open {}: install the latest work build of Tamlix.", store_name)};
  }
  return {status, "the store refused this address: it may have expired, or you need to sign in again"};
}

// An unreachable store and unexpected answers, 302 or 500 alike, become 502, which lets
// download_store_file fall back to a stale copy; 401, 403 and 404 stay below 500 and don't. A 200
// passes even if the body was cut short, so callers must check for that themselves.
std::optional<StoreRefusal> status_failure(std::uint16_t status, std::string_view url, std::string_view headers,
                                           std::string_view store_name) {
  switch (status) {
    case 200:
      return std::nullopt;
    case 0:
      return StoreRefusal{502, fmt::format("couldn't reach the store ({})", core::address_host(url))};
    case 401:
    case 403:
      return refused_reason(status, headers, store_name, core::unix_now_secs());
    case 404:
      return StoreRefusal{404, "no such file"};
    default:
      return StoreRefusal{502, fmt::format("the store answered {}", status)};
  }
}

// The error side is for trouble on this computer: a refused address, a folder or file that can't
// be written, curl not running. What the store answered, good or bad, is in the Transfer.
std::expected<Transfer, StoreRefusal> fetch_to_file(const fs::path& data_dir, std::string_view url,
                                                    const std::optional<std::string>& token, const fs::path& target,
                                                    TransferKind kind) {
  if (!may_fetch(url)) return std::unexpected(StoreRefusal{502, std::string(guards::kStoreNotHttps)});
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(StoreRefusal{502, fmt::format("couldn't keep the store's file: {}", core::os_error_text(ec.value()))});
  HeaderFile headers;
  auto config = request_config(data_dir, url, token, headers);
  if (!config) return std::unexpected(config.error());
  const fs::path part = part_path(target);
  std::vector<std::string> args = {"-sS"};
  if (kind == TransferKind::store_file) {
    args.insert(args.end(), {"--max-time", std::to_string(kStoreFileTimeLimit)});
  }
  // curl gives up after 60 seconds below 4096 bytes a second. The "=" in --proto allows that one
  // scheme and no other. The body goes to the part file, so standard output holds just the status
  // code.
  args.insert(args.end(), {"--speed-limit", "4096", "--speed-time", "60", "--connect-timeout", "10", "--max-filesize",
                           std::to_string(kLargestStoreFile), "--proto", url.starts_with("http://") ? "=http" : "=https",
                           "-o", core::path_text(part), "-w", "%{http_code}", "-K", "-"});
  core::Command c = core::curl_command(std::move(args));
  c.input = std::move(*config);
  c.kill_group_on_exit = true;
  const std::int64_t limit = kind == TransferKind::store_file ? kStoreFileTimeLimit + 15 : kPackageRunLimit;
  auto run = core::run_command_for(c, "curl", std::chrono::seconds(limit));
  auto drop_part = [&] { fs::remove(part, ec); };
  if (!run) {
    drop_part();
    return std::unexpected(StoreRefusal{502, fmt::format("couldn't run curl: {}", run.error().reason)});
  }
  Transfer out;
  out.status = read_status(run->out);
  out.whole = run->success;
  out.error = std::string(core::trim_text(run->err));
  // The dump exists only when there was a token, and it is deleted when headers goes out of scope,
  // so it has to be read before returning.
  if (token) out.headers = core::read_file_head(headers.path, 64 * 1024).value_or("");
  // Both tests are needed: a connection that breaks midway can leave status 200 with part of the
  // body.
  if (out.status == 200 && out.whole) {
    fs::rename(part, target, ec);
    if (ec) {
      drop_part();
      return std::unexpected(StoreRefusal{502, fmt::format("couldn't keep the store's file: {}", core::os_error_text(ec.value()))});
    }
  } else {
    drop_part();
  }
  return out;
}

// The answer is returned from memory; nothing is cached.
StoreFileResult post_to_store(const fs::path& data_dir, std::string_view path, const StoreSource& source,
                              std::string_view address) {
  const std::string url = std::string(address) + std::string(path);
  if (!may_fetch(url)) return std::unexpected(StoreRefusal{502, std::string(guards::kStoreNotHttps)});
  auto token = work_build_header(source, "POST", url);
  if (!token) return std::unexpected(token.error());
  HeaderFile headers;
  auto config = request_config(data_dir, url, *token, headers);
  if (!config) return std::unexpected(config.error());
  // The format puts the status on a line of its own after the body, since both share standard
  // output.
  core::Command c = core::curl_command({"-sS", "-X", "POST", "-H", "Content-Length: 0", "--max-time", "30",
                                        "--connect-timeout", "10", "--max-filesize", "65536", "--proto",
                                        url.starts_with("http://") ? "=http" : "=https", "-w", "\n%{http_code}", "-K",
                                        "-"});
  c.input = std::move(*config);
  c.kill_group_on_exit = true;
  // Leaves 64 bytes beyond the largest body for the line break and the status.
  c.output_cap = 65536 + 64;
  auto run = core::run_command_for(c, "curl", std::chrono::seconds(45));
  if (!run) return std::unexpected(StoreRefusal{502, fmt::format("couldn't run curl: {}", run.error().reason)});
  // Searches from the end because the body may hold line breaks: "a\nb\n200" splits into "a\nb"
  // and 200.
  const std::size_t nl = run->out.rfind('\n');
  if (nl == std::string::npos) return std::unexpected(StoreRefusal{502, "the store didn't answer"});
  const std::uint16_t status = read_status(std::string_view(run->out).substr(nl + 1));
  const std::string dumped = token->has_value() ? core::read_file_head(headers.path, 64 * 1024).value_or("") : "";
  switch (status) {
    case 200:
      return run->out.substr(0, nl);
    case 0:
      return std::unexpected(StoreRefusal{502, fmt::format("couldn't reach the store ({})", core::address_host(url))});
    case 401:
      return std::unexpected(StoreRefusal{401, "the store's session ended"});
    case 403:
      return std::unexpected(refused_reason(403, dumped, store_display_name(source), core::unix_now_secs()));
    // Passes the store's own status on, where status_failure would turn it into 502.
    default:
      return std::unexpected(StoreRefusal{status, fmt::format("the store answered {}", status)});
  }
}

// The path must be cleaned beforehand, as it names both the address and the cache file.
StoreFileResult download_store_file(const fs::path& data_dir, const StoreSource& source, std::string_view path,
                                    bool refresh) {
  const std::string url = source.address + store_path(path);
  // Comes before the cache is looked at, so when the work-build check refuses, not even a cached
  // copy is given out.
  auto token = work_build_header(source, "GET", url);
  if (!token) return std::unexpected(token.error());
  const fs::path file = store_cache_file(data_dir, source, path);
  // A read error and an absent file both count as having no copy.
  auto cached = [&]() -> std::optional<std::string> {
    auto bytes = core::read_regular(file, {.max_bytes = kLargestStoreFile, .follow_links = false});
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
  };
  // With refresh set, neither this shortcut nor the stale copy in failure is used, so the caller
  // gets newly fetched bytes or a refusal. The signed index and its listings are asked for this
  // way.
  if (!refresh && cache_is_fresh(file, path))
    if (auto bytes = cached()) return std::move(*bytes);
  auto failure = [&](StoreRefusal refusal) -> StoreFileResult {
    // A stale copy is better than nothing while the store can't be reached.
    if (!refresh && refusal.status >= 500)
      if (auto bytes = cached()) return std::move(*bytes);
    return std::unexpected(std::move(refusal));
  };
  auto transfer = fetch_to_file(data_dir, url, *token, file, TransferKind::store_file);
  if (!transfer) return failure(transfer.error());
  // The status is judged before wholeness, so a store that never answered is reported as
  // unreachable and not as cut short.
  if (auto refused = status_failure(transfer->status, url, transfer->headers, store_display_name(source)))
    return failure(std::move(*refused));
  if (!transfer->whole) {
    core::debug_linef("store: {}'s answer was cut short: {}", core::address_host(url), transfer->error);
    return failure(StoreRefusal{502, fmt::format("the store's answer was cut short ({})", core::address_host(url))});
  }
  // Reading back through the cache holds a new file to the same size limit and link rule as an old
  // one.
  if (auto bytes = cached()) return std::move(*bytes);
  return std::unexpected(StoreRefusal{502, "couldn't read the store's file back"});
}

}  // namespace tamlix::store
