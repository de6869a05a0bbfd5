#include "brains/refused_writes.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "brains/local_tools.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace tamlix::brains {

namespace fs = std::filesystem;

namespace {

// Folders of the system itself: a refusal there is not about the owner's work.
constexpr std::array<std::string_view, 7> system_folders = {"/bin",  "/sbin",    "/usr",    "/dev",
                                                            "/etc", "/System", "/private"};

constexpr std::string_view word_breaks = "\"&'();`|";

// The command's words: cut at white space and at quotes, "&", "(", ")", ";",
// "`" and "|"; nothing unquoted.
std::vector<std::string_view> command_words(std::string_view command) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i < command.size();) {
    const std::size_t at = i;
    const char32_t c = core::next_utf8_char(command, i);
    if (core::is_unicode_space(c) || (c < 0x80 && word_breaks.find(static_cast<char>(c)) != std::string_view::npos)) {
      if (at > start) words.push_back(command.substr(start, at - start));
      start = i;
    }
  }
  if (command.size() > start) words.push_back(command.substr(start));
  return words;
}

bool is_system_path(const fs::path& path) {
  return std::ranges::any_of(system_folders, [&](std::string_view f) { return core::is_within(path, fs::path(f)); });
}

std::string_view trim_ends(std::string_view text, std::string_view chars) {
  const std::size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string_view last_word(std::string_view text) {
  std::string_view last;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (core::is_unicode_space(core::next_utf8_char(text, i))) {
      if (at > start) last = text.substr(start, at - start);
      start = i;
    }
  }
  if (text.size() > start) last = text.substr(start);
  return last;
}

// The text without trailing white space, then trailing colons, then white space again.
std::string_view head_before(std::string_view head) {
  auto drop_space = [](std::string_view t) {
    const std::string_view trimmed = core::trim_text(t);
    return trimmed.empty() ? trimmed : t.substr(0, static_cast<std::size_t>(trimmed.data() - t.data()) + trimmed.size());
  };
  head = drop_space(head);
  while (head.ends_with(':')) head.remove_suffix(1);
  return drop_space(head);
}

std::optional<std::string> place_relative(std::string_view word, const std::vector<fs::path>& roots) {
  std::string_view rel = trim_ends(word, "\"',:`");
  if (rel.find('/') == std::string_view::npos) return std::nullopt;
  if (rel.starts_with('/') || rel.starts_with('~') || rel.find("..") != std::string_view::npos) return std::nullopt;
  if (rel.starts_with("./")) rel.remove_prefix(2);
  for (const fs::path& root : roots) {
    const fs::path joined = root / rel;
    if (is_dir_path(joined.parent_path())) return core::lossy_utf8(joined.string());
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> command_path_roots(std::string_view command) {
  std::vector<fs::path> roots;
  for (std::string_view word : command_words(command)) {
    if (!word.starts_with('/') || word.size() < 2) continue;
    fs::path p(word);
    for (int n = 0; n < 5; ++n) {
      if (!p.has_relative_path()) break;
      if (!is_system_path(p)) roots.push_back(p);
      fs::path parent = p.parent_path();
      // "/a/b/" names the folder b: its parent is /a.
      if (!p.has_filename()) parent = parent.parent_path();
      p = std::move(parent);
    }
  }
  return roots;
}

std::vector<std::string> refused_system_paths(std::string_view output, std::string_view command) {
  const std::vector<fs::path> roots = command_path_roots(command);
  std::vector<std::string> found;
  for (std::string_view line : text_lines(output)) {
    std::size_t at = line.find("Operation not permitted");
    if (at == std::string_view::npos) at = line.find("Read-only file system");
    if (at == std::string_view::npos) continue;
    const std::string_view head = last_word(head_before(line.substr(0, at)));
    const std::string_view from = line.substr(at);
    const std::size_t colon = from.find(": ");
    const std::string_view tail = colon == std::string_view::npos ? std::string_view{} : core::trim_text(from.substr(colon + 2));
    for (std::string_view word : {head, tail}) {
      auto placed = place_relative(word, roots);
      if (placed && std::ranges::find(found, *placed) == found.end()) found.push_back(std::move(*placed));
    }
  }
  return found;
}

}  // namespace tamlix::brains
