#pragma once
// Picking one wording out of several so that repeated notices do not sound the
// same: a stable start per seed, passing over wordings that stood in the
// assistant's recent lines.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::turn {

// The fixed pieces of a template: the stretches between "{…}" placeholders,
// trimmed and lower-cased, kept only with at least 4 letters or digits.
std::vector<std::string> template_pieces(std::string_view tmpl);

// Starts at seed % size and moves on (wrapping) past every template whose
// fixed pieces all stand in one recent line (lower-cased); a template without
// pieces, or no recent lines, takes the one at hand; all used: the first pick.
// `templates` must not be empty.
std::string_view fill_phrase_variant(std::span<const std::string_view> templates, std::uint32_t seed,
                                     const std::vector<std::string>& recent);

}  // namespace tamlix::turn
