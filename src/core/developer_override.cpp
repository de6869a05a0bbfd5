/*
 * Finds one key's value in the override text, scanning line by line and stopping at the first
 * usable match.
 */
#include "core/developer_override.hpp"

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::core {

std::filesystem::path glass_override_file() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The bare name is relative, so the file is then looked for in the working folder.
  if (ec) return "glass-material.txt";
  return program.parent_path() / "glass-material.txt";
}

std::optional<std::string> glass_override_value(std::string_view text, std::string_view key) {
  std::string wanted = ascii_lower(key);
  std::size_t start = 0;
  // Equality is allowed because text ending in a newline leaves start at its size: "a=1\n" gives
  // start 4, an empty last line, then the break.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim_text(line);
    if (auto eq = line.find('='); eq != std::string_view::npos) {
      auto k = trim_text(line.substr(0, eq));
      auto v = trim_text(line.substr(eq + 1));
      // An empty value does not end the search: "glow=" followed by "glow=2" gives "2".
      if (ascii_lower(k) == wanted && !v.empty()) return std::string(v);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> read_glass_override(std::string_view key) {
  auto text = read_file_or_empty(glass_override_file());
  if (!text) return std::nullopt;
  return glass_override_value(*text, key);
}

}  // namespace tamlix::core
