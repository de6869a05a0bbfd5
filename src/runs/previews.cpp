/*
 * Builds what a result tile shows from a file path: its kind, its size and, by kind, a page title,
 * a picture as a data: URL, a video still or a video's bytes. The kind comes from the extension
 * alone and is tested first; check_preview_path then turns the text into the file that is read, so
 * no read here uses the raw path. The functions ending in _in take the permitted folders as an
 * argument, while the commands at the end look them up through command_places on each call. The
 * one piece of shared state is the mutex behind still_lock, which lets one still be made at a
 * time.
 */
#include "runs/previews.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/command_table.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "page_tools/preview_path.hpp"
#include "runs/report_head.hpp"
#include "core/video_facts.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kStillLimitSecs = 30;

// A failed stat gives 0, which passes the size limits below; the read that follows has its own cap
// and reports its own error.
std::uint64_t file_size_or_zero(const fs::path& path) {
  auto st = core::sys::stat(path, true);
  if (!st || st->st_size < 0) return 0;
  return static_cast<std::uint64_t>(st->st_size);
}

// At most `limit` bytes from the start of the file; the system's sentence on failure.
Result<std::string> read_bytes(const fs::path& path, std::size_t limit) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a link put
  // there after the path check is not followed.
  auto fd = TAMLIX_TRY(core::sys::open(path, {.flags = O_RDONLY | O_NOFOLLOW, .what = "read"}));
  return core::sys::read_all(fd, limit, path);
}

// Tags dropped: a "<" starts a dropped run that its next ">" ends; a stray ">" goes too.
std::string drop_tags(std::string_view text) {
  // "a<b>c</b>" gives "ac". A "<" that is never closed drops the rest of the text.
  std::string out;
  bool in_tag = false;
  for (char c : text) {
    if (in_tag) {
      if (c == '>') in_tag = false;
    } else if (c == '<') {
      in_tag = true;
    } else if (c != '>') {
      out += c;
    }
  }
  return out;
}

// The static local is created on first use and shared by all callers in the process.
std::mutex& still_lock() {
  static std::mutex lock;
  return lock;
}

Result<PreviewPlaces> command_places() {
  const auto folders = TAMLIX_TRY(core::resolve_hq_root());
  return PreviewPlaces{folders.home, fs::path(folders.hq_root)};
}

}  // namespace

std::optional<std::string> preview_kind(std::string_view path) { return result_kind(path); }

std::optional<std::string> tag_text(std::string_view text, std::string_view lower, std::string_view open,
                                    std::string_view close) {
  // Offsets found in `lower` are used on `text`, so the two must have the same byte length; ASCII
  // lowercasing keeps it. For <title lang="en">Hi</title>, `gt` is 16, `start` 17 and `end` 19,
  // which cuts out "Hi".
  const std::size_t tag = lower.find(open);
  if (tag == std::string_view::npos) return std::nullopt;
  const std::size_t gt = lower.find('>', tag + open.size());
  if (gt == std::string_view::npos) return std::nullopt;
  const std::size_t start = gt + 1;
  const std::size_t end = lower.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string inner = drop_tags(text.substr(start, end - start));
  // Entities are replaced after the tags are dropped, so a bracket written as an entity stays in
  // the title as text instead of being taken for a tag.
  const std::string words = core::split_words(core::unescape_html(inner));
  if (words.empty()) return std::nullopt;
  return core::first_chars(words, TITLE_MAX_CHARS);
}

std::optional<std::string> page_title(std::string_view text) {
  const std::string lower = core::ascii_lower(text);
  // A title element that is empty or holds only tags gives none, so the h1 is tried then too.
  if (auto title = tag_text(text, lower, "<title", "</title")) return title;
  return tag_text(text, lower, "<h1", "</h1");
}

double still_time(double duration_secs) {
  // NaN, infinite, zero and negative lengths all give the first moment, so the seek time is a
  // finite number from 0 to 1.
  if (!std::isfinite(duration_secs) || duration_secs <= 0) return 0;
  // The factor is one half: 1.2 s gives 0.6, and 10 s is first capped to 2 and gives 1.0.
  return std::min(duration_secs, 2.0) * 300.0 / 600.0;
}

Result<ResultPreview> result_preview_in(const PreviewPlaces& places, std::string_view path) {
  auto kind = preview_kind(path);
  if (!kind) return core::fail("not a page, picture or video");
  const fs::path file = TAMLIX_TRY(page_tools::check_preview_path(path, places.home, places.hq));
  // A pdf or a video leaves here with just its kind and size, as neither branch below applies to
  // it.
  ResultPreview preview{*kind, std::nullopt, std::nullopt, file_size_or_zero(file)};
  if (*kind == "page") {
    // A file that cannot be opened counts as a page without a title.
    const std::string head = core::read_file_head(file, PAGE_HEAD_BYTES).value_or(std::string());
    // Only the head is searched, so a title whose closing tag lies beyond PAGE_HEAD_BYTES is not
    // found.
    preview.title = page_title(head);
  } else if (*kind == "picture" && preview.bytes <= PICTURE_PREVIEW_MAX_BYTES) {
    // A picture over the limit is still a success, without a data_url. One within the limit that
    // cannot be read fails the whole call, unlike a page.
    const std::string bytes = TAMLIX_TRY(read_bytes(file, PICTURE_PREVIEW_MAX_BYTES));
    preview.data_url = fmt::format("data:{};base64,{}", core::mime_for_path(file), core::base64_encode(bytes));
  }
  return preview;
}

Result<std::string> result_preview_still_in(const PreviewPlaces& places, std::string_view path) {
  // An empty optional also differs from "video", so paths of no known kind are refused here as
  // well.
  if (preview_kind(path) != "video") return core::fail("not a video");
  const fs::path file = TAMLIX_TRY(page_tools::check_preview_path(path, places.home, places.hq));
  // One still at a time: each is a decoder of its own.
  std::lock_guard hold(still_lock());
  // The lock is already held, so measuring the length waits its turn too. A path that fails its
  // check has returned before the wait.
  const double duration = TAMLIX_TRY(core::video_duration(file));
  char at[32];
  // to_chars ignores the locale, so the decimal sign is a point as ffmpeg expects: 0.6 becomes
  // "0.600". It writes no terminating zero, hence the string is built up to written.ptr.
  auto written = std::to_chars(at, at + sizeof at, still_time(duration), std::chars_format::fixed, 3);
  // "-ss" stands before "-i" so that ffmpeg seeks in the input instead of decoding up to that
  // moment. The "file:" prefix keeps a colon in the name from being read as a protocol. A 1920 by
  // 1080 frame comes out as 128 by 72, while 100 by 50 stays as it is.
  core::Command grab;
  grab.program = "ffmpeg";
  // The frame is scaled down to fit 128 by 128 and never up; ffmpeg turns
  // rotated videos upright by itself.
  grab.args = {"-nostdin", "-v", "error", "-ss", std::string(at, written.ptr), "-i", "file:" + file.string(),
               "-frames:v", "1",
               "-vf", fmt::format("scale=w='min({0},iw)':h='min({0},ih)':force_original_aspect_ratio=decrease:force_divisible_by=2",
                                  STILL_MAX_PX),
               "-f", "image2pipe", "-c:v", "mjpeg", "pipe:1"};
  auto run = core::run_command_bytes(grab, "ffmpeg", kStillLimitSecs);
  if (!run) return core::fail("no image generator");
  // ffmpeg can end with success and yet write no frame, so empty output is tested as well as the
  // exit state.
  if (!run->success || run->out.empty()) return core::fail("no frame in that video");
  // FF D8 are the first two bytes of a JPEG, and the URL below declares that type.
  if (!run->out.starts_with("\xFF\xD8")) return core::fail("no JPEG");
  return fmt::format("data:image/jpeg;base64,{}", core::base64_encode(run->out));
}

Result<std::string> result_preview_bytes_in(const PreviewPlaces& places, std::string_view path) {
  if (preview_kind(path) != "video") return core::fail("not a video");
  const fs::path file = TAMLIX_TRY(page_tools::check_preview_path(path, places.home, places.hq));
  // Refuses by size before any of the file is loaded; exactly VIDEO_BYTES_MAX still passes.
  if (file_size_or_zero(file) > VIDEO_BYTES_MAX) return core::fail("too big to preview");
  // Capped one past the limit, so a file that grew meanwhile is still refused.
  std::string bytes = TAMLIX_TRY(read_bytes(file, VIDEO_BYTES_MAX + 1));
  if (bytes.size() > VIDEO_BYTES_MAX) return core::fail("too big to preview");
  return bytes;
}

Result<ResultPreview> result_preview(const PreviewArgs& args) {
  return result_preview_in(TAMLIX_TRY(command_places()), args.path);
}

Result<std::string> result_preview_still(const PreviewArgs& args) {
  return result_preview_still_in(TAMLIX_TRY(command_places()), args.path);
}

Result<void> result_preview_bytes(const PreviewArgs& args, const core::Call& call) {
  std::string bytes = TAMLIX_TRY(result_preview_bytes_in(TAMLIX_TRY(command_places()), args.path));
  // Reached only once the whole file is in memory; earlier failures return as the error and leave
  // the responder untouched.
  call.responder.resolve_bytes(std::move(bytes));
  return {};
}

}  // namespace tamlix::runs
