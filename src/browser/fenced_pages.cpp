/*
 * Stores generated HTML as files in the previews folder and recognises such files later.
 * browser_fence_page and write_formatted_view each build a stem and a hash, let write_page find or
 * create the file, and pass the result through previews_path, which gives the canonical path. The
 * folder is shared state behind a mutex and must be set before either writer is called.
 */
#include "browser/fenced_pages.hpp"

#include <glib.h>

#include <mutex>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFenceLimit = 2 * 1024 * 1024;

struct Folder {
  std::mutex lock;
  std::optional<fs::path> path;
};
// Allocated once and never deleted, so the mutex and path stay usable for threads still running
// while the program exits.
Folder& folder() {
  static auto* f = new Folder();
  return *f;
}

Result<fs::path> made_previews_folder(std::string_view unset) {
  auto dir = previews_folder();
  if (!dir) return fail(std::string(unset));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(*dir), ec.message()));
  return *dir;
}

// The page file for `text` under `stem`: a file already there with the same
// content is used as it is; one with other content leaves its name to it and
// the page takes the next free one.
Result<fs::path> write_page(const fs::path& dir, const std::string& stem, std::uint32_t hash, std::string_view text) {
  // With stem notes and hash 0x1f the names tried are notes-0000001f.html, then
  // notes-0000001f-2.html, up to -100.
  for (int n = 1; n <= 100; ++n) {
    const std::string name = n == 1 ? fmt::format("{}-{:08x}.html", stem, hash) : fmt::format("{}-{:08x}-{}.html", stem, hash, n);
    const fs::path path = dir / name;
    if (!core::exists_no_follow(path)) {
      TAMLIX_TRY(core::write_file_atomic(path, text));
      return path;
    }
    // A file that cannot be read counts as having other content, so the next name is tried and
    // that file is left alone.
    auto held = core::read_file_or_empty(path);
    if (held && *held == text) return path;
  }
  return fail("the previews folder holds too many pages of that name");
}

bool letter_or_number(char32_t c) { return g_unichar_isalnum(static_cast<gunichar>(c)); }

}  // namespace

void set_previews_folder(const fs::path& path) {
  auto& f = folder();
  std::lock_guard lock(f.lock);
  f.path = path;
}

std::optional<fs::path> previews_folder() {
  auto& f = folder();
  std::lock_guard lock(f.lock);
  return f.path;
}

// Unsigned arithmetic wraps modulo 2^32, and the order of the bytes matters. Different contents
// can share a value, which is why write_page compares the text and does not rely on the name.
std::uint32_t preview_file_hash(std::string_view bytes) {
  std::uint32_t h = 0x84222325u;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x1b3u;
  }
  return h;
}

std::string fence_title_slug(std::string_view source) {
  // Positions found in the lowered copy are used on the source itself, which works because ASCII
  // lowering keeps every byte in its place.
  const std::string lower = core::ascii_lower(source);
  const std::size_t open = lower.find("<title>");
  const std::size_t close = open == std::string::npos ? std::string::npos : lower.find("</title>", open + 7);
  std::string mapped;
  if (close != std::string::npos) {
    const std::string_view title = core::trim_text(source.substr(open + 7, close - open - 7));
    // ASCII letters are lowered, other letters and digits keep their bytes, and everything else
    // becomes a dash: "Q3 Report: Höhe" maps to "q3-report--höhe".
    for (std::size_t i = 0; i < title.size();) {
      const std::size_t start = i;
      const char32_t c = core::next_utf8_char(title, i);
      if (c < 0x80 && core::is_ascii_alpha(static_cast<char>(c))) mapped += static_cast<char>(std::tolower(static_cast<int>(c)));
      else if (letter_or_number(c)) mapped.append(title.substr(start, i - start));
      else mapped += '-';
    }
  }
  std::string slug;
  std::size_t start = 0;
  // Joins the non-empty pieces between dashes, so runs shrink to one and none stays at either end:
  // "-q3--report-" gives "q3-report".
  while (start <= mapped.size()) {
    std::size_t dash = mapped.find('-', start);
    if (dash == std::string::npos) dash = mapped.size();
    if (dash > start) slug += (slug.empty() ? "" : "-") + mapped.substr(start, dash - start);
    start = dash + 1;
  }
  if (slug.empty()) return "preview";
  return core::first_chars(slug, 48);
}

Result<std::string> browser_fence_page(std::string_view source) {
  if (source.size() > kFenceLimit) return fail("that page is too big to preview");
  const fs::path dir = TAMLIX_TRY(made_previews_folder("the previews folder is not set"));
  const fs::path path = TAMLIX_TRY(write_page(dir, fence_title_slug(source), preview_file_hash(source), source));
  auto checked = previews_path(path);
  if (!checked) return fail("the preview could not be written");
  return core::path_text(*checked);
}

Result<fs::path> write_formatted_view(const fs::path& file, std::string_view html) {
  const fs::path dir = TAMLIX_TRY(made_previews_folder("the previews folder is not set"));
  std::string stem;
  const std::string name = core::file_name_text(file);
  const std::string_view shown = core::first_chars_view(name, 64);
  for (std::size_t i = 0; i < shown.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(shown, i);
    if (letter_or_number(c) || c == '-' || c == '.') stem.append(shown.substr(start, i - start));
    else stem += '-';
  }
  if (name.empty()) stem = "file";
  const std::string path_text = core::path_text(file);
  // The path is hashed along with the page, so files of the same name in different folders get
  // separate pages, and a changed file gets a new one.
  const std::uint32_t hash = preview_file_hash(path_text + std::string(html));
  const fs::path path = TAMLIX_TRY(write_page(dir, stem, hash, html));
  auto checked = previews_path(path);
  if (!checked) return fail("the formatted view could not be written");
  return *checked;
}

std::optional<fs::path> previews_path(const fs::path& path) {
  auto dir = previews_folder();
  if (!dir) return std::nullopt;
  std::error_code ec;
  const fs::path real_dir = fs::canonical(*dir, ec);
  // The extension is compared exactly, so a file ending in .HTML is not taken for a page.
  if (ec || !fs::is_regular_file(path, ec) || path.extension() != ".html") return std::nullopt;
  const fs::path real = fs::canonical(path, ec);
  // Both sides are canonical, so a link in the folder that leads elsewhere is refused, as is a
  // file in a subfolder.
  if (ec || !core::same_path(real.parent_path(), real_dir)) return std::nullopt;
  return real;
}

}  // namespace tamlix::browser
