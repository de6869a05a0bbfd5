/*
 * Sorts git's error text into advice by looking for known phrases in a lower-cased copy.
 * git_error_text tries its tests from top to bottom and the first match wins, so the order of the
 * blocks is part of the result. Text that matches nothing falls through to the command's name and
 * the last useful line of the output. Nothing here runs git or keeps state.
 */
#include "collab/git_failures.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"

namespace tamlix::collab {
namespace {

constexpr std::string_view kGithubHost = "github.com";
constexpr std::string_view kGhCliHost = "cli.github.com";
constexpr std::size_t kLineChars = 240;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool has_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return has(text, p); });
}

// The last line that says something: blank lines and git's "hint:" lines are
// skipped, and the line is cut to 240 characters.
std::string last_meaningful_line(std::string_view err) {
  // Splits first and searches from the end afterwards. For "fatal: no\r\nhint: try\n" the lines
  // are "fatal: no", "hint: try" and an empty one; going backwards the empty line and the hint are
  // passed over and "fatal: no" is returned.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= err.size()) {
    const std::size_t nl = err.find('\n', start);
    std::string_view line = err.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // The carriage return is dropped only where a line feed followed it, as part of a CRLF ending.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view trimmed = core::trim_text(*it);
    // The hint test looks at the untrimmed line, so it applies to "hint:" in the first column.
    if (trimmed.empty() || it->starts_with("hint:")) continue;
    return core::first_chars(trimmed, kLineChars);
  }
  return "failed";
}

}  // namespace

// Lower-cases the text itself, so callers may pass git's output as it came. Phrases added to the
// list must be in lower case or they can't match.
bool is_auth_failure(std::string_view stderr_text) {
  const std::string low = core::ascii_lower(stderr_text);
  return has_any(low, {"could not read username", "could not read password", "unable to get password",
                       "unable to get username", "authentication failed", "terminal prompts disabled",
                       "permission denied (publickey)", "returned error: 403", "returned error: 401",
                       "host key verification failed"});
}

std::string git_error_text(const std::vector<std::string>& args, std::string_view stderr_text) {
  const std::string low = core::ascii_lower(stderr_text);
  const bool github = has(low, kGithubHost);
  // A sign-in failure is tested first, since its text may also contain phrases the later tests
  // look for. "publickey" leads to the GitHub advice even when the host isn't named.
  if (is_auth_failure(low)) {
    if (github || has(low, "publickey"))
      return fmt::format("GitHub didn't let this computer in: install the GitHub CLI ({}), run `gh auth login` once as "
                         "the account the hub's owner added, then try again",
                         kGhCliHost);
    return "the hub asked for a sign-in this computer doesn't have: sign in to it with git once (or use a shared "
           "folder), then try again";
  }
  // A bare "not found" is too common to mean a missing repository, so it counts only when
  // github.com appears in the same text.
  if (has(low, "repository not found") || (has(low, "not found") && github))
    return fmt::format("GitHub says no such repo for this sign-in: check the address, that `gh auth login` is the "
                       "account the hub's owner added as a collaborator, and that the invitation was accepted on {}",
                       kGithubHost);
  if (has_any(low, {"exceeds github's file size limit", "gh001"}))
    return "GitHub refused a file over 100 MB that is already in this project's history as plain git (from before "
           "Git LFS carried big files): make it smaller or keep it out, then try again";
  // Quota wording varies, so "lfs" and "quota" anywhere in the text are enough together, besides
  // the fixed phrases.
  if (has_any(low, {"over its data quota", "lfs budget", "data packs", "exceeded its lfs"}) ||
      (has(low, "lfs") && has(low, "quota")))
    return fmt::format("the hub's Git LFS allowance is used up (files over 50 MB travel through Git LFS, and GitHub's "
                       "free plan carries a set amount a month): big files can't be sent or got until the hub's owner "
                       "adds more on {} (Settings → Billing) or the month turns over. Everything else still works",
                       kGithubHost);
  if (has(low, "size exceeds") && has(low, "lfs"))
    return "GitHub's Git LFS refused a file that big (its free plan takes files up to 2 GB): make it smaller or keep "
           "it out, then try again";
  if ((has(low, "git-lfs") && has_any(low, {"not found", "no such file"})) || has(low, "'lfs' is not a git command"))
    return "this project's big files travel through Git LFS, which this computer doesn't have and Tamlix couldn't "
           "fetch: check the internet connection, then try again";
  // Names just the first argument: {"fetch", "--quiet"} with "fatal: bad object" gives "git fetch:
  // fatal: bad object".
  return fmt::format("git {}: {}", args.empty() ? std::string() : args.front(), last_meaningful_line(stderr_text));
}

// Chooses by the address alone: github.com anywhere in it, then a web address, then everything
// else as ssh. An empty address therefore gets the ssh key advice.
std::string sign_in_hint(std::string_view hub_address) {
  const std::string low = core::ascii_lower(hub_address);
  if (has(low, kGithubHost))
    return fmt::format("This computer isn't signed in to GitHub, so the others' latest work isn't shown. To sign in: "
                       "install the GitHub CLI ({}), run gh auth login once as the account the hub's owner added, then "
                       "press Refresh.",
                       kGhCliHost);
  if (low.size() >= 4 && low.starts_with("http"))
    return "This computer isn't signed in to the hub, so the others' latest work isn't shown. Sign in to it with git "
           "once (or ask the hub's owner for a shared folder instead), then press Refresh.";
  return "This computer has no key the hub accepts, so the others' latest work isn't shown. Add this computer's ssh "
         "key to the hub (or ask its owner for a shared folder instead), then press Refresh.";
}

// Zero takes the plural: "0 files".
std::string file_count_words(std::uint64_t n) { return n == 1 ? "1 file" : fmt::format("{} files", n); }

}  // namespace tamlix::collab
