/*
 * Works out which program file stands for a brain and which environment variables Codex may take a
 * key from. A configured path is tried first, then the folders of PATH, then the brains' install
 * folders; the list for the kit goes through that same lookup and then narrows it. The Codex half
 * is separate: it loads the settings text and picks variable names out of it line by line. Nothing
 * is cached here, so each call looks at the environment and the disk again.
 */
#include "guards/brain_cli.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/brain_path.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

// The result is a view into the caller's text, which must outlive it. Trimming again after the
// quotes removes blanks that stood inside them.
std::string_view trim_quotes(std::string_view s) {
  s = core::trim_text(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return core::trim_text(s);
}

// The error_code overload keeps a folder that cannot be read from throwing: it counts as no file.
// Links are followed, so a link to a program passes.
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
  // A configured value that is relative or names no regular file is passed over without a word,
  // and the search below decides.
  if (auto it = binaries.find(std::string(key)); it != binaries.end()) {
    const std::string_view configured = trim_quotes(it->second);
    if (configured.starts_with('/') && regular_file(fs::path(configured))) return fs::path(configured);
  }

  std::vector<fs::path> folders;
  const char* path_var = std::getenv("PATH");
  std::string_view rest = path_var ? path_var : "";
  // "/a::b:/c" gives /a and /c: the empty entry and "b" fail the test for a leading slash.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = trim_quotes(rest.substr(0, colon));
    // Only absolute entries: a relative one would find a program in whatever
    // folder this process happens to work in.
    if (entry.starts_with('/')) folders.emplace_back(entry);
    // Without this break, npos + 1 would wrap to 0 and the last entry would be read forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // Then the folders the brains install into, which a desktop start's PATH lacks.
  for (fs::path& folder : core::brain_bin_dirs(home)) folders.push_back(std::move(folder));
  // Folder order decides between several copies. For Gemini, agy in the last folder still beats
  // gemini in the first, as this loop finishes before the other name is tried.
  for (const fs::path& folder : folders)
    if (regular_file(folder / program)) return folder / program;
  // Where Antigravity's agy is not installed, Gemini runs on Google's Gemini CLI.
  if (kind == core::Brain::gemini)
    for (const fs::path& folder : folders)
      if (regular_file(folder / "gemini")) return folder / "gemini";
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> kit_brain_programs(const fs::path& home,
                                                                    const std::map<std::string, std::string>& binaries) {
  constexpr core::Brain engines[] = {core::Brain::viviro, core::Brain::codex, core::Brain::gemini};
  std::vector<std::pair<std::string, std::string>> out;
  // The index pairs each engine with its variable name, so both arrays must keep the same order.
  for (std::size_t i = 0; i < std::size(engines); ++i) {
    auto program = find_brain_cli(engines[i], home, binaries);
    // The kit's Gemini runs speak agy's protocol; Google's Gemini CLI is
    // her turns' alone.
    if (program && engines[i] == core::Brain::gemini && program->filename() != "agy") program.reset();
    out.emplace_back(std::string(KIT_BRAIN_VARIABLES[i]), program ? program->string() : std::string());
  }
  return out;
}

std::string codex_settings_text(const fs::path& home) {
  const char* set_home = std::getenv("CODEX_HOME");
  // An empty or relative CODEX_HOME counts as unset.
  const fs::path config = (set_home && set_home[0] == '/' ? fs::path(set_home) : home / ".codex") / "config.toml";
  return core::read_file_head(config, 1024 * 1024).value_or("");
}

std::vector<std::string> codex_key_variables(const fs::path& home) {
  std::vector<std::string> names = {"OPENAI_API_KEY", "CODEX_API_KEY", "OPENAI_BASE_URL"};
  const std::string text = codex_settings_text(home);
  for (std::string_view line : core::split_lines(text)) {
    line = core::trim_text(line);
    // This matches text rather than parsing TOML, so a longer key such as env_key_instructions
    // gets through too; a sentence as its value then fails the character check on its blanks.
    if (!line.starts_with("env_key")) continue;
    const std::size_t open = line.find('"');
    // For `env_key = "MY_KEY"` open is 10 and close 17, so 6 characters are taken from 11. A
    // missing first quote carries npos on, so one test covers both quotes.
    const std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close == std::string_view::npos) continue;
    const std::string_view name = line.substr(open + 1, close - open - 1);
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z');
        }))
      names.emplace_back(name);
  }
  return names;
}

}  // namespace tamlix::guards
