/*
 * Picks a wording by looking for each variant's fixed words in the recent texts. Both sides are
 * lower-cased, so letter case does not hide a repeat, and the same seed and recent texts give the
 * same choice.
 */
#include "core/lines.hpp"

#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace tamlix::core {
namespace {

std::size_t alnum_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();)
    if (is_unicode_alnum(next_utf8_char(s, i))) ++n;
  return n;
}

// The variant's fixed words around its placeholders, lower-cased; pieces too
// short to tell wordings apart (under 4 letters or digits) are left out.
std::vector<std::string> literal_pieces(std::string_view variant) {
  std::vector<std::string_view> raw;
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = variant.find('{', pos);
    if (open == std::string_view::npos) {
      raw.push_back(variant.substr(pos));
      break;
    }
    raw.push_back(variant.substr(pos, open - pos));
    std::size_t close = variant.find('}', open);
    // Text after an unclosed brace is dropped, while the pieces before it still count. "Hello
    // {name}, welcome back" gives "hello" and ", welcome back".
    if (close == std::string_view::npos) break;
    pos = close + 1;
  }
  std::vector<std::string> kept;
  for (auto piece : raw) {
    std::string lowered = lower_text(trim_text(piece));
    if (alnum_count(lowered) >= 4) kept.push_back(std::move(lowered));
  }
  return kept;
}

}  // namespace

std::string pick_phrase_variant(std::span<const std::string> variants, std::uint64_t seed,
                                std::span<const std::string> recent) {
  if (variants.empty()) return {};
  std::size_t start = static_cast<std::size_t>(seed % variants.size());
  std::vector<std::string> recent_lower;
  for (const auto& r : recent) recent_lower.push_back(lower_text(r));
  for (std::size_t k = 0; k < variants.size(); ++k) {
    // With 3 variants and seed 7 the order tried is 1, 2, 0.
    const std::string& variant = variants[(start + k) % variants.size()];
    auto pieces = literal_pieces(variant);
    // A variant without pieces cannot be recognised in a recent text, so it counts as unused;
    // without this test its empty list would match everything.
    if (pieces.empty() || recent_lower.empty()) return variant;
    bool used = false;
    for (const auto& r : recent_lower) {
      bool all = true;
      for (const auto& p : pieces)
        if (r.find(p) == std::string::npos) {
          all = false;
          break;
        }
      if (all) {
        used = true;
        break;
      }
    }
    if (!used) return variant;
  }
  return variants[start];
}

}  // namespace tamlix::core
