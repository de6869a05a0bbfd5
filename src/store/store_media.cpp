/*
 * Checks, lists and edits the pictures and videos that an app's manifest.json names. Checking
 * takes each entry through the path rules to a file on disk, then to small readers of PNG, JPEG
 * and MP4 headers, and gathers sentences instead of stopping at the first problem. An edit loads
 * the manifest and notes the problems it already has, changes the JSON in memory, copies files in
 * where needed, and then commits. The commit writes the manifest, deletes files and runs the
 * caller's check again; a problem that was not there before takes the edit back. MediaChange
 * carries what that needs: the old text, the new JSON, and the files and folders added.
 */
#include "store/store_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <tuple>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/files.hpp"
#include "core/paths.hpp"

#include "core/json_writer.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "design_docs/image_size.hpp"

namespace tamlix::store {
namespace {

using core::json::Json;

constexpr std::string_view kCaptionPlaceholder = "<what it shows, 80 characters at most>";
// Repeats the caption placeholder above word for word, so the two must change together.
constexpr std::string_view kModelEntry =
    R"({"image": "store/screenshots/1.png", "caption": "<what it shows, 80 characters at most>"})";

// Anything but a string counts as blank. A false result therefore also promises a string, and
// callers rely on that when they take get_ref without a type check of their own.
bool is_blank_text(const Json& v) {
  return !v.is_string() || core::trim_text(v.get_ref<const std::string&>()).empty();
}

// {"image": P, "caption": C} for a path, with the entry's own caption when it has one.
std::string example_entry(std::string_view path, const Json& entry) {
  // The suggested entry must itself pass the check, so store\1.png is shown as store/1.png.
  const std::string fixed = core::replace_all(std::string(path), "\\", "/");
  const bool captioned = entry.is_object() && entry.contains("caption") && !is_blank_text(entry["caption"]);
  const std::string caption =
      captioned ? core::json::json_quoted(entry["caption"].get_ref<const std::string&>()) : core::json::json_quoted(kCaptionPlaceholder);
  // Doubled braces are fmt's way to write one brace. The path and caption arrive already quoted,
  // so the format puts no quotes around them.
  return fmt::format(R"({{"image": {}, "caption": {}}})", core::json::json_quoted(fixed), caption);
}

// The replace handler matters: by default dump throws on a string that is not UTF-8, and this text
// goes into a message about input that is already wrong. The cut counts characters, not bytes.
std::string excerpt(const Json& v) {
  const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (core::char_count(text) <= 120) return text;
  return core::first_chars(text, 120) + "…";
}

}  // namespace

// Returns the entry's path, or a sentence that shows the entry as it should be written. It judges
// the shape of the entry alone; whether the path lies under store/ and names a file is left to
// media_path. The index i counts from 0, so the first entry is reported as screenshots[0].
Result<std::string> check_screenshot_paths(const Json& entry, std::size_t i) {
  if (entry.is_string()) {
    const std::string& path = entry.get_ref<const std::string&>();
    return fail(fmt::format("screenshots[{}]: \"{}\" is a bare path; each screenshot is an object with its caption: "
                            "write {}",
                            i, path, example_entry(path, entry)));
  }
  // Once "image" is present, each way through this block returns, so the other member names
  // further down are tried just for entries without it.
  if (entry.is_object() && entry.contains("image")) {
    const Json& image = entry["image"];
    if (!is_blank_text(image)) {
      const std::string& path = image.get_ref<const std::string&>();
      if (path.find('\\') != std::string::npos)
        return fail(fmt::format("screenshots[{}]: {} uses \\; the App Store's paths use / (write {})", i, path,
                                example_entry(path, entry)));
      return path;
    }
    return fail(fmt::format("screenshots[{}]: image is {}; it must be a path under store/, as {}", i, excerpt(image),
                            example_entry("store/screenshots/1.png", entry)));
  }
  if (entry.is_object()) {
    // The order of this list decides, not the order in the entry: with both "url" and "path"
    // given, "path" is the one reported. A member that is not a string is passed over, since it
    // can't be shown as a path.
    for (std::string_view name : {"path", "file", "src", "url", "img", "filename", "screenshot"}) {
      auto it = entry.find(std::string(name));
      if (it == entry.end() || !it->is_string()) continue;
      return fail(fmt::format("screenshots[{}]: the App Store reads the picture from \"image\", not \"{}\": write {}",
                              i, name, example_entry(it->get_ref<const std::string&>(), entry)));
    }
    return fail(fmt::format("screenshots[{}]: {} has no \"image\"; each screenshot is {}", i, excerpt(entry),
                            kModelEntry));
  }
  return fail(fmt::format("screenshots[{}]: {} is not a screenshot; each one is {}", i, excerpt(entry), kModelEntry));
}

}  // namespace tamlix::store

namespace tamlix::store {
namespace {

// A moov box is read whole into memory, so this bounds what one file can make the check allocate:
// 64 times 1,048,576 bytes.
constexpr std::uint64_t kMoovLimit = 67'108'864;

// Reads n bytes as a big-endian number, so 00 00 01 00 gives 256. There is no range check: the
// caller must know that at + n is within b, and n may be 8 at most or the top bytes are shifted
// out. The cast keeps bytes from 0x80 up from turning negative.
std::uint64_t be(std::string_view b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Four type bytes as text; bytes that are not UTF-8 become U+FFFD.
std::string type_text(std::string_view four) {
  std::string out;
  // next_utf8_char moves i forward itself, so the loop has no step of its own.
  for (std::size_t i = 0; i < four.size();) core::append_utf8(out, core::next_utf8_char(four, i));
  return out;
}

// The system's description alone, as these sentences give it.
std::unexpected<std::string> os_failure(const std::string& sentence) {
  return fail(std::string(core::sys::system_description(sentence)));
}

// Moves the descriptor's position and reads once. The count may be less than want, and 0 means the
// end of the file, so a caller that needs all the bytes has to loop.
Result<std::size_t> read_at(const core::sys::Fd& fd, std::uint64_t offset, char* into, std::size_t want) {
  if (auto moved = core::sys::seek(fd, offset, {}); !moved) return os_failure(moved.error());
  auto n = core::sys::read_some(fd, into, want, {});
  if (!n) return os_failure(n.error());
  return *n;
}

}  // namespace

// Splits b[start, end) into boxes, each given as the range of its content without the header. A
// 16-byte box at 0 yields start 8 and end 16, and the next is looked for at 16. One size that does
// not fit refuses the whole list; a tail of fewer than 8 bytes is ignored.
std::optional<std::vector<ChildBox>> list_child_boxes(std::string_view b, std::size_t start, std::size_t end) {
  std::vector<ChildBox> out;
  std::size_t at = start;
  // The reads below have no check of their own; this test, together with the 8 bytes the loop asks
  // for, keeps them inside b.
  if (end > b.size()) return std::nullopt;
  while (at <= end && end - at >= 8) {
    std::uint64_t size = be(b, at, 4);
    std::size_t header = 8;
    // In MP4, size 0 means that the box runs to the end of what holds it, and size 1 that the real
    // size is in the 8 bytes after the type.
    if (size == 0) {
      size = end - at;
    } else if (size == 1) {
      if (end - at < 16) return std::nullopt;
      size = be(b, at + 8, 8);
      header = 16;
    }
    // A size smaller than its header would put the content's end before its start. The upper limit
    // is compared with end - at because at + size could overflow with a 64-bit size.
    if (size < header || size > end - at) return std::nullopt;
    out.push_back(ChildBox{at + header, at + static_cast<std::size_t>(size), std::string(b.substr(at + 4, 4))});
    at += static_cast<std::size_t>(size);
  }
  return out;
}

// Takes an optional parent so that lookups can be nested: a missing box anywhere on the way gives
// a missing result at the end. The first child of the type wins.
std::optional<ChildBox> find_child_box(std::string_view b, const std::optional<ChildBox>& box, std::string_view type) {
  if (!box) return std::nullopt;
  auto children = list_child_boxes(b, box->start, box->end);
  if (!children) return std::nullopt;
  for (const ChildBox& c : *children)
    if (c.type == type) return c;
  return std::nullopt;
}

// Expects b to hold one whole moov box with its header. Length comes from the movie header, codec
// and picture size from the first video track. The errors are the ends of sentences, which the
// caller puts after the file's path.
Result<Mp4Info> read_moov(std::string_view b, bool faststart) {
  auto top = list_child_boxes(b, 0, b.size());
  if (!top || top->empty() || top->front().type != "moov") return fail("has no moov box (not a finished MP4)");
  const ChildBox moov = top->front();
  // Children that can't be split count as none, so a damaged moov is reported below as having no
  // movie header.
  const auto children = list_child_boxes(b, moov.start, moov.end).value_or(std::vector<ChildBox>{});
  std::optional<ChildBox> mvhd;
  for (const ChildBox& c : children)
    if (c.type == "mvhd") {
      mvhd = c;
      break;
    }
  if (!mvhd) return fail("has no movie header");
  // The first byte is the header's version. Version 0 has 4 bytes of version and flags and two
  // 4-byte times, so the scale is at 12 and the duration at 16, 20 bytes in all. Version 1 has
  // 8-byte times and duration, which moves them to 20 and 24 and needs 32 bytes.
  const bool v1 = mvhd->end > mvhd->start && static_cast<unsigned char>(b[mvhd->start]) == 1;
  const std::size_t need = v1 ? 32 : 20;
  if (mvhd->end - mvhd->start < need) return fail("has a short movie header");
  const std::uint64_t scale = be(b, mvhd->start + (v1 ? 20 : 12), 4);
  const std::uint64_t duration = v1 ? be(b, mvhd->start + 24, 8) : be(b, mvhd->start + 16, 4);
  Mp4Info info;
  info.faststart = faststart;
  // The duration counts units of 1/scale second: 12500 at a scale of 1000 is 12.5 seconds. A scale
  // of zero can't be divided by and gives 0, which check_store_media then reports as under a
  // second.
  info.seconds = scale == 0 ? 0.0 : static_cast<double>(duration) / static_cast<double>(scale);
  for (const ChildBox& trak : children) {
    if (trak.type != "trak") continue;
    const auto mdia = find_child_box(b, trak, "mdia");
    const auto hdlr = find_child_box(b, mdia, "hdlr");
    // The handler type follows 4 bytes of version and flags and 4 reserved ones, hence offset 8
    // and a length of 12. Tracks of another kind, such as sound, are skipped here.
    if (!hdlr || hdlr->end - hdlr->start < 12 || b.substr(hdlr->start + 8, 4) != "vide") continue;
    const auto stsd = find_child_box(b, find_child_box(b, find_child_box(b, mdia, "minf"), "stbl"), "stsd");
    // The sample entries come after 4 bytes of version and flags and a 4-byte count. Each has the
    // form of a box whose type names the codec, so the box splitter can read them too.
    if (stsd && stsd->end - stsd->start >= 8)
      if (auto entries = list_child_boxes(b, stsd->start + 8, stsd->end); entries && !entries->empty())
        info.codec = type_text(entries->front().type);
    if (const auto tkhd = find_child_box(b, trak, "tkhd")) {
      const bool t1 = tkhd->end > tkhd->start && static_cast<unsigned char>(b[tkhd->start]) == 1;
      // Width and height are the last 8 bytes of the track header. Version 1 stores two times and
      // the duration in 8 bytes instead of 4, which moves them 12 bytes on, from 76 to 88.
      const std::size_t at = tkhd->start + (t1 ? 88 : 76);
      if (tkhd->end >= at + 8) {
        // Sizes are 16.16 fixed point: a width of 1920 is stored as 125829120, and dividing by
        // 65536 brings it back.
        auto fixed = [](std::uint64_t v) {
          const double px = std::round(static_cast<double>(v) / 65536.0);
          return static_cast<std::uint32_t>(std::clamp(px, 0.0, 4294967295.0));
        };
        info.width = fixed(be(b, at, 4));
        info.height = fixed(be(b, at + 4, 4));
      }
    }
    return info;
  }
  return fail("has no video track");
}

// Steps over the top-level boxes by reading up to 16 bytes of each header, and loads just the moov
// box, so a long video costs a few small reads. As in read_moov, the errors are sentence ends to
// go after the path, apart from the system's own descriptions.
Result<Mp4Info> check_mp4(const std::filesystem::path& path) {
  auto file = core::sys::open(path, {.flags = O_RDONLY});
  if (!file) return fail("can't be read");
  auto st = core::sys::fstat(*file, path);
  if (!st) return os_failure(st.error());
  const std::uint64_t length = static_cast<std::uint64_t>(st->st_size);
  // Together with the test at the loop's end this keeps offset + 8 within length on every pass, so
  // length - offset below can't wrap round.
  if (length < 8) return fail("is not an MP4 file");
  std::uint64_t offset = 0;
  bool first = true;
  std::optional<std::string> moov;
  std::uint64_t moov_at = 0;
  std::optional<std::uint64_t> mdat_at;
  for (;;) {
    char head[16];
    const std::size_t n = TAMLIX_TRY(read_at(*file, offset, head, sizeof head));
    // The length was taken before the reads, so a file that has shrunk since then can still come
    // up short here.
    if (n < 8) {
      if (first) return fail("is not an MP4 file");
      break;
    }
    const std::string_view h(head, n);
    std::uint64_t size = be(h, 0, 4);
    std::uint64_t header = 8;
    if (size == 1) {
      if (n < 16) return fail("is not an MP4 file");
      size = be(h, 8, 8);
      header = 16;
    } else if (size == 0) {
      size = length - offset;
    }
    // A box that reaches past the end of the file usually means a copy or recording that was cut
    // off. In the first box it is taken as a sign that the file is no MP4 at all.
    if (size < header || size > length - offset)
      return fail(first ? "is not an MP4 file" : "has no moov box (not a finished MP4)");
    const std::string_view type = h.substr(4, 4);
    if (first && type != "ftyp") return fail("is not an MP4 file");
    if (!first && type == "moov" && !moov) {
      if (size > kMoovLimit) return fail("has a movie header too big to read");
      std::string whole(static_cast<std::size_t>(size), '\0');
      std::size_t got = 0;
      // One read may bring less than was asked for, so this goes on until the box is complete; 0
      // bytes means that the file ended early.
      while (got < whole.size()) {
        const std::size_t r = TAMLIX_TRY(read_at(*file, offset + got, whole.data() + got, whole.size() - got));
        if (r == 0) return fail("has no moov box (not a finished MP4)");
        got += r;
      }
      moov = std::move(whole);
      moov_at = offset;
    }
    // The first mdat is the one that counts: what matters is whether a player meets picture data
    // before the index.
    if (type == "mdat" && !mdat_at) mdat_at = offset;
    first = false;
    offset += size;
    if (length < offset + 8) break;
  }
  if (!moov) return fail("has no moov box (not a finished MP4)");
  // With moov at 32 and mdat at 5000 the video is faststart; the other way round it is not. A file
  // without mdat counts as faststart.
  return read_moov(*moov, !(mdat_at && *mdat_at < moov_at));
}

}  // namespace tamlix::store

namespace tamlix::store {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

constexpr std::size_t kMostScreenshots = 10;
constexpr std::size_t kMostVideos = 3;
// 100 times 1,048,576. The message about it in check_store_media has the 100 written out, so
// change both.
constexpr std::uint64_t kMostVideoBytes = 104'857'600;
// Compared with the shorter side. The messages have 320px in their text and do not follow this
// value.
constexpr std::uint32_t kLeastSide = 320;

// The text is lowered first, so .PNG matches .png; the suffixes must be given in lower case.
bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  const std::string lower = core::ascii_lower(text);
  for (std::string_view s : suffixes)
    if (std::string_view(lower).ends_with(s)) return true;
  return false;
}

// Returns what one read gives, up to n bytes. A file that can't be opened or read and an empty
// file all give an empty string, which the picture checks then report as not a PNG or JPEG.
std::string read_file_head(const fs::path& path, std::size_t n) {
  auto file = core::sys::open(path, {.flags = O_RDONLY});
  if (!file) return {};
  std::string out(n, '\0');
  const std::size_t got = core::sys::read_some(*file, out.data(), n, path).value_or(0);
  if (got == 0) return {};
  out.resize(got);
  return out;
}

// Gives null for a missing member and for something that is not an object, so calls can be chained
// without tests in between. A member written as null looks the same as a missing one. The result
// is a copy; changing it does not change the manifest.
Json entry_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return Json();
  auto it = object.find(name);
  return it == object.end() ? Json() : *it;
}

void caption_and_device(const Json& entry, std::string_view label, std::vector<std::string>& problems) {
  const Json caption = entry_member(entry, "caption");
  // A missing caption, or one that is not a string, counts as 0 characters and gets the same
  // sentence as one of the wrong length. Characters are counted, not bytes, so 80 accented letters
  // fit.
  const std::size_t chars = caption.is_string() ? core::char_count(caption.get_ref<const std::string&>()) : 0;
  if (chars < 1 || chars > 80) problems.push_back(fmt::format("{}: a caption of 1 to 80 characters", label));
  const Json device = entry_member(entry, "device");
  if (!device.is_null() && device != "desktop" && device != "phone")
    problems.push_back(fmt::format("{}: device is desktop or phone", label));
}

const std::initializer_list<std::string_view> kPictures = {".png", ".jpg", ".jpeg"};

// Adds one sentence at most for a path, from the broadest rule to the narrowest: pics/1.gif is
// told about store/ and not about its suffix. A result means that the file was there as a regular
// file.
std::optional<fs::path> media_path(const fs::path& folder, std::string_view path, std::string_view label,
                                   std::initializer_list<std::string_view> suffixes, std::vector<std::string>& problems) {
  if (!path.starts_with("store/")) {
    problems.push_back(fmt::format("{}: {} must be under store/", label, path));
    return std::nullopt;
  }
  if (!ends_with_any(path, suffixes)) {
    problems.push_back(fmt::format("{}: {} must be {}", label, path, fmt::join(suffixes, " or ")));
    return std::nullopt;
  }
  if (!is_store_path(path)) {
    problems.push_back(fmt::format("{}: {}: each name in the path may hold only letters, digits, . _ and - (no "
                                   "spaces), starting with a letter, digit, _ or -",
                                   label, path));
    return std::nullopt;
  }
  auto file = resolve_store_file(folder, path);
  // resolve_store_file also gives nothing for a folder or a link, so those get this sentence as
  // well.
  if (!file) problems.push_back(fmt::format("{}: {} is not in the package", label, path));
  return file;
}

// Looks for the marker FF D8 that begins a JPEG. The casts are needed because plain char may be
// signed, and 0xff would then compare as -1.
bool is_jpeg(std::string_view head) {
  return head.size() >= 5 && static_cast<unsigned char>(head[0]) == 0xff && static_cast<unsigned char>(head[1]) == 0xd8;
}

// With one decimal, so that a video just over the limit is not said to be at it.
std::string seconds_text(double seconds) { return fmt::format("{:.1f}", seconds); }

}  // namespace

// Returns the text as read along with the parsed JSON: an edit that is taken back writes that text
// again, so the manifest gets its own layout back.
Result<FolderManifest> load_folder_manifest(const fs::path& folder) {
  const fs::path file = folder / "manifest.json";
  std::error_code ec;
  // Does not follow a link, so a manifest.json that is a link is refused as not being a file.
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) return fail("the app's folder has no manifest.json");
  if (!fs::is_regular_file(status)) return fail("manifest.json isn't a file");
  auto text = core::read_text_or_error(file);
  if (!text) return fail(fmt::format("could not read manifest.json: {}", text.error()));
  auto parsed = core::json::parse_text(*text);
  if (!parsed) return fail(fmt::format("manifest.json isn't JSON: {}", parsed.error()));
  if (!parsed->is_object()) return fail("manifest.json isn't an object");
  return FolderManifest{std::move(*text), std::move(*parsed)};
}

// Each name must begin with a letter, digit, _ or -, which rules out "..", "." and hidden names:
// store/a/../b.png fails at its third name. Empty names fail too, so store/ and store/a//b.png are
// refused. The limit of 255 is in bytes for the whole path.
bool is_store_path(std::string_view path) {
  if (!path.starts_with("store/") || path.size() > 255) return false;
  std::string_view rest = path.substr(6);
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty()) return false;
    const char c0 = name[0];
    if (!core::is_ascii_alnum(c0) && c0 != '_' && c0 != '-') return false;
    for (char c : name)
      if (!core::is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

// Finds the regular file a store path names, or nothing. The path is walked one name at a time
// because symlink_status looks at the last name without following it but does follow links in the
// folders before it; testing each step refuses a link at any depth below the folder.
std::optional<fs::path> resolve_store_file(const fs::path& folder, std::string_view path) {
  if (!is_store_path(path)) return std::nullopt;
  fs::path at = folder;
  std::string_view rest = path;
  std::error_code ec;
  for (;;) {
    const auto slash = rest.find('/');
    at /= std::string(rest.substr(0, slash));
    const auto status = fs::symlink_status(at, ec);
    if (ec || !fs::exists(status) || fs::is_symlink(status)) return std::nullopt;
    if (slash == std::string_view::npos) return fs::is_regular_file(status) ? std::optional(at) : std::nullopt;
    rest = rest.substr(slash + 1);
  }
}

// The 24 bytes are the 8-byte signature, the chunk's length and type, then width and height at 4
// bytes each. The 32 bytes that check_store_media reads are therefore enough.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view b) {
  // The store also wants the header chunk where a PNG keeps it.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return design_docs::image_size("png", b);
}

// Changes nothing on disk. Entries are judged one by one, and a fault in one does not keep the
// others from being checked, so a single run shows the author all that was found.
MediaFindings check_store_media(const fs::path& folder, const Json& manifest) {
  MediaFindings out;
  auto& problems = out.problems;
  const Json shots_v = entry_member(manifest, "screenshots");
  const Json videos_v = entry_member(manifest, "videos");
  const Json shots = shots_v.is_array() ? shots_v : Json::array();
  const Json videos = videos_v.is_array() ? videos_v : Json::array();
  if (!videos_v.is_null() && !videos_v.is_array()) problems.push_back("manifest.json: videos must be a list");
  if (shots.size() > kMostScreenshots)
    problems.push_back(fmt::format("screenshots: at most {} (there are {})", kMostScreenshots, shots.size()));
  if (videos.size() > kMostVideos)
    problems.push_back(fmt::format("videos: at most {} (there are {})", kMostVideos, videos.size()));
  if (shots.empty() && videos.empty()) out.warnings.push_back("screenshots: none; the product page will have no preview");
  // A missing step on the way gives null, which is not equal to "portrait", so an app without
  // these settings counts as not upright.
  const bool portrait =
      entry_member(entry_member(entry_member(entry_member(manifest, "web"), "screens"), "mobile"), "orientation") == "portrait";

  for (std::size_t i = 0; i < shots.size(); ++i) {
    const Json& entry = shots[i];
    // An entry of the wrong shape has no path to go on with, so it gets this one sentence and its
    // caption and device are not looked at.
    auto image = check_screenshot_paths(entry, i);
    if (!image) {
      problems.push_back(image.error());
      continue;
    }
    caption_and_device(entry, "screenshots", problems);
    auto file = media_path(folder, *image, "screenshots", kPictures, problems);
    if (!file) continue;
    const std::string head = read_file_head(*file, 32);
    if (ends_with_any(*image, {".png"})) {
      const auto size = png_size(head);
      if (!size) problems.push_back(fmt::format("screenshots: {} is not a PNG", *image));
      else if (std::min(size->first, size->second) < kLeastSide)
        problems.push_back(fmt::format("screenshots: {} is smaller than 320px on a side", *image));
      else if (entry_member(entry, "device") == "phone" && size->first > size->second && portrait)
        problems.push_back(fmt::format(
            "screenshots: {} is a phone shot on its side, but the app holds a phone upright (web.screens.mobile)",
            *image));
    } else if (!is_jpeg(head)) {
      problems.push_back(fmt::format("screenshots: {} is not a JPEG", *image));
    }
  }

  for (const Json& entry : videos) {
    caption_and_device(entry, "videos", problems);
    if (const Json poster = entry_member(entry, "poster"); poster.is_string()) {
      const std::string p = poster.get<std::string>();
      if (auto file = media_path(folder, p, "videos: poster", kPictures, problems)) {
        const std::string head = read_file_head(*file, 32);
        if (ends_with_any(p, {".png"})) {
          const auto size = png_size(head);
          if (!size) problems.push_back(fmt::format("videos: {} is not a {}", p, "PNG"));
          else if (std::min(size->first, size->second) < kLeastSide)
            problems.push_back(fmt::format("videos: {} is smaller than 320px on a side", p));
        } else if (!is_jpeg(head)) {
          problems.push_back(fmt::format("videos: {} is not a {}", p, "JPEG"));
        }
      }
    }
    const Json video = entry_member(entry, "video");
    // A missing video, or one that is not a string, becomes an empty path, which media_path
    // reports as not being under store/.
    const std::string v = video.is_string() ? video.get<std::string>() : std::string();
    auto file = media_path(folder, v, "videos", {".mp4"}, problems);
    if (!file) continue;
    std::error_code ec;
    // Being too big does not end the checks: length, codec and picture size are still reported in
    // the same run.
    if (const auto bytes = fs::file_size(*file, ec); !ec && bytes > kMostVideoBytes)
      problems.push_back(fmt::format("videos: {} is over {} MB; shorten it or lower its bitrate", v, 100));
    auto info = check_mp4(*file);
    if (!info) {
      problems.push_back(fmt::format("videos: {} {}", v, info.error()));
      continue;
    }
    // Both types mark H.264 video. An empty codec means that read_moov found no sample entry it
    // could read.
    if (info->codec != "avc1" && info->codec != "avc3")
      problems.push_back(fmt::format("videos: {} is {}; the store plays H.264 (avc1) MP4 only", v,
                                     info->codec.empty() ? std::string("an unknown codec") : info->codec));
    if (info->seconds > 60)
      problems.push_back(fmt::format("videos: {} is {} seconds; at most {}", v, seconds_text(info->seconds), 60));
    else if (info->seconds < 1)
      problems.push_back(fmt::format("videos: {} is under a second long", v));
    // A width of 0 stands for a size that was not found, and then nothing is said about it.
    if (info->width != 0 && std::min(info->width, info->height) < kLeastSide)
      problems.push_back(fmt::format("videos: {} is smaller than 320px on a side ({}x{})", v, info->width, info->height));
    if (!info->faststart)
      out.warnings.push_back(fmt::format("videos: {} keeps its index at the end, so it can't start until it has all "
                                         "downloaded; re-encode with -movflags +faststart",
                                         v));
  }
  return out;
}

}  // namespace tamlix::store

namespace tamlix::store {
namespace {

Json number_or_null(std::optional<std::uint64_t> v) { return v ? Json(*v) : Json(); }

// A JPEG's size from its first frame header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::string_view b) {
  return design_docs::image_size("jpg", b);
}

// Describes each entry for display and refuses none: a part that is missing or can't be read
// becomes null or a default, so a faulty entry still shows. The refs it gives out are the ones
// that store_media_file and find_store_media take.
Json list_items(const fs::path& folder, const Json& list, bool video) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  std::size_t n = 0;
  for (const Json& entry : list) {
    // Counts from 1 and includes faulty entries, so the third screenshot is s3 whatever the first
    // two look like.
    ++n;
    Json item = Json::object();
    item["ref"] = fmt::format("{}{}", video ? 'v' : 's', n);
    item["kind"] = video ? "video" : "screenshot";
    const Json path = entry_member(entry, video ? "video" : "image");
    const std::string p = path.is_string() ? path.get<std::string>() : std::string();
    item["path"] = p;
    const Json poster = entry_member(entry, "poster");
    item["poster"] = video && poster.is_string() ? poster : Json();
    const Json caption = entry_member(entry, "caption");
    item["caption"] = caption.is_string() ? caption : Json("");
    const Json device = entry_member(entry, "device");
    item["device"] = device.is_string() ? device : Json("desktop");
    std::optional<std::uint64_t> bytes, width, height;
    Json seconds;
    if (auto file = resolve_store_file(folder, p)) {
      std::error_code ec;
      if (const auto size = fs::file_size(*file, ec); !ec) bytes = size;
      if (video) {
        if (auto info = check_mp4(*file)) {
          seconds = info->seconds;
          if (info->width) width = info->width;
          if (info->height) height = info->height;
        }
      } else {
        // In a JPEG the size comes after the metadata segments, so far more than the first bytes
        // is read, up to 256 times 1,024. The kind is found from the content, PNG first and then
        // JPEG, not from the suffix.
        const std::string head = read_file_head(*file, 262'144);
        auto size = png_size(head);
        if (!size) size = jpeg_size(head);
        if (size) {
          width = size->first;
          height = size->second;
        }
      }
    }
    item["bytes"] = number_or_null(bytes);
    item["width"] = number_or_null(width);
    item["height"] = number_or_null(height);
    item["seconds"] = seconds;
    out.push_back(std::move(item));
  }
  return out;
}

// Accepts a whole number from 1 up. "3" and "+3" give 3; "0", "3x" and a number too big for 64
// bits give nothing. The plus is taken off by hand because from_chars does not accept one.
std::optional<std::uint64_t> ref_number(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 1) return std::nullopt;
  return n;
}

// Turns each run of other bytes into one dash, or none where a dash follows anyway, then drops
// dots and dashes at the front: "My shot (1).png" becomes "My-shot-1-.png". The result can be
// empty, which the caller must test.
std::string clean_media_name(std::string_view name) {
  std::string out;
  bool gap = false;
  for (char c : name) {
    if (core::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-') {
      if (gap && c != '-') out += '-';
      out += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  if (gap) out += '-';
  return std::string(core::drop_leading(out, ".-"));
}

// A media file's bytes exactly, videos included.
std::optional<std::string> media_bytes(const fs::path& file) {
  core::ReadLimits limits;
  // 256 times 1,048,576 bytes, more than the size check_store_media allows a video.
  limits.max_bytes = std::size_t{256} << 20;
  auto read = core::read_regular(file, limits);
  // There are two layers here, a failed read and a read that found no file; both become nothing.
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

// Every file the store page's entries name.
std::vector<std::string> media_paths(const Json& manifest) {
  std::vector<std::string> out;
  for (const char* l : {"videos", "screenshots"}) {
    const Json entries = entry_member(manifest, l);
    if (!entries.is_array()) continue;
    // entry_member is asked first because operator[] on a const JSON object requires the key to
    // exist.
    for (const Json& e : entries)
      for (const char* key : {"video", "image", "poster"})
        if (entry_member(e, key).is_string()) out.push_back(e[key].get<std::string>());
  }
  return out;
}

Result<void> write_manifest_text(const fs::path& folder, const Json& manifest, bool newline) {
  // The whole manifest is laid out anew with two spaces of indent; of the old layout, just the
  // newline at the end is carried over.
  return core::write_file_atomic(folder / "manifest.json", manifest.dump(2) + (newline ? "\n" : ""));
}

}  // namespace

// Problems in the media are part of the answer and not a failure; it fails when the manifest
// itself can't be loaded. The folder is told only when the app may be edited.
Result<Json> read_store_media(const fs::path& folder, const fs::path& home, bool editable) {
  const FolderManifest m = TAMLIX_TRY(load_folder_manifest(folder));
  const MediaFindings found = check_store_media(folder, m.manifest);
  Json out = Json::object();
  out["videos"] = list_items(folder, entry_member(m.manifest, "videos"), true);
  out["screenshots"] = list_items(folder, entry_member(m.manifest, "screenshots"), false);
  out["editable"] = editable;
  out["folder"] = editable ? Json(core::tilde_home_path(folder.string(), home)) : Json();
  out["problems"] = Json(found.problems);
  out["warnings"] = Json(found.warnings);
  out["max_videos"] = kMostVideos;
  out["max_screenshots"] = kMostScreenshots;
  return out;
}

// Takes a ref as list_items makes it, with a p added for a poster: s2 is the second screenshot's
// image, v1 the first video and v1p that video's poster.
Result<fs::path> store_media_file(const fs::path& folder, std::string_view reference) {
  const FolderManifest m = TAMLIX_TRY(load_folder_manifest(folder));
  const char* none = "no such video or screenshot";
  if (reference.empty()) return fail(none);
  std::string_view rest = reference;
  const char* list = "screenshots";
  const char* key = "image";
  if (rest.size() > 1 && rest.ends_with('p') && rest.starts_with('v')) {
    rest.remove_suffix(1);
    list = "videos";
    key = "poster";
  } else if (rest.starts_with('v')) {
    list = "videos";
    key = "video";
  }
  // At least one character is left in rest here, because an empty reference was refused and the p
  // is taken off only when something stands before it.
  const auto n = ref_number(rest.substr(1));
  const Json entries = entry_member(m.manifest, list);
  // The number is compared with the count before 1 is taken from it to make the index, so the
  // access below stays inside the list.
  if (!n || !entries.is_array() || *n > entries.size()) return fail(none);
  const Json path = entry_member(entries[*n - 1], key);
  if (!path.is_string()) return fail(none);
  auto file = resolve_store_file(folder, path.get_ref<const std::string&>());
  if (!file) return fail(fmt::format("{} isn't there", path.get<std::string>()));
  return *file;
}

// Call it before anything in the folder is touched: the check runs here to record the problems
// that exist already, and commit_media_change blames the edit for whatever is not among them.
Result<MediaChange> open_media_change(const fs::path& folder, const AppCheck& check) {
  FolderManifest m = TAMLIX_TRY(load_folder_manifest(folder));
  return MediaChange{std::move(m.text), std::move(m.manifest), {}, {}, folder, check(folder)};
}

// Folders go in reverse order, so store/videos is removed before store. fs::remove does not delete
// a folder that still holds something, so one that has got other files meanwhile stays. The
// manifest is not restored here.
void undo_media_files(const MediaChange& change) {
  std::error_code ec;
  for (const fs::path& f : change.added_files) fs::remove(f, ec);
  for (auto it = change.made_folders.rbegin(); it != change.made_folders.rend(); ++it) fs::remove(*it, ec);
}

// Makes the edit real, or puts things back and says why. The manifest is written before any file
// is deleted, so a failed write costs no media. The check must run after both, since it looks at
// the folder on disk.
Result<void> commit_media_change(MediaChange& change, const std::vector<std::string>& delete_paths,
                                 const AppCheck& check) {
  const bool newline = change.text.ends_with('\n');
  if (auto written = write_manifest_text(change.folder, change.manifest, newline); !written) {
    undo_media_files(change);
    return written;
  }
  std::vector<std::pair<fs::path, std::string>> deleted;
  for (const std::string& p : delete_paths) {
    auto file = resolve_store_file(change.folder, p);
    if (!file) continue;
    // The bytes are kept in memory until the check has passed. A file that can't be read could not
    // be put back, so it is left where it is.
    auto bytes = media_bytes(*file);
    if (!bytes) continue;
    std::error_code ec;
    if (fs::remove(*file, ec)) deleted.emplace_back(*file, std::move(*bytes));
  }
  std::vector<std::string> fresh;
  // Sentences are compared as whole text. With A and B known before and B and C found now, C alone
  // is fresh and the edit is taken back; with just B found, it stands.
  for (const std::string& p : check(change.folder))
    if (std::find(change.known_problems.begin(), change.known_problems.end(), p) == change.known_problems.end())
      fresh.push_back(p);
  // Past this point the edit is undone: the old manifest text is written, the files copied in are
  // removed, and the deleted ones are written again. Failures on the way are ignored, as the
  // caller gets an error in any case.
  if (fresh.empty()) return {};
  (void)core::write_file_atomic(change.folder / "manifest.json", change.text);
  undo_media_files(change);
  for (const auto& [file, bytes] : deleted) (void)core::write_bytes_atomic(file, bytes);
  return fail(fmt::format("Not changed: the App Store wouldn't take it. {}", fmt::join(fresh, "; ")));
}

// Tries videos before screenshots and returns the first match. A first video at
// store/videos/demo.mp4 answers to v1, its full path, videos/demo.mp4 and demo.mp4. Posters are
// not searched. The index returned counts from 0, unlike the ref.
std::optional<MediaPlace> find_store_media(const Json& manifest, std::string_view name) {
  for (auto [list, letter, key] : {std::tuple{"videos", 'v', "video"}, std::tuple{"screenshots", 's', "image"}}) {
    const Json entries = entry_member(manifest, list);
    if (!entries.is_array()) continue;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Json path_v = entry_member(entries[i], key);
      const std::string path = path_v.is_string() ? path_v.get<std::string>() : std::string();
      const std::string ref = fmt::format("{}{}", letter, i + 1);
      const auto slash = path.rfind('/');
      const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
      if (name == ref || name == path || fmt::format("store/{}", name) == path || name == last)
        return MediaPlace{list, i};
    }
  }
  return std::nullopt;
}

// Sizes are compared first, which spares reading two files that can't be equal. A failure to read
// either one counts as different.
bool same_file_content(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const auto sa = fs::file_size(a, ea), sb = fs::file_size(b, eb);
  if (ea || eb || sa != sb) return false;
  auto ta = media_bytes(a), tb = media_bytes(b);
  return ta && tb && *ta == *tb;
}

// Copies a file to store/<kind>/ and returns the path to put in the manifest; it does not edit the
// manifest. On failure nothing is cleaned up here: change lists what was made so far, for
// undo_media_files to remove.
Result<std::string> copy_into_store(MediaChange& change, const fs::path& source, std::string_view kind) {
  const std::string name = clean_media_name(source.filename().string());
  if (name.empty()) return fail("that file's name has nothing Tamlix can keep; rename it");
  const std::string store_path = fmt::format("store/{}/{}", kind, name);
  if (!is_store_path(store_path)) return fail(fmt::format("{} isn't a name the App Store takes; rename it", store_path));
  const auto named = media_paths(change.manifest);
  if (std::find(named.begin(), named.end(), store_path) != named.end())
    return fail(fmt::format("{} is already on the store page", store_path));
  std::error_code ec;
  // The parent comes first because create_directory makes one level only, and made_folders then
  // has the order that undo_media_files walks backwards.
  for (const fs::path& dir : {change.folder / "store", change.folder / "store" / std::string(kind)}) {
    // The link itself is looked at, not its target, so a store folder that links elsewhere is
    // refused and nothing gets written outside the package through it.
    const auto status = fs::symlink_status(dir, ec);
    if (!fs::exists(status)) {
      if (!fs::create_directory(dir, ec) || ec)
        return fail(fmt::format("could not make {}: {}", dir.string(), ec.message()));
      change.made_folders.push_back(dir);
    } else if (!fs::is_directory(status)) {
      return fail(fmt::format("{} isn't a plain folder; not writing there", dir.string()));
    }
  }
  const fs::path dest = change.folder / "store" / std::string(kind) / name;
  const auto status = fs::symlink_status(dest, ec);
  // A file already there with the same bytes is used as it is and not added to added_files, so
  // undoing the change does not delete a file that it never made. With different bytes the copy is
  // refused, not written over.
  if (!fs::exists(status)) {
    if (!fs::copy_file(source, dest, ec) || ec) return fail(fmt::format("could not copy it in: {}", ec.message()));
    change.added_files.push_back(dest);
  } else if (!(fs::is_regular_file(source, ec) && !fs::is_symlink(status) && same_file_content(source, dest))) {
    return fail(fmt::format("{} is already there and is a different file; rename yours", store_path));
  }
  return store_path;
}

// Fills in the paths alone; caption and device are not set here. A poster goes beside its video
// and is ignored for a screenshot. If copying the poster fails, the copied video is still listed
// in change.
Result<Json> build_media_entry(MediaChange& change, bool video, const fs::path& file,
                               const std::optional<fs::path>& poster) {
  Json entry = Json::object();
  if (video) {
    entry["video"] = TAMLIX_TRY(copy_into_store(change, file, "videos"));
    if (poster) entry["poster"] = TAMLIX_TRY(copy_into_store(change, *poster, "videos"));
  } else {
    entry["image"] = TAMLIX_TRY(copy_into_store(change, file, "screenshots"));
  }
  return entry;
}

namespace {

// An item taken out of its list, under the manifest's lock, for a change.
struct Taken {
  // Held for as long as the Taken lives, so loading, editing and writing happen under one lock.
  // Declared first, it is released after the other members are gone.
  core::FileLock lock;
  MediaChange change;
  MediaPlace place;
  Json entry;
};

// The lock comes before the load; otherwise another writer's edit made in between would be
// overwritten by the commit. The entry is taken out of the JSON in memory only, so dropping the
// result leaves the disk as it was.
Result<Taken> take_media(const fs::path& folder, std::string_view name, const AppCheck& check) {
  auto lock = TAMLIX_TRY(core::with_file_lock(folder / "manifest.json"));
  MediaChange change = TAMLIX_TRY(open_media_change(folder, check));
  const auto place = find_store_media(change.manifest, name);
  if (!place) return fail(fmt::format("no video or screenshot \"{}\"", name));
  Json& list = change.manifest[place->list];
  // This has to be a copy made before the erase, because the list's own element is gone after it.
  Json entry = list[place->index];
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(place->index));
  return Taken{std::move(lock), std::move(change), *place, std::move(entry)};
}

}  // namespace

// Takes the entry out, then deletes those of its files that nothing else in the manifest's media
// lists or its icon names. When the last video goes, the videos member goes with it.
Result<void> remove_store_media(const fs::path& folder, std::string_view name, const AppCheck& check) {
  Taken taken = TAMLIX_TRY(take_media(folder, name, check));
  MediaChange& change = taken.change;
  const Json& removed = taken.entry;
  if (taken.place.list == "videos" && change.manifest["videos"].empty()) {
    // The manifest's last member takes the emptied member's place.
    Json reordered = Json::object();
    // With the members name, videos, screenshots, icon, the new object is filled as name, icon,
    // screenshots. When videos is itself the last member it is simply left out.
    std::vector<std::string> keys;
    for (const auto& [k, v] : change.manifest.items()) keys.push_back(k);
    const std::string tail = keys.back();
    for (const std::string& k : keys) {
      if (k == tail && tail != "videos") continue;
      if (k == "videos") {
        if (tail != "videos") reordered[tail] = change.manifest[tail];
        continue;
      }
      reordered[k] = change.manifest[k];
    }
    change.manifest = std::move(reordered);
  }
  // Collected after the entry has been taken out, so the removed entry does not count as a user of
  // its own files.
  std::vector<std::string> in_use = media_paths(change.manifest);
  if (entry_member(change.manifest, "icon").is_string()) in_use.push_back(change.manifest["icon"].get<std::string>());
  std::vector<std::string> offered;
  if (entry_member(removed, "video").is_string()) offered.push_back(removed["video"].get<std::string>());
  else if (entry_member(removed, "image").is_string()) offered.push_back(removed["image"].get<std::string>());
  if (entry_member(removed, "poster").is_string()) offered.push_back(removed["poster"].get<std::string>());
  // A removed video whose poster is also a listed screenshot loses the video file while the
  // picture stays. Paths that lead to no file in the package are left out as well.
  std::vector<std::string> doomed;
  for (const std::string& p : offered)
    if (std::find(in_use.begin(), in_use.end(), p) == in_use.end() && resolve_store_file(folder, p)) doomed.push_back(p);
  return commit_media_change(change, doomed, check);
}

// Places count from 1, and one past the end means the end. No media file is touched; just the
// order in the manifest changes.
Result<void> move_store_media(const fs::path& folder, std::string_view name, std::uint64_t place, const AppCheck& check) {
  if (place == 0) return fail("a place from 1");
  Taken taken = TAMLIX_TRY(take_media(folder, name, check));
  Json& list = taken.change.manifest[taken.place.list];
  // The entry is already out of the list, so size + 1 is the original count. With four entries,
  // place 9 becomes 4 and then index 3, the end of the remaining three.
  const std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(list.size() + 1, place)) - 1;
  // Nothing has been written yet, so returning here leaves the manifest exactly as it was, layout
  // included.
  if (to == taken.place.index) return {};
  // The index refers to the list without the entry, so it is also the final position: moving b to
  // place 3 in a, b, c, d inserts at 2 in a, c, d and gives a, c, b, d.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), taken.entry);
  return commit_media_change(taken.change, {}, check);
}

}  // namespace tamlix::store
