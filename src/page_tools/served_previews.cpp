#include "page_tools/served_previews.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <mutex>
#include <ranges>
#include <system_error>

#include <fmt/format.h>

#include "core/byte_range.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "page_tools/preview_keys.hpp"
#include "page_tools/preview_path.hpp"
#include "store/store_site.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::page_tools {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kPageBytes = 2097152;

struct Served {
  std::mutex lock;
  std::vector<ServedPreview> entries;  // oldest first
};

Served& served() {
  static Served s;
  return s;
}

void drop_stale(std::vector<ServedPreview>& entries, PreviewClock::time_point now) {
  std::erase_if(entries,
                [&](const ServedPreview& e) { return now > e.last_used && now - e.last_used >= kServedPreviewLife; });
}

// Compared by components; a trailing "/" adds none.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto named = [](const fs::path& p) { return !p.empty(); };
  return std::ranges::equal(a | std::views::filter(named), b | std::views::filter(named));
}

PreviewReply refusal(int status, std::string_view sentence) {
  return PreviewReply{status, "text/plain; charset=utf-8",
                      {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}}, std::string(sentence), std::nullopt};
}

// `path` relative to `folder` by components, when it lies inside it.
std::optional<fs::path> inside(const fs::path& path, const fs::path& folder) {
  std::vector<fs::path> p;
  std::vector<fs::path> f;
  for (const fs::path& part : path)
    if (!part.empty()) p.push_back(part);
  for (const fs::path& part : folder)
    if (!part.empty()) f.push_back(part);
  if (p.size() < f.size() || !std::equal(f.begin(), f.end(), p.begin())) return std::nullopt;
  fs::path rest;
  for (std::size_t i = f.size(); i < p.size(); ++i) rest /= p[i];
  return rest;
}

std::string joined_encoded(const fs::path& relative) {
  std::string out;
  for (const std::string& part : encoded_path_components(relative)) out += (out.empty() ? "" : "/") + part;
  return out;
}

}  // namespace

Result<std::string> register_served_preview(const fs::path& folder, const std::optional<std::string>& only_file,
                                            PreviewClock::time_point now, const fs::path& root) {
  // Files are opened beneath the root by the folder's place inside it.
  const fs::path kept_root = !root.empty() && inside(folder, root) ? root : fs::path();
  Served& s = served();
  std::lock_guard hold(s.lock);
  drop_stale(s.entries, now);
  for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
    if (!same_folder(it->folder, folder) || it->only_file != only_file) continue;
    ServedPreview entry = std::move(*it);
    s.entries.erase(it);
    entry.last_used = now;
    entry.root = kept_root;
    s.entries.push_back(std::move(entry));
    return s.entries.back().token;
  }
  // A token anyone could guess would open the folder to any page.
  const std::string bytes = TAMLIX_TRY(core::random_bytes(16));
  s.entries.push_back(ServedPreview{core::hex_encode(bytes), folder, now, only_file, kept_root});
  if (s.entries.size() > kServedPreviewsMax) s.entries.erase(s.entries.begin());
  return s.entries.back().token;
}

std::optional<ServedPreview> lookup_served_preview(std::string_view token, PreviewClock::time_point now) {
  Served& s = served();
  std::lock_guard hold(s.lock);
  drop_stale(s.entries, now);
  for (ServedPreview& e : s.entries) {
    if (e.token != token) continue;
    e.last_used = std::max(e.last_used, now);
    return e;
  }
  return std::nullopt;
}

void forget_served_previews() {
  Served& s = served();
  std::lock_guard hold(s.lock);
  s.entries.clear();
}

std::string percent_encode_path(std::string_view text) { return core::percent_encode(text); }

std::vector<std::string> encoded_path_components(const fs::path& path) {
  std::vector<std::string> out;
  bool first = true;
  for (const fs::path& part : path) {
    const std::string& text = part.native();
    if (text.empty()) continue;
    if (text == "/") out.emplace_back("/");
    else if (text == "." && !first) continue;
    else out.push_back(text == "." || text == ".." ? text : percent_encode_path(text));
    first = false;
  }
  return out;
}

Result<fs::path> real_root_for_path(const fs::path& given, const fs::path& home, const fs::path& hq) {
  std::error_code ec;
  const fs::path real = fs::canonical(root_for_path(given, home, hq), ec);
  if (ec) return core::fail(ec.message());
  return real;
}

Result<PreviewFileAnswer> preview_file_answer(std::string_view path_text, const fs::path& home, const fs::path& hq) {
  const fs::path given = TAMLIX_TRY(check_sendable_file(path_text, home, hq));
  const fs::path file = TAMLIX_TRY(plain_file_in_root(given, home, hq));
  if (const auto site = store::store_site_folder(home)) {
    std::error_code ec;
    const fs::path real_site = fs::canonical(*site, ec);
    if (!ec)
      if (const auto rest = inside(file, real_site); rest && !rest->empty()) {
        const std::string url_path = joined_encoded(*rest);
        if (!url_path.empty())
          return PreviewFileAnswer{
              TAMLIX_TRY(register_served_preview(real_site, std::nullopt, PreviewClock::now(), real_site)), url_path};
      }
  }
  return served_file_answer(file, TAMLIX_TRY(real_root_for_path(given, home, hq)), home);
}

Result<PreviewFileAnswer> served_file_answer(const fs::path& file, const fs::path& root, const fs::path& home) {
  if (!file.has_parent_path() || file.filename().empty()) return core::fail("that file has no folder");
  std::error_code ec;
  const fs::path real_home = fs::canonical(home, ec);
  // Never the whole home folder under one token: a file lying straight in it opens alone.
  const bool in_home = !ec && same_folder(file.parent_path(), real_home);
  const std::string name = file.filename().native();
  const std::string token = TAMLIX_TRY(register_served_preview(
      file.parent_path(), in_home ? std::optional<std::string>(name) : std::nullopt, PreviewClock::now(), root));
  return PreviewFileAnswer{token, percent_encode_path(name)};
}

namespace {

bool has_dot_in_name(const fs::path& path) { return core::path_file_name(path).rfind('.') != std::string::npos; }

// The file a request names inside a served folder, opened beneath the
// entry's root with no link followed: a folder's index.html, a name without
// an extension tried with ".html" and then as a folder. The file's path
// inside the folder is kept for its content type.
struct ServedFile {
  core::sys::Fd fd;
  std::uint64_t size = 0;
  fs::path name;
};

std::expected<ServedFile, PreviewRefusal> open_served_file(const ServedPreview& entry, std::string_view rest) {
  auto refuse = [](int status, std::string sentence) { return std::unexpected(PreviewRefusal{status, std::move(sentence)}); };
  while (rest.ends_with('/')) rest.remove_suffix(1);
  auto relative = resolve_page_path(fs::path(), rest.empty() ? std::string_view("index.html") : rest);
  if (!relative) return refuse(403, relative.error());
  const fs::path root = entry.root.empty() ? entry.folder : entry.root;
  const fs::path below = entry.root.empty() ? fs::path() : inside(entry.folder, entry.root).value_or(fs::path());
  fs::path name = *relative;
  // O_NONBLOCK: a pipe laid where a file was expected must not hold the request.
  auto open = [&](const fs::path& r) { return core::sys::open_beneath_quietly(root, below / r, O_RDONLY | O_NONBLOCK); };
  core::sys::Opening opened = open(name);
  if (opened.fd) {
    if (auto st = core::sys::fstat(opened.fd, name); st && S_ISDIR(st->st_mode)) {
      name /= "index.html";
      opened = open(name);
    }
  } else if (opened.err == ENOENT && !has_dot_in_name(name)) {
    fs::path page = name;
    page += ".html";
    opened = open(page);
    if (opened.fd) name = page;
    else if (opened.err == ENOENT) opened = open(name /= "index.html");
  }
  if (!opened.fd) {
    if (opened.err == ELOOP || opened.err == EXDEV) return refuse(403, "that path goes through a link");
    if (opened.err == ENOENT || opened.err == ENOTDIR) return refuse(404, "not there");
    return refuse(404, "not readable");
  }
  const auto st = core::sys::fstat(opened.fd, name);
  if (!st) return refuse(404, "not readable");
  if (!S_ISREG(st->st_mode)) return refuse(404, "not a plain file");
  return ServedFile{std::move(opened.fd), static_cast<std::uint64_t>(st->st_size), entry.folder / name};
}

// The open file as the answer: whole, or the part the Range asks for.
PreviewReply streamed(PreviewReply reply, ServedFile file, std::optional<std::string_view> range) {
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  const core::ClipRange part = core::clip_range(range, file.size);
  if (std::holds_alternative<core::OutsideClip>(part)) {
    PreviewReply outside = refusal(416, "that range isn't in the file");
    outside.headers.emplace_back("Content-Range", fmt::format("bytes */{}", file.size));
    return outside;
  }
  auto shared = std::make_shared<const core::sys::Fd>(std::move(file.fd));
  if (const auto* clip = std::get_if<core::ClipPart>(&part)) {
    std::uint64_t last = clip->last;
    if (last + 1 < file.size && last - clip->first + 1 > kMostRangeBytes) last = clip->first + kMostRangeBytes - 1;
    reply.status = 206;
    reply.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", clip->first, last, file.size));
    reply.stream = PreviewStream{shared, clip->first, last - clip->first + 1, file.size};
    return reply;
  }
  reply.stream = PreviewStream{shared, 0, file.size, file.size};
  return reply;
}

}  // namespace

PreviewReply inject_preview_script(std::string_view request_path, bool key_script, std::string_view prefix,
                                   std::optional<std::string_view> range) {
  const auto decoded = core::percent_decode(request_path);
  if (!decoded) return refusal(400, "bad path");
  std::string_view path = *decoded;
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return refusal(404, "no file named");
  const std::string_view token = path.substr(0, slash);
  const std::string_view rest = path.substr(slash + 1);
  const auto entry = lookup_served_preview(token);
  if (!entry) return refusal(403, "that page is not open");
  if (entry->only_file && rest != *entry->only_file) return refusal(403, "only the file she named is open there");
  auto file = open_served_file(*entry, rest);
  if (!file) return refusal(file.error().status, file.error().sentence);
  PreviewReply reply{200, core::mime_for_path(file->name), {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}},
                     {}, std::nullopt};
  const bool html = reply.content_type.starts_with("text/html");
  const bool rewritten = html || reply.content_type.starts_with("text/css");
  if (!rewritten || file->size > kMostRewrittenBytes) return streamed(std::move(reply), std::move(*file), range);
  auto bytes = core::sys::read_all(file->fd, kMostRewrittenBytes, file->name);
  if (!bytes) return refusal(404, "not readable");
  reply.body = std::move(*bytes);
  if (core::is_valid_utf8(reply.body)) reply.body = rewrite_page_refs(reply.body, fmt::format("{}/{}", prefix, token), html);
  if (html && key_script) reply.body += preview_key_script();
  return reply;
}

Result<PreviewPage> read_preview_page(std::string_view path_text, const fs::path& home, const fs::path& hq) {
  const fs::path path = TAMLIX_TRY(check_sendable_file(path_text, home, hq, FileKinds::page_kinds, false));
  const fs::path real = TAMLIX_TRY(plain_file_in_root(path, home, hq));
  std::error_code ec;
  if (fs::file_size(path, ec) > kPageBytes && !ec) return core::fail("that page is over 2 MB");
  auto text = core::read_regular_file(path, {.max_bytes = kPageBytes + 1, .cut = true});
  if (!text) return core::fail(text.error());
  if (!*text) return core::fail(fmt::format("{} isn't there", core::path_text(path)));
  if ((*text)->size() > kPageBytes) return core::fail("that page is over 2 MB");
  if ((*text)->find('\0') != std::string::npos) return core::fail("that file is not text");
  if (!path.has_parent_path() || path.filename().empty()) return core::fail("that page has no folder");
  const auto served = TAMLIX_TRY(served_file_answer(real, TAMLIX_TRY(real_root_for_path(path, home, hq)), home));
  return PreviewPage{core::path_text(path), core::lossy_utf8(**text),
                     fmt::format("{}/{}/{}", kPreviewBase, served.token, served.url_path)};
}

}  // namespace tamlix::page_tools
