/*
 * Serves a short video for a named state from the files built into the program. The path is cut
 * down to the state, checked against a fixed list and looked up; the Range header then decides
 * between the whole clip, a part of it or a refusal.
 */
#include "phone/face.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/byte_range.hpp"
#include "core/text.hpp"
#include "frontend/asset_table.hpp"

namespace tamlix::phone {
namespace {

constexpr std::array<std::string_view, 7> kStates = {"idle", "listening", "thinking", "talking",
                                                     "smiling", "sad", "alert"};

}  // namespace

void serve_face_video(PhoneReply& reply, const Headers& headers, std::string_view path) {
  if (path.size() <= 8 || !path.starts_with("face/") || !path.ends_with(".mp4")) return not_found_reply(reply);
  // Takes off "face/" (5) and ".mp4" (4): "face/idle.mp4" has 13 characters, so 4 are left,
  // "idle". The length check above keeps the subtraction from wrapping, and "face/.mp4" gives an
  // empty state that the list refuses.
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
    // A 416 names the full size, so the player can ask again within it.
    reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return;
  }
  reply.content_type = "video/mp4";
  reply.headers.emplace_back("Cache-Control", "private, max-age=86400");
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (const auto* part = std::get_if<ClipPart>(&range)) {
    reply.status = 206;
    reply.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", part->first, part->last, size));
    // Both ends are inclusive, hence the + 1: first 0 and last 99 give 100 bytes.
    reply.body = clip->substr(part->first, part->last - part->first + 1);
    return;
  }
  reply.status = 200;
  reply.body = std::move(*clip);
}

}  // namespace tamlix::phone
