#pragma once
// Her face on the phone: the looping clips of the window (face/<state>.mp4)
// from the embedded assets, whole or by byte range.
#include <string_view>

#include "core/byte_range.hpp"
#include "phone/link.hpp"

namespace tamlix::phone {

// The clip's part a Range header asks for, read as every whole file of the link is.
using core::ClipPart;
using core::ClipRange;
using core::clip_range;
using core::OutsideClip;
using core::WholeClip;

// GET face/<state>.mp4 (the path below the link's prefix).
void serve_face_video(PhoneReply& reply, const Headers& headers, std::string_view path);

}  // namespace tamlix::phone
