#include "page_tools/served_previews.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <ranges>
#include <system_error>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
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
  std::erase_if(entries, [&](const ServedPreview& e) { return now > e.last_used && now - e.last_used >= e.life; });
}

// Compared by components; a trailing "/" adds none.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto named = [](const fs::path& p) { return !p.empty(); };
  return std::ranges::equal(a | std::views::filter(named), b | std::views::filter(named));
}

PreviewReply refusal(int status, std::string_view sentence) {
  return PreviewReply{status, "text/plain; charset=utf-8",
                      {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}}, std::string(sentence)};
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

namespace {

Result<std::string> register_entry(const core::FileBelow& below, const std::optional<std::string>& only_file,
                                   std::chrono::seconds life, PreviewClock::time_point now) {
  const fs::path folder = below.path();
  Served& s = served();
  std::lock_guard hold(s.lock);
  drop_stale(s.entries, now);
  for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
    if (!same_folder(it->folder, folder) || it->only_file != only_file || it->life != life) continue;
    ServedPreview entry = std::move(*it);
    s.entries.erase(it);
    entry.last_used = now;
    s.entries.push_back(std::move(entry));
    return s.entries.back().token;
  }
  // A token anyone could guess would open the folder to any page.
  const std::string bytes = TAMLIX_TRY(core::random_bytes(16));
  core::FileBelow held = TAMLIX_TRY(core::hold_folder(below));
  s.entries.push_back(ServedPreview{core::hex_encode(bytes), folder, now, only_file, life, std::move(held)});
  if (s.entries.size() > kServedPreviewsMax) s.entries.erase(s.entries.begin());
  return s.entries.back().token;
}

}  // namespace

Result<std::string> register_served_preview(const core::FileBelow& folder, const std::optional<std::string>& only_file,
                                            PreviewClock::time_point now) {
  return register_entry(folder, only_file, kServedPreviewLife, now);
}

Result<std::string> register_served_file(const fs::path& file, std::chrono::seconds life, PreviewClock::time_point now) {
  if (!file.has_parent_path() || file.filename().empty()) return core::fail("that file has no folder");
  return register_entry({file.parent_path(), {}}, file.filename().string(), life, now);
}

namespace {

// A file below its root for the registry: the folder it lies in, below HQ or the home folder.
// The folder the file lies in, below its root.
core::FileBelow folder_below(const fs::path& file, const fs::path& home, const fs::path& hq) {
  core::FileBelow place = preview_place(file, home, hq);
  place.rest = place.rest.parent_path();
  return place;
}

}  // namespace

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

Result<PreviewFileAnswer> preview_file_answer(std::string_view path_text, const fs::path& home, const fs::path& hq) {
  const fs::path file = TAMLIX_TRY(check_preview_path(path_text, home, hq));
  if (const auto site = store::store_site_folder(home)) {
    std::error_code ec;
    const fs::path real_site = fs::canonical(*site, ec);
    if (!ec)
      if (const auto rest = inside(file, real_site); rest && !rest->empty()) {
        const std::string url_path = joined_encoded(*rest);
        if (!url_path.empty())
          return PreviewFileAnswer{TAMLIX_TRY(register_served_preview({real_site, {}}, std::nullopt)), url_path};
      }
  }
  if (!file.has_parent_path() || file.filename().empty()) return core::fail("that file has no folder");
  const std::string token = TAMLIX_TRY(register_served_preview(folder_below(file, home, hq), std::nullopt));
  return PreviewFileAnswer{token, percent_encode_path(file.filename().native())};
}

PreviewReply inject_preview_script(std::string_view request_path, bool key_script, std::string_view prefix) {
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
  const auto file = serve_preview_file(entry->held, rest);
  if (!file) return refusal(file.error().status, file.error().sentence);
  auto bytes = core::read_open_file(file->fd, {.max_bytes = 64u << 20});
  if (!bytes) return refusal(404, "not readable");
  PreviewReply reply{200, core::mime_for_path(file->path),
                     {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}}, std::move(*bytes)};
  const bool html = reply.content_type.starts_with("text/html");
  if ((html || reply.content_type.starts_with("text/css")) && core::is_valid_utf8(reply.body))
    reply.body = rewrite_page_refs(reply.body, fmt::format("{}/{}", prefix, token), html);
  if (html && key_script) reply.body += preview_key_script();
  return reply;
}

Result<PreviewPage> read_preview_page(std::string_view path_text, const fs::path& home, const fs::path& hq) {
  const fs::path path = TAMLIX_TRY(check_sendable_file(path_text, home, hq, FileKinds::page_kinds, false));
  (void)TAMLIX_TRY(plain_file_in_root(path, home, hq));
  if (!path.has_parent_path() || path.filename().empty()) return core::fail("that page has no folder");
  // The page read is the page checked: from its root, with no link on the way.
  const core::FileBelow folder = folder_below(path, home, hq);
  auto text = core::read_regular_file(folder / path.filename(), {.max_bytes = kPageBytes + 1, .cut = true});
  if (!text) return core::fail(text.error());
  if (!*text) return core::fail(fmt::format("{} isn't there", core::path_text(path)));
  if ((*text)->size() > kPageBytes) return core::fail("that page is over 2 MB");
  if ((*text)->find('\0') != std::string::npos) return core::fail("that file is not text");
  const std::string token = TAMLIX_TRY(register_served_preview(folder, std::nullopt));
  return PreviewPage{core::path_text(path), core::lossy_utf8(**text),
                     fmt::format("{}/{}/{}", kPreviewBase, token, percent_encode_path(path.filename().native()))};
}

}  // namespace tamlix::page_tools
