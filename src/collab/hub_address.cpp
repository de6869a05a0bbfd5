/*
 * Sorts the text typed for a hub into a git address or a folder, or refuses it with a sentence,
 * and writes folders back in the short ~ form. check_hub_address looks only at the text, so a
 * folder it accepts need not exist, and the order of its tests matters. collab_hub_suggestion does
 * look at the disk, and its result is text that check_hub_address can read back.
 */
#include "collab/hub_address.hpp"

#include <array>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;

Result<HubAddress> check_hub_address(std::string_view text, const std::filesystem::path& home) {
  const std::string_view t = core::trim_text(text);
  if (t.empty()) return fail("say where the hub goes: a shared folder, or a git address");
  bool control = false;
  for (std::size_t i = 0; i < t.size();) {
    // Whole characters are tested, not bytes: the second byte of "É" is 137 and would pass for a
    // control character.
    const char32_t c = core::next_utf8_char(t, i);
    if (c < 32 || (c >= 127 && c <= 159)) control = true;
  }
  if (t.size() > 1000 || control) return fail("that hub address can't be used");
  // git would read a leading dash as an option.
  if (t.starts_with('-')) return fail("a hub can't start with -");
  const std::string lower = core::ascii_lower(t);
  if (lower.starts_with("https://") || lower.starts_with("ssh://") || lower.starts_with("git://"))
    return HubAddress{HubGit{std::string(t)}};
  if (lower.starts_with("http://")) return fail("use https:// for a git address");
  if (lower.starts_with("file://") || t.find("::") != std::string_view::npos)
    return fail("that kind of git address isn't allowed: give the folder itself");
  if (t.starts_with('/')) return HubAddress{HubFolder{fs::path(t)}};
  if (t.starts_with("~/") || t.starts_with("~\\")) {
    fs::path folder = home;
    std::string part;
    // Both separators split and empty parts are dropped, so "~//a\b" becomes a/b below home, and
    // "~/" is home itself.
    for (char c : t.substr(2)) {
      if (c == '/' || c == '\\') {
        if (!part.empty()) folder /= part;
        part.clear();
      } else {
        part += c;
      }
    }
    if (!part.empty()) folder /= part;
    return HubAddress{HubFolder{folder}};
  }
  if (t.size() >= 3 && core::is_ascii_alpha(t[0]) && t[1] == ':' && (t[2] == '\\' || t[2] == '/'))
    return HubAddress{HubFolder{fs::path(t)}};
  if (t.starts_with("\\\\")) return HubAddress{HubFolder{fs::path(t)}};
  if (const std::size_t colon = t.find(':'); colon != std::string_view::npos) {
    const std::string_view before = t.substr(0, colon), after = t.substr(colon + 1);
    // "git@host:team/x" passes; "a/b@c:d" doesn't, for its slash before the colon.
    if (!before.empty() && before.find('@') != std::string_view::npos && before.find('/') == std::string_view::npos &&
        !after.empty())
      return HubAddress{HubGit{std::string(t)}};
  }
  return fail("give a full folder path (or ~/…), or a git address (https://…, ssh://…, git@host:path)");
}

std::string tilde_path(const fs::path& path, const fs::path& home) {
  if (home.empty()) return path.string();
  const auto rest = core::path_below(path, home);
  if (!rest || rest->empty()) return path.string();
  std::string out = "~";
  for (const fs::path& part : *rest)
    if (!part.empty()) out += "/" + part.string();
  return out;
}

std::string collab_hub_suggestion(const fs::path& home) {
  constexpr std::array<const char*, 4> kClouds = {"Library/Mobile Documents/com~apple~CloudDocs", "Dropbox",
                                                  "OneDrive", "Google Drive"};
  for (const char* cloud : kClouds) {
    std::error_code ec;
    // Only the cloud folder must exist, not "Tamlix Hubs" in it; the first match in list order
    // wins.
    if (!home.empty() && fs::is_directory(home / cloud, ec)) return tilde_path(home / cloud / "Tamlix Hubs", home);
  }
  return {};
}

}  // namespace tamlix::collab
