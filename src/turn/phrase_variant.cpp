/*
 * Chooses a wording by seed and passes over those already heard in recent lines. Each template is
 * cut into its fixed pieces, since the filled-in parts differ from line to line, and the pieces
 * are looked for in the lowered lines.
 */
#include "turn/phrase_variant.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tamlix::turn {

namespace {

std::size_t alnum_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();)
    if (core::is_unicode_alnum(core::next_utf8_char(text, i))) ++n;
  return n;
}

bool used_in(const std::vector<std::string>& pieces, const std::vector<std::string>& lowered_recent) {
  // All pieces must stand in the same line; pieces spread over several lines do not count as a
  // use.
  return std::any_of(lowered_recent.begin(), lowered_recent.end(), [&](const std::string& line) {
    return std::all_of(pieces.begin(), pieces.end(),
                       [&](const std::string& piece) { return line.find(piece) != std::string::npos; });
  });
}

}  // namespace

std::vector<std::string> template_pieces(std::string_view tmpl) {
  std::vector<std::string> pieces;
  auto keep = [&](std::string_view stretch) {
    const std::string lowered = core::lower_text(core::trim_text(stretch));
    if (alnum_count(lowered) >= 4) pieces.push_back(lowered);
  };
  std::size_t from = 0;
  // "Mail from {name} is back" gives "mail from" and "is back". When a template ends with "}",
  // from equals the size and the last stretch is empty, which keep drops.
  while (from <= tmpl.size()) {
    const std::size_t open = tmpl.find('{', from);
    if (open == std::string_view::npos) {
      keep(tmpl.substr(from));
      break;
    }
    keep(tmpl.substr(from, open - from));
    const std::size_t close = tmpl.find('}', open);
    // After an unclosed "{" the rest is not taken as fixed text.
    if (close == std::string_view::npos) break;
    from = close + 1;
  }
  return pieces;
}

std::string_view fill_phrase_variant(std::span<const std::string_view> templates, std::uint32_t seed,
                                     const std::vector<std::string>& recent) {
  if (templates.empty()) return {};
  const std::size_t first = seed % templates.size();
  if (recent.empty()) return templates[first];
  std::vector<std::string> lowered;
  lowered.reserve(recent.size());
  for (const auto& line : recent) lowered.push_back(core::lower_text(line));
  // With 3 templates and seed 7 the start is 7 % 3 = 1, and the order is 1, 2, 0.
  for (std::size_t step = 0; step < templates.size(); ++step) {
    const std::string_view candidate = templates[(first + step) % templates.size()];
    const auto pieces = template_pieces(candidate);
    // The empty check is needed because all_of over no pieces would call the template used.
    if (pieces.empty() || !used_in(pieces, lowered)) return candidate;
  }
  return templates[first];
}

}  // namespace tamlix::turn
