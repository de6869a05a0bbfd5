#include "projects/project_lookup.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/text.hpp"

namespace tamlix::projects {

namespace {

constexpr std::array<std::string_view, 12> kSecretNameWords = {
    "secret", "credential", "password", "passwd",  "private",  "token",
    "apikey", "api_key",    "id_rsa",   "keychain", "keystore", "service-account"};

constexpr std::array<std::string_view, 43> kReadableExtensions = {
    "rs",  "swift", "py",  "js",  "mjs",  "cjs", "ts",   "tsx",   "jsx",    "json",   "md",
    "html", "css",  "scss", "sh", "zsh",  "bash", "toml", "yml",  "yaml",   "gd",     "cs",
    "c",   "h",     "cpp", "hpp", "m",    "mm",  "sql",  "txt",   "rb",     "go",     "java",
    "kt",  "astro", "svelte", "vue", "lua", "cfg", "ini", "conf", "gdshader", "shader"};

constexpr std::array<std::string_view, 20> kSecretMarkers = {
    "api_key",      "apikey",         "api-key",      "secret",     "password",      "passwd",    "private key",
    "begin rsa",    "begin openssh",  "begin ec",     "begin pgp",  "bearer ",       "authorization:",
    "access_token", "auth_token",     "client_id",    "token",      "_key",          "webhook",   "whsec_"};

// Published prefixes of vendor credentials: an AI provider's secret key,
// GitHub personal and OAuth tokens, Slack bot and user tokens, AWS access
// key ids and Google API keys.
constexpr std::array<std::string_view, 7> kVendorPrefixes = {"sk-", "ghp_", "gho_", "xoxb-", "xoxp-", "akia", "aiza"};

using core::ascii_lower;

bool contains_any(std::string_view text, auto const& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool sensitive_file_names(std::string_view file_name) {
  const std::string name = core::lower_text(file_name);
  if (name.starts_with('.') || name.ends_with(".min.js") || name.ends_with(".map")) return false;
  for (std::string_view lock : {"package-lock.json", "pnpm-lock.yaml", "yarn.lock", "cargo.lock", "composer.lock"})
    if (name == lock) return false;
  if (contains_any(name, kSecretNameWords)) return false;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    return std::find(kReadableExtensions.begin(), kReadableExtensions.end(), ext) != kReadableExtensions.end();
  }
  for (std::string_view plain : {"makefile", "dockerfile", "justfile", "readme", "license"})
    if (name == plain) return true;
  return false;
}

bool secret_patterns(std::string_view text) {
  const std::string lower = core::lower_text(text);
  if (contains_any(lower, kSecretMarkers)) return true;
  for (std::size_t at = lower.find("://"); at != std::string::npos; at = lower.find("://", at + 3)) {
    const std::size_t host_end = lower.find('/', at + 3);
    const std::string_view host =
        std::string_view(lower).substr(at + 3, host_end == std::string::npos ? std::string::npos : host_end - at - 3);
    if (host.find('@') != std::string_view::npos) return true;
  }
  for (std::size_t i = 0; i < text.size();) {
    if (!token_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool digit = false, letter = false;
    while (end < text.size() && token_char(text[end])) {
      const char c = text[end];
      if (c >= '0' && c <= '9') digit = true;
      else if (c != '_' && c != '-') letter = true;
      ++end;
    }
    const std::string_view token = text.substr(i, end - i);
    if (token.size() >= 20) {
      const std::string low = ascii_lower(token);
      for (std::string_view prefix : kVendorPrefixes)
        if (low.starts_with(prefix)) return true;
    }
    if (token.size() >= 32 && digit && letter) return true;
    i = end;
  }
  return false;
}

}  // namespace tamlix::projects
