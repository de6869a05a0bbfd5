/*
 * Opens local files to a page through tokens that each stand for one folder, and answers the HTTP
 * requests made under them. A file asked for by path first passes the path rules, then its folder
 * is registered in a process-wide list behind one lock, and the answer pairs the token with the
 * file's encoded place below that folder. A request must come after that registration: its first
 * path part is looked up as a token and the rest is resolved inside the folder. HTML and CSS are
 * read into memory and rewritten to stay under the token, while other files and very large pages
 * are streamed from the open file.
 */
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
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "page_tools/preview_keys.hpp"
#include "page_tools/preview_path.hpp"
#include "store/store_site.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::page_tools {

namespace fs = std::filesystem;

namespace {

// The largest page read_preview_page returns as text; a page of exactly this size still passes.
constexpr std::uintmax_t kPageBytes = 2097152;

// `lock` guards `entries`, and drop_stale relies on its caller holding it. New and reused
// registrations go to the end while a lookup refreshes only the time, so the front entry is the
// one registered longest ago.
struct Served {
  std::mutex lock;
  std::vector<ServedPreview> entries;  // oldest first
};

Served& served() {
  static Served s;
  return s;
}

// An entry goes once it has been unused for the full life, the exact limit included. The first
// test keeps an entry whose last use is later than `now`, as can happen when another thread took
// its time later but got the lock first.
void drop_stale(std::vector<ServedPreview>& entries, PreviewClock::time_point now) {
  std::erase_if(entries,
                [&](const ServedPreview& e) { return now > e.last_used && now - e.last_used >= kServedPreviewLife; });
}

// Compared by components; a trailing "/" adds none.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto named = [](const fs::path& p) { return !p.empty(); };
  return std::ranges::equal(a | std::views::filter(named), b | std::views::filter(named));
}

// The sentence itself becomes the plain text body. The open origin header lets a page from another
// origin read it, and no-store keeps a refusal from outliving its cause in a cache.
PreviewReply refusal(int status, std::string_view sentence) {
  return PreviewReply{status, "text/plain; charset=utf-8",
                      {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}}, std::string(sentence), std::nullopt};
}

// `path` relative to `folder` by components, when it lies inside it.
std::optional<fs::path> inside(const fs::path& path, const fs::path& folder) {
  // Comparing whole parts keeps "/a/bc" from counting as inside "/a/b". For "/a/b/c.html" in
  // "/a/b" the result is "c.html"; for the folder itself it is an empty path, which callers must
  // tell apart from nullopt.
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

// Returns the same token for the same folder and `only_file`, so a page opened again keeps its
// address. The pair must match in both: a folder opened for one file never shares a token with the
// folder opened whole.
Result<std::string> register_served_preview(const core::FileBelow& below, const std::optional<std::string>& only_file,
                                            PreviewClock::time_point now) {
  const fs::path folder = below.path();
  Served& s = served();
  std::lock_guard hold(s.lock);
  drop_stale(s.entries, now);
  for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
    if (!same_folder(it->folder, folder) || it->only_file != only_file) continue;
    ServedPreview entry = std::move(*it);
    s.entries.erase(it);
    entry.last_used = now;
    s.entries.push_back(std::move(entry));
    return s.entries.back().token;
  }
  // A token anyone could guess would open the folder to any page.
  const std::string bytes = TAMLIX_TRY(core::random_bytes(16));
  // Both steps that can fail come before the push, so a failure adds no half-made entry.
  core::FileBelow held = TAMLIX_TRY(core::hold_folder(below));
  s.entries.push_back(ServedPreview{core::hex_encode(bytes), folder, now, only_file, std::move(held)});
  // One entry is added per call, so dropping one from the front is enough to keep the limit, and
  // the new entry at the back survives.
  if (s.entries.size() > kServedPreviewsMax) s.entries.erase(s.entries.begin());
  return s.entries.back().token;
}

std::optional<ServedPreview> lookup_served_preview(std::string_view token, PreviewClock::time_point now) {
  Served& s = served();
  std::lock_guard hold(s.lock);
  drop_stale(s.entries, now);
  for (ServedPreview& e : s.entries) {
    if (e.token != token) continue;
    // The later time wins, so a caller with an older `now` can't shorten an entry's life.
    e.last_used = std::max(e.last_used, now);
    // A copy goes out, because the list may change as soon as the lock is released.
    return e;
  }
  return std::nullopt;
}

// Tokens handed out before this call are refused with 403 afterwards.
void forget_served_previews() {
  Served& s = served();
  std::lock_guard hold(s.lock);
  s.entries.clear();
}

std::string percent_encode_path(std::string_view text) { return core::percent_encode(text); }

// "/a/./b/" gives "/", "a" and "b": the root stays a part of its own, and inner dots and the empty
// part after a trailing slash are dropped. A leading "." is kept, and ".." passes through
// unresolved, so this is no check on where a path leads.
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

Result<PreviewFileAnswer> preview_file_answer(std::string_view path_text, const fs::path& home, const fs::path& hq) {
  const fs::path given = TAMLIX_TRY(check_sendable_file(path_text, home, hq));
  const fs::path file = TAMLIX_TRY(plain_file_in_root(given, home, hq));
  if (const auto site = store::store_site_folder(home)) {
    std::error_code ec;
    // `file` is already canonical, so the site folder must be too, or a link in its path would
    // hide that the file lies inside. If it can't be resolved, the file is served from its own
    // folder below.
    const fs::path real_site = fs::canonical(*site, ec);
    if (!ec)
      if (const auto rest = inside(file, real_site); rest && !rest->empty()) {
        // The token covers the whole site folder here, not just the file's own, so the page can
        // reach files elsewhere in the site.
        const std::string url_path = joined_encoded(*rest);
        if (!url_path.empty())
          return PreviewFileAnswer{TAMLIX_TRY(register_served_preview({real_site, {}}, std::nullopt)), url_path};
      }
  }
  return served_file_answer(file, home, hq);
}

Result<PreviewFileAnswer> served_file_answer(const fs::path& file, const fs::path& home, const fs::path& hq) {
  if (!file.has_parent_path() || file.filename().empty()) return core::fail("that file has no folder");
  // Its folder below the place it was judged from (HQ, else the home folder).
  core::FileBelow folder = preview_place(file, home, hq);
  // "docs/a.html" becomes "docs"; for a file straight in the root, "a.html" becomes empty, which
  // the home test below looks for.
  folder.rest = folder.rest.parent_path();
  // Never the whole home folder under one token: a file lying straight in it opens alone.
  std::error_code ec;
  // The root may be spelled as given or with its links resolved, so both forms of home are
  // compared. A failed canonical gives an empty path, which matches no real root.
  const bool in_home = folder.rest.empty() && (same_folder(folder.root, home) || same_folder(folder.root, fs::canonical(home, ec)));
  const std::string name = file.filename().native();
  const std::string token =
      TAMLIX_TRY(register_served_preview(folder, in_home ? std::optional<std::string>(name) : std::nullopt));
  return PreviewFileAnswer{token, percent_encode_path(name)};
}

namespace {

// The open file as the answer: whole, or the part the Range asks for.
PreviewReply streamed(PreviewReply reply, ServedFile file, std::optional<std::string_view> range) {
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  const core::ClipRange part = core::clip_range(range, file.size);
  if (std::holds_alternative<core::OutsideClip>(part)) {
    PreviewReply outside = refusal(416, "that range isn't in the file");
    outside.headers.emplace_back("Content-Range", fmt::format("bytes */{}", file.size));
    return outside;
  }
  // The stream shares ownership of the descriptor, so the file stays open after this function
  // returns.
  auto shared = std::make_shared<const core::sys::Fd>(std::move(file.fd));
  if (const auto* clip = std::get_if<core::ClipPart>(&part)) {
    std::uint64_t last = clip->last;
    // Both ends are inclusive. With a limit of 10 and a file of 100 bytes, 20-59 is cut to 20-29,
    // and Content-Range tells the client so; a range that reaches the last byte, such as 20-99, is
    // not cut.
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
  // Decoding comes before the split, so an encoded slash separates parts like a plain one.
  // "/abc/docs/a.html" gives the token "abc" and the rest "docs/a.html"; "/abc" alone has no rest
  // and is refused, while "/abc/" passes on an empty one.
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
  auto file = serve_preview_file(entry->held, rest);
  if (!file) return refusal(file.error().status, file.error().sentence);
  PreviewReply reply{200, core::mime_for_path(file->path), {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}},
                     {}, std::nullopt};
  const bool html = reply.content_type.starts_with("text/html");
  const bool rewritten = html || reply.content_type.starts_with("text/css");
  // A page over the limit is streamed as it lies on disk, without rewritten references or key
  // script. Rewritten replies ignore the Range, since their bytes no longer match the offsets in
  // the file.
  if (!rewritten || file->size > kMostRewrittenBytes) return streamed(std::move(reply), std::move(*file), range);
  auto bytes = core::sys::read_all(file->fd, kMostRewrittenBytes, file->path);
  if (!bytes) return refusal(404, "not readable");
  reply.body = std::move(*bytes);
  // Bytes that aren't valid UTF-8 go out with their references untouched. The key script is added
  // after this step, so the rewriting never alters it.
  if (core::is_valid_utf8(reply.body)) reply.body = rewrite_page_refs(reply.body, fmt::format("{}/{}", prefix, token), html);
  if (html && key_script) reply.body += preview_key_script();
  return reply;
}

Result<PreviewPage> read_preview_page(std::string_view path_text, const fs::path& home, const fs::path& hq) {
  const fs::path path = TAMLIX_TRY(check_sendable_file(path_text, home, hq, FileKinds::page_kinds, false));
  (void)TAMLIX_TRY(plain_file_in_root(path, home, hq));
  if (!path.has_parent_path() || path.filename().empty()) return core::fail("that page has no folder");
  // The page read is the page checked: from its root, with no link on the way.
  const core::FileBelow page = preview_place(path, home, hq);
  // Reading one byte past the limit is what lets the size test below tell a page that is too big
  // from one that just fits.
  auto text = core::read_regular_file(page, {.max_bytes = kPageBytes + 1, .cut = true});
  if (!text) return core::fail(text.error());
  if (!*text) return core::fail(fmt::format("{} isn't there", core::path_text(path)));
  if ((*text)->size() > kPageBytes) return core::fail("that page is over 2 MB");
  if ((*text)->find('\0') != std::string::npos) return core::fail("that file is not text");
  // Registering comes last, so a page refused by the checks above opens no folder.
  const auto served = TAMLIX_TRY(served_file_answer(path, home, hq));
  return PreviewPage{core::path_text(path), core::lossy_utf8(**text),
                     fmt::format("{}/{}/{}", kPreviewBase, served.token, served.url_path)};
}

}  // namespace tamlix::page_tools
