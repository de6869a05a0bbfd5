#include "runs/run_activity.hpp"

#include "core/text.hpp"

namespace tamlix::runs {

std::optional<std::string> page_answer_gist(const std::optional<std::string>& answer) {
  if (!answer) return std::nullopt;
  std::string_view line = *answer;
  if (auto feed = line.find('\n'); feed != std::string_view::npos) line = line.substr(0, feed);
  if (auto now = line.find(". The page is now"); now != std::string_view::npos) line = line.substr(0, now);
  line = core::trim_text(line);
  while (line.ends_with('.')) line.remove_suffix(1);
  return std::string(line);
}

std::optional<std::string> clicked_only(const std::optional<std::string>& gist) {
  if (gist && gist->size() > 6 && gist->starts_with("Clicked")) return gist;
  return std::nullopt;
}

std::optional<std::string> trimmed_end(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The end of the trimmed text is where the trailing white space begins.
  const std::string_view trimmed = core::trim_text(*text);
  if (trimmed.empty()) return std::string();
  const std::size_t end = static_cast<std::size_t>(trimmed.data() - text->data()) + trimmed.size();
  return text->substr(0, end);
}

PlainStep plain_step_owned(std::string_view icon, std::string&& words) {
  std::string taken = std::move(words);
  return make_plain_step(icon, taken);
}

PlainStep plain_step_copied(std::string_view icon, std::string_view words) { return make_plain_step(icon, words); }

}  // namespace tamlix::runs
