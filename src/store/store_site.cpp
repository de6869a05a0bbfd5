/*
 * Answers requests for the store's pages and files, whether the store is a local folder or on the
 * web. serve_store_request is the way in: it hands out the keys script itself, tries a ranged
 * request against the file on disk, and otherwise lets serve_store_page load the whole body
 * through fetch_store_file and cuts the range out of that. HTML is sent whole, because a script
 * tag is added to it and offsets would no longer match the stored file. with_scheme_headers runs
 * after any such change, since Content-Length is taken from the final body.
 */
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
#include "core/sys.hpp"
#include "core/text.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
using core::json::Json;
namespace {


// Runs only inside a frame and once per window, and tells the parent page of two gestures: Ctrl or
// Meta with K, and a modifier tapped twice. A tap counts when no other key came between and it
// lasted at most 600 ms; the second press must start within 450 ms of the first press. Shift down
// at 0, up at 100, down at 300 and up at 400 sends "double", as 300 is within 450. The listeners
// use the capture phase, so they run before handlers on elements within the page.
constexpr std::string_view kKeysScript = R"JS((function () {
  if (window.parent === window || window.__tamlixKeys) return;
  window.__tamlixKeys = true;
  var send = function (message) {
    message.protocol = "tamlix.keys/1";
    try { window.parent.postMessage(message, "*"); } catch (e) {}
  };
  // On Linux the Meta key is Super, which some engines name "Super" or "OS".
  var modifiers = { Control: "Control", Alt: "Alt", Shift: "Shift", Meta: "Meta", Super: "Meta", OS: "Meta" };
  var held = null, previous = null;
  window.addEventListener("keydown", function (e) {
    if (modifiers[e.key]) {
      var key = modifiers[e.key];
      if (!e.repeat && !(held && held.key === key)) held = { key: key, at: Date.now(), clean: true };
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
    if (!held || modifiers[e.key] !== held.key) return;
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

std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Both tests are needed: the error code catches a number too big for 64 bits, and the end
  // pointer catches trailing text, as in "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decoding happens before clean_store_path sees the path, so an escaped "%2e%2e" is judged as the
// ".." it stands for.
std::optional<std::string> decoded_relative(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return core::percent_decode(path);
}

// end is the last byte included, not one past it: the first 500 bytes of a 1000-byte file read
// "bytes 0-499/1000".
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
  const auto rel = clean_store_path(*decoded);
  // Review files skip this shortcut and go through fetch_store_file like a request without a
  // range.
  if (!rel || rel->starts_with("reviews/")) return std::nullopt;
  relative = *rel;
  if (source->kind == StoreSource::Kind::folder) return find_folder_store_file(source->address, *rel);
  const fs::path file = store_cache_file(data_dir, *source, *rel);
  // A stale or absent copy gives nothing here, and serve_store_request then falls back to fetching
  // the whole file.
  if (!cache_is_fresh(file, *rel)) return std::nullopt;
  return file;
}

// Returns nothing whenever the disk can't give an exact answer, which sends the caller to the
// whole-file path; a range outside the file is a real answer and becomes a 416.
std::optional<StoreResponse> serve_range_from_disk(const fs::path& file, const std::string& relative,
                                                   std::string_view range) {
  const std::string type = core::mime_for_path(relative);
  if (type.starts_with("text/html")) return std::nullopt;
  // O_NOFOLLOW refuses a link as the last part of the path. Type and size are then read from the
  // open descriptor, so they describe the very file the bytes come from, even if the name is
  // replaced meanwhile.
  auto fd = core::sys::open(file, {.flags = O_RDONLY | O_NOFOLLOW});
  if (!fd) return std::nullopt;
  auto st = core::sys::fstat(*fd, file);
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kLargestStoreFile)
    return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st->st_size);
  auto read_span = [&](std::uint64_t start, std::uint64_t length) -> std::optional<std::string> {
    auto out = core::sys::read_at(*fd, start, static_cast<std::size_t>(length), file);
    // A file that shrank after fstat yields fewer bytes than asked for; sending them would
    // contradict the Content-Range.
    if (!out || out->size() != length) return std::nullopt;
    return std::move(*out);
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
  // The range was one to ignore, so the whole file goes out with status 200.
  auto bytes = read_span(0, size);
  if (!bytes) return std::nullopt;
  return StoreResponse{200, type, std::move(*bytes), {}};
}

// Call this once the body is final. Headers already on the response, such as Content-Range, are
// kept after the common ones.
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

// Walks the path one piece at a time and looks at each without following links, so a linked folder
// in the middle is refused as well as a linked file. Empty pieces and those starting with "."
// fail, which rules out "a//b", a leading "/" and "..".
std::optional<fs::path> find_folder_store_file(const fs::path& folder, std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  fs::path at = folder;
  std::string_view rest = path;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (piece.empty() || piece.starts_with('.')) return std::nullopt;
    at /= std::string(piece);
    if (auto st = core::sys::stat(at, false); !st || S_ISLNK(st->st_mode)) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (auto st = core::sys::stat(at, true); !st || !S_ISREG(st->st_mode)) return std::nullopt;
  return at;
}

// refresh matters to a web store alone; a folder is read anew on each call.
StoreFileResult fetch_store_file(const fs::path& data_dir, const StoreSource& source, std::string_view path,
                                 bool refresh) {
  const auto clean = clean_store_path(path);
  if (!clean) return std::unexpected(StoreRefusal{404, "no such file"});
  if (source.kind == StoreSource::Kind::web) return download_store_file(data_dir, source, *clean, refresh);
  const auto file = find_folder_store_file(source.address, *clean);
  const auto st = file ? core::sys::stat(*file, true) : core::fail("no such file");
  // The size is checked before reading, so an oversized file is refused without being loaded.
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kLargestStoreFile)
    return std::unexpected(StoreRefusal{404, "no such file"});
  auto bytes = core::read_regular(*file, {.max_bytes = kLargestStoreFile});
  // Both layers are tested: the read may fail, or succeed with no content to give.
  if (!bytes || !*bytes) return std::unexpected(StoreRefusal{404, "unreadable"});
  return std::move(**bytes);
}

// For a size of 1000, "bytes=0-499" gives 0 to 499, "bytes=900-" gives 900 to 999, "bytes=-200"
// gives 800 to 999, and "bytes=1000-" is unsatisfiable. Malformed, reversed or multiple ranges are
// ignored, which means the whole file is sent.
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
      // A "+" is accepted before the end only: "0-+9" reads as 0 to 9, while "+0-9" is ignored.
      const std::string_view digits = last.starts_with('+') ? last.substr(1) : last;
      const auto e = is_digits(digits) ? whole_number(digits) : std::nullopt;
      if (!e || *e < *start) return IgnoreRange{};
      end = *e;
    }
    // A start below size proves that size is at least 1, so size - 1 can't wrap; an end past the
    // file is cut back to its last byte.
    if (*start < size) return ByteRange{*start, std::min(end, size - 1)};
    return Unsatisfiable{};
  }
  const auto k = is_digits(last) ? whole_number(last) : std::nullopt;
  if (!k) return IgnoreRange{};
  // Asking for more than there is gives everything: the last 2000 bytes of 1000 become 0 to 999.
  // The size test keeps size - 1 from wrapping on an empty file.
  if (size > 0 && *k > 0) return ByteRange{*k > size ? 0 : size - *k, size - 1};
  return Unsatisfiable{};
}

StoreResponse serve_store_page(const fs::path& data_dir, const fs::path& home, std::string_view path) {
  const auto source = find_store_source(data_dir, home);
  if (!source) return text_answer(404, "the App Store isn't on this computer");
  const auto decoded = decoded_relative(path);
  if (!decoded) return text_answer(400, "bad path");
  auto bytes = fetch_store_file(data_dir, *source, *decoded, false);
  if (!bytes) return text_answer(bytes.error().status, bytes.error().sentence);
  // The type comes from the cleaned path, the same form fetch_store_file used to find the bytes.
  StoreResponse r{200, core::mime_for_path(clean_store_path(*decoded).value_or("")), std::move(*bytes), {}};
  if (r.content_type.starts_with("text/html"))
    r.body = core::inject_script_tag(r.body, fmt::format("<script src=\"{}\"></script>", kStoreKeysPath));
  return r;
}

StoreResponse serve_store_request(const fs::path& data_dir, const fs::path& home, std::string_view path,
                                  const std::optional<std::string>& range) {
  // Answered before any store is looked up, so the script is served even when there is no store.
  if (path == kStoreKeysPath) {
    return StoreResponse{200, "text/javascript; charset=utf-8", std::string(kKeysScript),
                         {{"Content-Type", "text/javascript; charset=utf-8"},
                          {"Cache-Control", "no-store"},
                          {"X-Content-Type-Options", "nosniff"}}};
  }
  if (path.empty()) path = "/";
  std::optional<std::string> header = range;
  // A header holding control or non-ASCII characters is treated as absent. The unsigned char
  // matters: with a signed one, bytes above 127 would be negative.
  if (header && std::any_of(header->begin(), header->end(), [](unsigned char c) { return c != '\t' && (c < 32 || c > 126); }))
    header.reset();
  if (!header) return with_scheme_headers(serve_store_page(data_dir, home, path));
  std::string relative;
  if (const auto file = direct_file(data_dir, home, path, relative))
    if (auto answer = serve_range_from_disk(*file, relative, *header)) return with_scheme_headers(std::move(*answer));
  StoreResponse whole = serve_store_page(data_dir, home, path);
  // Errors and HTML leave here uncut, with the range disregarded.
  if (whole.status != 200 || whole.content_type.starts_with("text/html")) return with_scheme_headers(std::move(whole));
  const std::uint64_t size = whole.body.size();
  const RangeAnswer answer = parse_byte_range(*header, size);
  if (std::holds_alternative<Unsatisfiable>(answer)) return with_scheme_headers(unsatisfiable(size));
  // An ignored range skips this block and the full body keeps its status of 200.
  if (const auto* r = std::get_if<ByteRange>(&answer)) {
    whole.body = whole.body.substr(r->start, r->end - r->start + 1);
    whole.status = 206;
    add_range_header(whole, r->start, r->end, size);
  }
  return with_scheme_headers(std::move(whole));
}

}  // namespace tamlix::store
