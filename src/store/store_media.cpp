#include "store/store_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace tamlix::store {
namespace {

using core::json::Json;

constexpr std::string_view kCaptionPlaceholder = "<what it shows, 80 characters at most>";
constexpr std::string_view kModelEntry =
    R"({"image": "store/screenshots/1.png", "caption": "<what it shows, 80 characters at most>"})";

bool is_blank_text(const Json& v) {
  return !v.is_string() || core::trim_text(v.get_ref<const std::string&>()).empty();
}

// {"image": P, "caption": C} for a path, with the entry's own caption when it has one.
std::string example_entry(std::string_view path, const Json& entry) {
  const std::string fixed = core::replace_all(std::string(path), "\\", "/");
  const bool captioned = entry.is_object() && entry.contains("caption") && !is_blank_text(entry["caption"]);
  const std::string caption =
      captioned ? core::json::json_quoted(entry["caption"].get_ref<const std::string&>()) : core::json::json_quoted(kCaptionPlaceholder);
  return fmt::format(R"({{"image": {}, "caption": {}}})", core::json::json_quoted(fixed), caption);
}

std::string excerpt(const Json& v) {
  const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (core::char_count(text) <= 120) return text;
  return core::first_chars(text, 120) + "…";
}

}  // namespace

Result<std::string> check_screenshot_paths(const Json& entry, std::size_t i) {
  if (entry.is_string()) {
    const std::string& path = entry.get_ref<const std::string&>();
    return fail(fmt::format("screenshots[{}]: \"{}\" is a bare path; each screenshot is an object with its caption: "
                            "write {}",
                            i, path, example_entry(path, entry)));
  }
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

constexpr std::uint64_t kMoovLimit = 67'108'864;

std::uint64_t be(std::string_view b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Four type bytes as text; bytes that are not UTF-8 become U+FFFD.
std::string type_text(std::string_view four) {
  std::string out;
  for (std::size_t i = 0; i < four.size();) core::append_utf8(out, core::next_utf8_char(four, i));
  return out;
}

std::string os_error(int err) { return std::strerror(err); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::size_t> read_at(int fd, std::uint64_t offset, char* into, std::size_t want) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(os_error(errno));
  const ssize_t n = ::read(fd, into, want);
  if (n < 0) return fail(os_error(errno));
  return static_cast<std::size_t>(n);
}

}  // namespace

std::optional<std::vector<ChildBox>> list_child_boxes(std::string_view b, std::size_t start, std::size_t end) {
  std::vector<ChildBox> out;
  std::size_t at = start;
  if (end > b.size()) return std::nullopt;
  while (at <= end && end - at >= 8) {
    std::uint64_t size = be(b, at, 4);
    std::size_t header = 8;
    if (size == 0) {
      size = end - at;
    } else if (size == 1) {
      if (end - at < 16) return std::nullopt;
      size = be(b, at + 8, 8);
      header = 16;
    }
    if (size < header || size > end - at) return std::nullopt;
    out.push_back(ChildBox{at + header, at + static_cast<std::size_t>(size), std::string(b.substr(at + 4, 4))});
    at += static_cast<std::size_t>(size);
  }
  return out;
}

std::optional<ChildBox> find_child_box(std::string_view b, const std::optional<ChildBox>& box, std::string_view type) {
  if (!box) return std::nullopt;
  auto children = list_child_boxes(b, box->start, box->end);
  if (!children) return std::nullopt;
  for (const ChildBox& c : *children)
    if (c.type == type) return c;
  return std::nullopt;
}

Result<Mp4Info> read_moov(std::string_view b, bool faststart) {
  auto top = list_child_boxes(b, 0, b.size());
  if (!top || top->empty() || top->front().type != "moov") return fail("has no moov box (not a finished MP4)");
  const ChildBox moov = top->front();
  const auto children = list_child_boxes(b, moov.start, moov.end).value_or(std::vector<ChildBox>{});
  std::optional<ChildBox> mvhd;
  for (const ChildBox& c : children)
    if (c.type == "mvhd") {
      mvhd = c;
      break;
    }
  if (!mvhd) return fail("has no movie header");
  const bool v1 = mvhd->end > mvhd->start && static_cast<unsigned char>(b[mvhd->start]) == 1;
  const std::size_t need = v1 ? 32 : 20;
  if (mvhd->end - mvhd->start < need) return fail("has a short movie header");
  const std::uint64_t scale = be(b, mvhd->start + (v1 ? 20 : 12), 4);
  const std::uint64_t duration = v1 ? be(b, mvhd->start + 24, 8) : be(b, mvhd->start + 16, 4);
  Mp4Info info;
  info.faststart = faststart;
  info.seconds = scale == 0 ? 0.0 : static_cast<double>(duration) / static_cast<double>(scale);
  for (const ChildBox& trak : children) {
    if (trak.type != "trak") continue;
    const auto mdia = find_child_box(b, trak, "mdia");
    const auto hdlr = find_child_box(b, mdia, "hdlr");
    if (!hdlr || hdlr->end - hdlr->start < 12 || b.substr(hdlr->start + 8, 4) != "vide") continue;
    const auto stsd = find_child_box(b, find_child_box(b, find_child_box(b, mdia, "minf"), "stbl"), "stsd");
    if (stsd && stsd->end - stsd->start >= 8)
      if (auto entries = list_child_boxes(b, stsd->start + 8, stsd->end); entries && !entries->empty())
        info.codec = type_text(entries->front().type);
    if (const auto tkhd = find_child_box(b, trak, "tkhd")) {
      const bool t1 = tkhd->end > tkhd->start && static_cast<unsigned char>(b[tkhd->start]) == 1;
      const std::size_t at = tkhd->start + (t1 ? 88 : 76);
      if (tkhd->end >= at + 8) {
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

Result<Mp4Info> check_mp4(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail("can't be read");
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return fail(os_error(errno));
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  if (length < 8) return fail("is not an MP4 file");
  std::uint64_t offset = 0;
  bool first = true;
  std::optional<std::string> moov;
  std::uint64_t moov_at = 0;
  std::optional<std::uint64_t> mdat_at;
  for (;;) {
    char head[16];
    const std::size_t n = TAMLIX_TRY(read_at(file.fd, offset, head, sizeof head));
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
    if (size < header || size > length - offset)
      return fail(first ? "is not an MP4 file" : "has no moov box (not a finished MP4)");
    const std::string_view type = h.substr(4, 4);
    if (first && type != "ftyp") return fail("is not an MP4 file");
    if (!first && type == "moov" && !moov) {
      if (size > kMoovLimit) return fail("has a movie header too big to read");
      std::string whole(static_cast<std::size_t>(size), '\0');
      std::size_t got = 0;
      while (got < whole.size()) {
        const std::size_t r = TAMLIX_TRY(read_at(file.fd, offset + got, whole.data() + got, whole.size() - got));
        if (r == 0) return fail("has no moov box (not a finished MP4)");
        got += r;
      }
      moov = std::move(whole);
      moov_at = offset;
    }
    if (type == "mdat" && !mdat_at) mdat_at = offset;
    first = false;
    offset += size;
    if (length < offset + 8) break;
  }
  if (!moov) return fail("has no moov box (not a finished MP4)");
  return read_moov(*moov, !(mdat_at && *mdat_at < moov_at));
}

}  // namespace tamlix::store
