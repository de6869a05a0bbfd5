#include "runs/plain_step.hpp"

#include "core/text.hpp"

namespace tamlix::runs {
namespace {

constexpr std::size_t kMaxWords = 48;

}  // namespace

PlainStep plain_step_copied(std::string_view icon, std::string_view words) {
  std::string_view trimmed = core::trim_text(words);
  std::size_t count = 0;
  std::size_t cut = trimmed.size();  // the byte after the 47th character
  for (std::size_t i = 0; i < trimmed.size();) {
    core::next_utf8_char(trimmed, i);
    if (++count == kMaxWords - 1) cut = i;
  }
  if (count <= kMaxWords) return PlainStep{std::string(trimmed), std::string(icon)};
  return PlainStep{std::string(trimmed.substr(0, cut)) + "…", std::string(icon)};
}

PlainStep plain_step(std::string_view kind, std::string_view name, std::string_view detail) {
  if (kind == "note") return plain_step_copied("note", detail.empty() ? name : detail);
  return plain_step_copied(kind, name);
}

}  // namespace tamlix::runs
