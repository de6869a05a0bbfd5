#include "guards/brain_cli.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/brain_path.hpp"
#include "core/text.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

std::string_view trim_quotes(std::string_view s) {
  s = core::trim_text(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return core::trim_text(s);
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> find_brain_cli(core::Brain kind, const fs::path& home,
                                       const std::map<std::string, std::string>& binaries) {
  std::string_view key, program;
  switch (kind) {
    case core::Brain::viviro: key = "viviro", program = "viviro"; break;
    case core::Brain::codex: key = "codex", program = "codex"; break;
    case core::Brain::gemini: key = "gemini", program = "agy"; break;
    default: return std::nullopt;
  }
  if (auto it = binaries.find(std::string(key)); it != binaries.end()) {
    const std::string_view configured = trim_quotes(it->second);
    if (configured.starts_with('/') && regular_file(fs::path(configured))) return fs::path(configured);
  }

  std::vector<fs::path> folders;
  const char* path_var = std::getenv("PATH");
  std::string_view rest = path_var ? path_var : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = trim_quotes(rest.substr(0, colon));
    // Only absolute entries: a relative one would find a program in whatever
    // folder this process happens to work in.
    if (entry.starts_with('/')) folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // Then the folders the brains install into, which a desktop start's PATH lacks.
  for (fs::path& folder : core::brain_bin_dirs(home)) folders.push_back(std::move(folder));
  for (const fs::path& folder : folders)
    if (regular_file(folder / program)) return folder / program;
  // Where Antigravity's agy is not installed, Gemini runs on Google's Gemini CLI.
  if (kind == core::Brain::gemini)
    for (const fs::path& folder : folders)
      if (regular_file(folder / "gemini")) return folder / "gemini";
  return std::nullopt;
}

}  // namespace tamlix::guards
