#include "store/store_site.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <expected>
#include <limits>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
using core::json::Json;
namespace {

constexpr std::uint64_t kLargestRangedFile = 2'147'483'648ull;
constexpr std::uint64_t kFetchTimeLimitSecs = 120;

constexpr std::string_view kKeysScript = R"JS((function () {
  if (window.parent === window || window.__tamlixKeys) return;
  window.__tamlixKeys = true;
  var send = function (message) {
    message.protocol = "tamlix.keys/1";
    try { window.parent.postMessage(message, "*"); } catch (e) {}
  };
  var modifiers = { Control: 1, Alt: 1, Shift: 1, Meta: 1 };
  var held = null, previous = null;
  window.addEventListener("keydown", function (e) {
    if (modifiers[e.key]) {
      if (!e.repeat && !(held && held.key === e.key)) held = { key: e.key, at: Date.now(), clean: true };
    } else {
      if (held) held.clean = false;
      previous = null;
    }
    if ((e.key === "k" || e.key === "K") && (e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey) {
      e.preventDefault();
      send({ key: "k", meta: !!e.metaKey, ctrl: !!e.ctrlKey });
    }
  }, true);
  window.addEventListener("keyup", function (e) {
    if (!held || e.key !== held.key) return;
    var tap = held;
    held = null;
    if (!tap.clean || Date.now() - tap.at > 600) { previous = null; return; }
    if (previous && previous.key === tap.key && tap.at - previous.at <= 450) {
      send({ key: "double", name: tap.key });
      previous = null;
    } else {
      previous = tap;
    }
  }, true);
})();
)JS";

StoreResponse text_answer(std::uint16_t status, std::string_view text) {
  return StoreResponse{status, "text/plain; charset=utf-8", std::string(text), {}};
}

fs::path cache_folder(const fs::path& data_dir, const StoreSource& source) {
  std::string name = store_cache_key(source);
  for (char& c : name)
    if (c == ':') c = '-';
  return data_dir / "store-cache" / name;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a cached copy is new enough to be used as it is.
bool fresh_enough(const fs::path& file, std::string_view relative) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto limit = store_file_max_age(relative);
  return !limit || std::time(nullptr) - st.st_mtime <= *limit;
}

// A store may be fetched over https, or over http only on this computer or the home network.
bool may_fetch(std::string_view address) {
  if (address.starts_with("https://")) return true;
  return address.starts_with("http://") && core::is_local_network_host(core::url_host(address));
}

// The file fetched from the store into its cache; the store's status when it has none.
std::expected<std::string, StoreRefusal> fetch_into_cache(const fs::path& file, const std::string& address) {
  if (!may_fetch(address)) return std::unexpected(StoreRefusal{403, "the store's address isn't https"});
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(StoreRefusal{500, core::os_error_text(ec.value())});
  const auto tag = core::random_bytes(8);
  if (!tag) return std::unexpected(StoreRefusal{500, tag.error()});
  const fs::path part = file.parent_path() / (".fetch-" + core::hex_encode(*tag));
  core::Command c = core::curl_command({"-sS", "--proto", "=https,http", "--max-redirs", "0", "--max-time",
                                        std::to_string(kFetchTimeLimitSecs), "--max-filesize",
                                        std::to_string(kLargestRangedFile), "-o", core::path_text(part), "-w",
                                        "%{http_code}", "--", address});
  c.kill_group_on_exit = true;
  auto run = core::run_command_bytes(c, "curl", kFetchTimeLimitSecs + 15);
  auto drop_part = [&] { fs::remove(part, ec); };
  if (!run || !run->success) {
    drop_part();
    return std::unexpected(StoreRefusal{502, fmt::format("the store didn't answer: {}",
                                                         run ? core::trim_text(run->err) : run.error())});
  }
  const std::string status(core::trim_text(run->out));
  if (status != "200") {
    drop_part();
    if (status == "404") return std::unexpected(StoreRefusal{404, "no such file"});
    return std::unexpected(StoreRefusal{502, fmt::format("the store answered {}", status)});
  }
  auto bytes = core::read_bytes_or_empty(core::FileBelow{part.parent_path(), part.filename()});
  if (!bytes) {
    drop_part();
    return std::unexpected(StoreRefusal{500, "unreadable"});
  }
  fs::rename(part, file, ec);
  if (ec) drop_part();
  return std::move(*bytes);
}

std::expected<std::string, StoreRefusal> store_file_bytes(const fs::path& data_dir, const StoreSource& source,
                                                          const std::string& relative, bool fresh = false) {
  if (source.kind == StoreSource::Kind::folder) {
    const auto file = store_cache_path(source.address, relative);
    if (!file) return std::unexpected(StoreRefusal{404, "no such file"});
    auto bytes = core::read_bytes_or_empty(core::FileBelow{source.address, relative});
    if (!bytes) return std::unexpected(StoreRefusal{500, "unreadable"});
    return std::move(*bytes);
  }
  const fs::path base = cache_folder(data_dir, source);
  const fs::path file = base / relative;
  if (!fresh && fresh_enough(file, relative))
    if (auto bytes = core::read_bytes_or_empty(core::FileBelow{base, relative})) return std::move(*bytes);
  auto fetched = fetch_into_cache(file, source.address + store_path(relative));
  if (fetched || fetched.error().status == 404) return fetched;
  // The store could not be reached: a copy kept from before serves until it can.
  if (store_cache_path(base, relative))
    if (auto bytes = core::read_bytes_or_empty(core::FileBelow{base, relative})) return std::move(*bytes);
  return fetched;
}

// The script tag goes right after the page's head (or html) opening tag.
std::string with_keys_tag(std::string page) {
  const std::string tag = fmt::format("<script src=\"{}\"></script>", kStoreKeysPath);
  const std::string lower = core::ascii_lower(page);
  for (std::string_view open : {"<head", "<html"}) {
    std::size_t at = lower.find(open);
    while (at != std::string::npos) {
      const char next = at + open.size() < lower.size() ? lower[at + open.size()] : '\0';
      if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
        const std::size_t close = lower.find('>', at);
        if (close == std::string::npos) break;
        page.insert(close + 1, tag);
        return page;
      }
      at = lower.find(open, at + 1);
    }
  }
  return tag + page;
}

std::optional<std::string> decoded_relative(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return core::percent_decode(path);
}

void add_range_header(StoreResponse& r, std::uint64_t start, std::uint64_t end, std::uint64_t size) {
  r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", start, end, size));
}

StoreResponse unsatisfiable(std::uint64_t size) {
  StoreResponse r = text_answer(416, "that range isn't in the file");
  r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
  return r;
}

// The file on disk for a ranged request, when one fresh enough is there.
std::optional<fs::path> direct_file(const fs::path& data_dir, const fs::path& home, std::string_view path,
                                    std::string& relative) {
  const auto source = find_store_source(data_dir, home);
  if (!source) return std::nullopt;
  const auto decoded = decoded_relative(path);
  if (!decoded) return std::nullopt;
  const auto rel = store_relative_path(*decoded);
  if (!rel || rel->starts_with("reviews/")) return std::nullopt;
  relative = *rel;
  if (source->kind == StoreSource::Kind::folder) return store_cache_path(source->address, *rel);
  if (!source->company.empty()) return std::nullopt;
  const fs::path file = cache_folder(data_dir, *source) / *rel;
  if (!fresh_enough(file, *rel)) return std::nullopt;
  return file;
}

std::optional<StoreResponse> serve_range_from_disk(const fs::path& file, const std::string& relative,
                                                   std::string_view range) {
  const std::string type = core::mime_for_path(relative);
  if (type.starts_with("text/html")) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kLargestRangedFile)
    return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto read_span = [&](std::uint64_t start, std::uint64_t length) -> std::optional<std::string> {
    std::string out(length, '\0');
    std::uint64_t got = 0;
    while (got < length) {
      const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(start + got));
      if (n <= 0) return std::nullopt;
      got += static_cast<std::uint64_t>(n);
    }
    return out;
  };
  const RangeAnswer answer = parse_byte_range(range, size);
  if (std::holds_alternative<Unsatisfiable>(answer)) return unsatisfiable(size);
  if (const auto* r = std::get_if<ByteRange>(&answer)) {
    auto bytes = read_span(r->start, r->end - r->start + 1);
    if (!bytes) return std::nullopt;
    StoreResponse out{206, type, std::move(*bytes), {}};
    add_range_header(out, r->start, r->end, size);
    return out;
  }
  auto bytes = read_span(0, size);
  if (!bytes) return std::nullopt;
  return StoreResponse{200, type, std::move(*bytes), {}};
}

StoreResponse with_scheme_headers(StoreResponse r) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", r.content_type},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Length", std::to_string(r.body.size())},
  };
  if (r.status == 200 || r.status == 206) headers.emplace_back("Accept-Ranges", "bytes");
  for (auto& h : r.headers) headers.push_back(std::move(h));
  r.headers = std::move(headers);
  return r;
}

}  // namespace

std::optional<std::string> store_relative_path(std::string_view decoded) {
  if (decoded.empty()) return "index.html";
  if (decoded.find('\\') != std::string_view::npos) return std::nullopt;
  for (unsigned char c : decoded)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  std::string_view rest = decoded;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg.empty() || seg.starts_with('.')) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(decoded);
}

std::optional<fs::path> store_cache_path(const fs::path& base, std::string_view relative) {
  const auto rel = store_relative_path(relative);
  if (!rel) return std::nullopt;
  fs::path at = base;
  std::string_view rest = *rel;
  while (true) {
    const std::size_t slash = rest.find('/');
    at /= std::string(rest.substr(0, slash));
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return at;
}

std::string store_path(std::string_view relative) {
  std::string out;
  std::string_view rest = relative;
  while (true) {
    const std::size_t slash = rest.find('/');
    out += core::percent_encode(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    out += '/';
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::optional<std::int64_t> store_file_max_age(std::string_view relative) {
  if (relative.starts_with("catalog/packages/")) return std::nullopt;
  const std::size_t dot = relative.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : core::ascii_lower(relative.substr(dot + 1));
  if (core::one_of(ext, {"png", "jpg", "jpeg", "gif", "webp", "svg", "woff", "woff2", "mp4", "ico"})) return 3600;
  return 30;
}

RangeAnswer parse_byte_range(std::string_view value, std::uint64_t size) {
  value = core::trim_text(value);
  if (!value.starts_with("bytes=")) return IgnoreRange{};
  const std::string_view spec = core::trim_text(value.substr(6));
  const std::size_t dash = spec.find('-');
  if (spec.find(',') != std::string_view::npos || dash == std::string_view::npos) return IgnoreRange{};
  const std::string_view first = core::trim_text(spec.substr(0, dash)), last = core::trim_text(spec.substr(dash + 1));
  if (!first.empty()) {
    const auto start = is_digits(first) ? whole_number(first) : std::nullopt;
    if (!start) return IgnoreRange{};
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    if (!last.empty()) {
      const auto e = is_digits(last) ? whole_number(last) : std::nullopt;
      if (!e || *e < *start) return IgnoreRange{};
      end = *e;
    }
    if (*start < size) return ByteRange{*start, std::min(end, size - 1)};
    return Unsatisfiable{};
  }
  const auto k = is_digits(last) ? whole_number(last) : std::nullopt;
  if (!k) return IgnoreRange{};
  if (size > 0 && *k > 0) return ByteRange{*k > size ? 0 : size - *k, size - 1};
  return Unsatisfiable{};
}

std::string_view store_keys_script() { return kKeysScript; }

std::expected<std::string, StoreRefusal> serve_store_cache_file(const fs::path& data_dir, const StoreSource& source,
                                                                std::string_view relative, bool fresh) {
  const auto rel = store_relative_path(relative);
  if (!rel) return std::unexpected(StoreRefusal{404, "no such file"});
  return store_file_bytes(data_dir, source, *rel, fresh);
}

StoreResponse serve_store_site_file(const fs::path& data_dir, const fs::path& home, std::string_view path) {
  const auto source = find_store_source(data_dir, home);
  if (!source) return text_answer(404, "the App Store isn't on this computer");
  const auto decoded = decoded_relative(path);
  if (!decoded) return text_answer(400, "bad path");
  const auto relative = store_relative_path(*decoded);
  if (!relative) return text_answer(404, "no such file");
  auto bytes = store_file_bytes(data_dir, *source, *relative);
  if (!bytes) return text_answer(bytes.error().status, bytes.error().sentence);
  StoreResponse r{200, core::mime_for_path(*relative), std::move(*bytes), {}};
  if (r.content_type.starts_with("text/html")) r.body = with_keys_tag(std::move(r.body));
  return r;
}

StoreResponse serve_store_request(const fs::path& data_dir, const fs::path& home, std::string_view path,
                                  const std::optional<std::string>& range) {
  if (path == kStoreKeysPath) {
    return StoreResponse{200, "text/javascript; charset=utf-8", std::string(kKeysScript),
                         {{"Content-Type", "text/javascript; charset=utf-8"},
                          {"Cache-Control", "no-store"},
                          {"X-Content-Type-Options", "nosniff"}}};
  }
  if (path.empty()) path = "/";
  std::optional<std::string> header = range;
  if (header && std::any_of(header->begin(), header->end(), [](unsigned char c) { return c != '\t' && (c < 32 || c > 126); }))
    header.reset();
  if (!header) return with_scheme_headers(serve_store_site_file(data_dir, home, path));
  std::string relative;
  if (const auto file = direct_file(data_dir, home, path, relative))
    if (auto answer = serve_range_from_disk(*file, relative, *header)) return with_scheme_headers(std::move(*answer));
  StoreResponse whole = serve_store_site_file(data_dir, home, path);
  if (whole.status != 200 || whole.content_type.starts_with("text/html")) return with_scheme_headers(std::move(whole));
  const std::uint64_t size = whole.body.size();
  const RangeAnswer answer = parse_byte_range(*header, size);
  if (std::holds_alternative<Unsatisfiable>(answer)) return with_scheme_headers(unsatisfiable(size));
  if (const auto* r = std::get_if<ByteRange>(&answer)) {
    whole.body = whole.body.substr(r->start, r->end - r->start + 1);
    whole.status = 206;
    add_range_header(whole, r->start, r->end, size);
  }
  return with_scheme_headers(std::move(whole));
}

}  // namespace tamlix::store
