#pragma once
// Her reply as one plain line for the phone's notifications: card blocks as
// their summary lines, markup and code left out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::phone_push {

// The first n characters (Unicode scalar values), and "…" when there were more.
std::string clip_then_ellipsis(std::string_view text, std::size_t n);

// One line of a reply as the preview keeps it: trimmed, its leading run of
// '#', '>', '-' and '*' dropped, trimmed again; none for a line that is then
// empty or opens a code block or one of her own tags.
std::optional<std::string> push_preview_line(std::string_view line);

// The reply as one line: the kept lines joined by single spaces, with every
// "**" and backtick removed.
std::string push_preview_text(std::string_view reply);

// The preview clipped to 180 characters, for the web app's notification.
inline constexpr std::size_t WEB_PUSH_PREVIEW_CHARS = 180;
// ... and to 240 for the iPhone's alerts and lock screen.
inline constexpr std::size_t APNS_PREVIEW_CHARS = 240;
std::string push_body_text(std::string_view reply);

}  // namespace tamlix::phone_push
