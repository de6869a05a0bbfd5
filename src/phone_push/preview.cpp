/*
 * Turns a reply into the short text of a notification. Card blocks are first replaced by their
 * summaries, then the text is split at newlines, its lines are filtered and stripped, and those
 * kept are joined into one. Clipping comes last, so the limit counts only characters that are
 * shown.
 */
#include "phone_push/preview.hpp"

#include "cards/chat_cards.hpp"
#include "core/text.hpp"

namespace tamlix::phone_push {

std::string clip_then_ellipsis(std::string_view text, std::size_t n) {
  if (core::char_count(text) <= n) return std::string(text);
  return core::first_chars(text, n) + "…";
}

std::optional<std::string> push_preview_line(std::string_view line) {
  line = core::trim_text(line);
  // Only the leading run goes, so "**Done** now" becomes "Done** now" here and loses its other
  // stars once push_preview_text has joined the lines.
  while (!line.empty() && (line.front() == '#' || line.front() == '>' || line.front() == '-' || line.front() == '*'))
    line.remove_prefix(1);
  line = core::trim_text(line);
  if (line.empty() || line.starts_with("```") || line.starts_with("~~~") || line.starts_with("<dovrin-"))
    return std::nullopt;
  return std::string(line);
}

std::string push_preview_text(std::string_view reply) {
  const std::string plain = cards::find_card_fences(
      reply, [](std::string_view type, std::string_view body) { return cards::card_block_summary(type, body); });
  std::string out;
  std::string_view rest = plain;
  while (true) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto kept = push_preview_line(line)) out += (out.empty() ? "" : " ") + *kept;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  out = core::replace_all(std::move(out), "**", "");
  return core::replace_all(std::move(out), "`", "");
}

std::string push_body_text(std::string_view reply) {
  return clip_then_ellipsis(push_preview_text(reply), APNS_PREVIEW_CHARS);
}

}  // namespace tamlix::phone_push
