#include "collab/ignore_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "collab/git_runner.hpp"
#include "collab/sections.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kIgnore =
    "# Written by Tamlix when this project was shared: build output and caches stay off the hub.\n"
    ".DS_Store\nThumbs.db\nnode_modules/\ntarget/\ndist/\n__pycache__/\n"
    "# Unreal (and the IDE files it makes on each computer)\n"
    "Binaries/\nDerivedDataCache/\nIntermediate/\nSaved/\n.vs/\n*.sln\n*.xcworkspace/\n*.VC.db\n*.suo\n.vscode/\n.idea/\n"
    "# Unity\n/[Ll]ibrary/\n/[Tt]emp/\n/[Oo]bj/\n/[Bb]uild/\n/[Bb]uilds/\n/[Ll]ogs/\n/[Uu]ser[Ss]ettings/\n"
    "# Secrets\n.env\n.env.*\n*.pem\n*.key\n*.p8\n*.p12\n";
constexpr std::string_view kAttributes =
    "# Written by Tamlix when this project was shared: engine assets are binary, never merged line by line.\n"
    "*.uasset binary\n*.umap binary\n*.uexp binary\n*.ubulk binary\n*.upk binary\n*.unity binary\n*.prefab binary\n"
    "*.asset binary\n*.fbx binary\n*.obj binary\n*.blend binary\n*.png binary\n*.jpg binary\n*.tga binary\n"
    "*.psd binary\n*.exr binary\n*.hdr binary\n*.wav binary\n*.ogg binary\n*.mp3 binary\n*.mp4 binary\n";
constexpr std::string_view kLfsHeader = "# Big files (over 50 MB) travel through Git LFS. Written by Tamlix.\n";
constexpr std::string_view kTemplateDefs = "Config/TemplateDefs.ini";
constexpr std::string_view kTemplateDefsAside = "Saved/TemplateDefs.ini.from-template";

// "/" and the path with git's wildcard characters escaped: that one file.
std::string ignore_pattern(std::string_view path) {
  std::string pattern = "/";
  for (char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::string lfs_pattern(std::string_view name) {
  const std::string pattern = ignore_pattern(name);
  if (pattern.find_first_of("\t \"#") == std::string::npos) return pattern;
  std::string quoted = "\"";
  for (char c : pattern) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

bool looks_like_private_key(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[64] = {};
  in.read(head, sizeof head);
  const std::string_view start(head, static_cast<std::size_t>(in.gcount()));
  return start.starts_with("-----BEGIN ") && start.find("PRIVATE KEY-----") != std::string_view::npos;
}

}  // namespace

std::string gitignore_text(bool unreal) {
  if (!unreal) return std::string(kIgnore);
  std::string out;
  bool skipping = false;
  for (std::string_view line : core::text_lines(kIgnore)) {
    if (line.starts_with("# Unity")) {
      skipping = true;
      continue;
    }
    if (skipping && !line.starts_with('#')) continue;
    skipping = false;
    out.append(line).push_back('\n');
  }
  return out;
}

std::string gitattributes_text() { return std::string(kAttributes); }

std::optional<std::string> unreal_ignore_additions(std::string_view existing) {
  std::vector<std::string_view> missing;
  const auto lines = core::text_lines(existing);
  for (std::string_view entry : {"Binaries/", "Intermediate/", "DerivedDataCache/", "Saved/"}) {
    const std::string_view bare = entry.substr(0, entry.size() - 1);
    const bool named = std::any_of(lines.begin(), lines.end(), [&](std::string_view line) {
      line = core::trim_text(line);
      return line == entry || line == bare || (line.starts_with('/') && (line.substr(1) == entry || line.substr(1) == bare));
    });
    if (!named) missing.push_back(entry);
  }
  if (missing.empty()) return std::nullopt;
  std::string text(existing);
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += "# Added by Tamlix when this project was shared: Unreal builds these on each computer.\n";
  for (std::string_view entry : missing) text.append(entry).push_back('\n');
  return text;
}

std::vector<BigFile> files_over_size(const fs::path& project, const std::vector<std::string>& paths, std::uint64_t limit) {
  std::vector<BigFile> big;
  for (const std::string& p : paths) {
    struct stat st {};
    if (::lstat((project / p).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<std::uint64_t>(st.st_size) > limit) big.push_back({p, static_cast<std::uint64_t>(st.st_size)});
  }
  return big;
}

Result<std::vector<std::string>> write_lfs_attributes(const fs::path& project, const std::vector<std::string>& paths) {
  std::map<std::string, std::vector<std::string>> by_folder;
  for (const std::string& p : paths) {
    const auto clean = clean_section_path(p);
    if (!clean) continue;
    const std::size_t slash = clean->rfind('/');
    if (slash == std::string::npos) by_folder[""].push_back(*clean);
    else by_folder[clean->substr(0, slash)].push_back(clean->substr(slash + 1));
  }
  std::vector<std::string> written;
  for (const auto& [folder, names] : by_folder) {
    const std::string relative = folder.empty() ? ".gitattributes" : folder + "/.gitattributes";
    // Read and written from the project folder with no link followed on the
    // way: an agent's link there would have the old text read, and the new
    // written, somewhere else.
    const core::FileBelow file = core::below(project) / relative;
    if (auto st = core::look_below(file); !st || (*st && S_ISLNK((*st)->st_mode)))
      return fail(fmt::format("{} is a link: Tamlix won't write through it", relative));
    std::string text = core::read_text_or_error(file).value_or("");
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    if (text.find("# Big files (over 50 MB)") == std::string::npos) text += kLfsHeader;
    for (const std::string& name : names) text += lfs_pattern(name) + " filter=lfs diff=lfs merge=lfs -text\n";
    if (auto done = core::write_file_atomic(file, text, 0644); !done)
      return fail(fmt::format("couldn't write {}: {}", relative, done.error()));
    written.push_back(relative);
  }
  return written;
}

bool is_github_address(std::string_view hub) {
  const std::string lower = core::ascii_lower(hub);
  return lower.starts_with("https://github.com/") || lower.starts_with("git@github.com:") ||
         lower.starts_with("ssh://git@github.com/");
}

std::uint64_t github_limit(bool use_lfs) { return use_lfs ? 2'147'483'648ull : 104'857'600ull; }

std::string big_file_words(const std::vector<BigFile>& files, bool use_lfs, const std::optional<std::string>& lfs_error) {
  std::vector<std::string> named;
  for (std::size_t i = 0; i < files.size() && i < 5; ++i)
    named.push_back(fmt::format("{} ({:.0f} MB)", files[i].path, std::round(static_cast<double>(files[i].size) / 1048576.0)));
  const std::string names = fmt::format("{}", fmt::join(named, ", "));
  const std::string_view verb = files.size() == 1 ? "is bigger" : "are bigger";
  if (use_lfs)
    return fmt::format("GitHub's Git LFS takes no file over 2 GB, and {} {}: make it smaller (a lower texture size, a "
                       "shorter sound), or keep it out of the project, then try again",
                       names, verb);
  const std::string why =
      lfs_error ? fmt::format(" (Git LFS, which carries bigger files, couldn't be set up on this computer: {})", *lfs_error)
                : std::string();
  return fmt::format("GitHub takes no file over 100 MB in plain git{}, and {} {}: make it smaller (a lower texture "
                     "size, a shorter sound), or keep it out of the project, then try again",
                     why, names, verb);
}

Result<bool> move_template_defs_aside(const fs::path& project) {
  std::error_code ec;
  if (!fs::is_regular_file(project / kTemplateDefs, ec) || fs::exists(project / kTemplateDefsAside, ec)) return false;
  fs::create_directories(project / "Saved", ec);
  if (!ec) fs::rename(project / kTemplateDefs, project / kTemplateDefsAside, ec);
  if (ec) return fail(fmt::format("couldn't move {} aside: {}", kTemplateDefs, ec.message()));
  return true;
}

void put_template_defs_back(const fs::path& project) {
  std::error_code ec;
  fs::rename(project / kTemplateDefsAside, project / kTemplateDefs, ec);
}

std::vector<std::string> secret_files(const fs::path& project, const std::vector<std::string>& paths) {
  std::vector<std::string> secrets;
  for (const std::string& p : paths) {
    const std::string name = core::ascii_lower(fs::path(p).filename().string());
    const bool by_name = name == ".env" || name.ends_with(".pem") || name.ends_with(".key") || name.ends_with(".p8") ||
                         name.ends_with(".p12") || name == "id_rsa" || name == "id_dsa" || name == "id_ecdsa" ||
                         name == "id_ed25519";
    std::error_code ec;
    if (by_name || (fs::is_regular_file(fs::symlink_status(project / p, ec)) && looks_like_private_key(project / p)))
      secrets.push_back(p);
  }
  return secrets;
}

Result<std::vector<std::string>> add_all_but_secrets(const GitContext& ctx, const std::vector<std::string>& changed) {
  const std::vector<std::string> secrets = secret_files(ctx.folder, changed);
  std::vector<std::string> args = {"add", "-A", "--", "."};
  std::string exclude;
  for (const std::string& s : secrets) {
    // git carries it already: its change is left unstaged. A new one is
    // ignored from now on (naming an ignored path would make add fail).
    if (git_output(ctx, {"ls-files", "--", s})) args.push_back(fmt::format(":(exclude,literal){}", s));
    else exclude += ignore_pattern(s) + "\n";
  }
  if (!exclude.empty())
    if (auto git_dir = run_git(ctx, {"rev-parse", "--absolute-git-dir"}, SHORT_GIT_SECS)) {
      const fs::path file = fs::path(*git_dir) / "info/exclude";
      std::string text = core::read_text_or_error(file).value_or("");
      if (!text.empty() && !text.ends_with('\n')) text += '\n';
      std::error_code ec;
      fs::create_directories(file.parent_path(), ec);
      (void)core::write_file_atomic(file, text + "# Kept on this computer by Tamlix: secrets never go to the hub.\n" + exclude, 0644);
    }
  TAMLIX_TRY(run_git(ctx, args, LONG_GIT_SECS));
  return secrets;
}

}  // namespace tamlix::collab
