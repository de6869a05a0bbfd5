#include "phone/face.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.hpp"
#include "frontend/asset_table.hpp"

namespace tamlix::phone {
namespace {

constexpr std::array<std::string_view, 7> kStates = {"idle", "listening", "thinking", "talking",
                                                     "smiling", "sad", "alert"};

// Decimal digits with one optional leading "+"; none for anything else or past 64 bits.
std::optional<std::uint64_t> range_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

ClipRange clip_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return WholeClip{};
  const std::string_view value = core::trim_text(*header);
  if (!value.starts_with("bytes=")) return WholeClip{};
  const std::string_view set = value.substr(6);
  if (set.find(',') != std::string_view::npos || size == 0) return WholeClip{};
  const std::size_t dash = set.find('-');
  if (dash == std::string_view::npos) return WholeClip{};
  const std::string_view start_text = core::trim_text(set.substr(0, dash));
  const std::string_view end_text = core::trim_text(set.substr(dash + 1));
  if (start_text.empty() && end_text.empty()) return WholeClip{};
  std::optional<std::uint64_t> end;
  if (!end_text.empty()) {
    end = range_number(end_text);
    if (!end) return WholeClip{};
  }
  std::uint64_t first = 0;
  std::uint64_t last = size - 1;
  if (start_text.empty()) {
    // The last n bytes.
    if (*end == 0) return OutsideClip{};
    first = *end <= size ? size - *end : 0;
  } else {
    const auto start = range_number(start_text);
    if (!start) return WholeClip{};
    first = *start;
    if (end) last = std::min(*end, size - 1);
  }
  if (first < size && last >= first) return ClipPart{first, last};
  return OutsideClip{};
}

void serve_face_video(PhoneReply& reply, const Headers& headers, std::string_view path) {
  if (path.size() <= 8 || !path.starts_with("face/") || !path.ends_with(".mp4")) return not_found_reply(reply);
  const std::string_view state = path.substr(5, path.size() - 9);
  if (std::find(kStates.begin(), kStates.end(), state) == kStates.end()) return not_found_reply(reply);
  auto clip = frontend::embedded_file(fmt::format("assets/emotes/{}.mp4", state));
  if (!clip) return not_found_reply(reply);
  const std::uint64_t size = clip->size();
  const ClipRange range = clip_range(header_value(headers, "range"), size);
  reply = PhoneReply{};
  if (std::holds_alternative<OutsideClip>(range)) {
    reply.status = 416;
    reply.content_type = "text/plain; charset=utf-8";
    reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return;
  }
  reply.content_type = "video/mp4";
  reply.headers.emplace_back("Cache-Control", "private, max-age=86400");
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (const auto* part = std::get_if<ClipPart>(&range)) {
    reply.status = 206;
    reply.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", part->first, part->last, size));
    reply.body = clip->substr(part->first, part->last - part->first + 1);
    return;
  }
  reply.status = 200;
  reply.body = std::move(*clip);
}

}  // namespace tamlix::phone
