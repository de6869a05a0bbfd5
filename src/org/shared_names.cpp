/*
 * Decides which text may name an agent and which may be given to git as a clone source, looking at
 * the strings alone. is_clonable_source and clone_source_text strip the same Windows prefix first,
 * so the text that was checked is the text git gets, apart from the home folder. Neither calls
 * normalize_git_source: a bare "github.com/o/r" is refused unless it was normalized before.
 */
#include "org/shared_names.hpp"

#include "core/text.hpp"

namespace tamlix::org {
namespace {

constexpr std::string_view kGithubHost = "github.com";

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Decoding whole characters matters here, because UTF-8 continuation bytes also fall in 0x80
    // to 0x9F and would look like controls.
    char32_t c = core::next_utf8_char(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::string without_verbatim_prefix(std::string_view text) {
  std::string_view t = core::trim_text(text);
  // The UNC form is tested first because the shorter prefix matches it too: "\\?\UNC\srv\x"
  // becomes "\\srv\x", and "\\?\C:\x" becomes "C:\x".
  if (t.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(t.substr(8));
  if (t.starts_with("\\\\?\\")) return std::string(t.substr(4));
  return std::string(t);
}

bool is_local_path(std::string_view t) {
  if (t.starts_with('/') || t.starts_with("~/") || t.starts_with("~\\")) return true;
  if (t.size() >= 3 && ascii_letter(t[0]) && t[1] == ':' && (t[2] == '/' || t[2] == '\\')) return true;
  // Asking for a letter or digit after the two backslashes keeps device paths such as "\\.\" from
  // counting as local.
  return t.size() >= 3 && t.starts_with("\\\\") && (ascii_letter(t[2]) || core::is_ascii_digit(t[2]));
}

}  // namespace

bool is_agent_name(std::string_view text) {
  if (text.empty() || text.size() > 40 || text.front() == '-') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || core::is_ascii_digit(c) || c == '-')) return false;
  return true;
}

std::string normalize_git_source(std::string_view text) {
  std::string_view t = core::trim_text(text);
  std::string_view rest;
  const std::string bare = std::string(kGithubHost) + "/";
  const std::string www = "www." + bare;
  if (t.starts_with(bare)) rest = t.substr(bare.size());
  else if (t.starts_with(www)) rest = t.substr(www.size());
  else return std::string(t);
  std::string_view kept = rest;
  while (kept.ends_with('/')) kept.remove_suffix(1);
  std::size_t slashes = 0;
  for (char c : kept) slashes += c == '/';
  if (slashes == 1 && kept.find("::") == std::string_view::npos && kept.find(' ') == std::string_view::npos)
    return "https://" + std::string(kGithubHost) + "/" + std::string(kept);
  return std::string(t);
}

bool is_clonable_source(std::string_view text) {
  const std::string t = without_verbatim_prefix(text);
  if (t.empty() || t.starts_with('-') || t.find("::") != std::string::npos) return false;
  if (has_control_char(t)) return false;
  const bool local = is_local_path(t);
  if (t.find(' ') != std::string::npos && !local) return false;
  if (local || t.starts_with("file://") || t.starts_with("https://") || t.starts_with("ssh://")) return true;
  return t.find('@') != std::string::npos && t.find(':') != std::string::npos &&
         t.find("://") == std::string::npos;
}

std::string clone_source_text(std::string_view source, const std::filesystem::path& home) {
  std::string t = without_verbatim_prefix(source);
  if (t.starts_with("~/") || t.starts_with("~\\")) return (home / t.substr(2)).string();
  return t;
}

}  // namespace tamlix::org

namespace tamlix::org {

std::string shorten_text(std::string_view text, std::size_t n) {
  const std::string_view head = core::first_chars_view(text, n);
  // The head is a prefix of the text, so equal byte lengths mean nothing was cut.
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + " \u2026";
}

}  // namespace tamlix::org
