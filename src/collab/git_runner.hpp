#pragma once
// Every git command of the collaboration hub is built and run here, so all of
// them see the same program, credentials, Git LFS set-up, author and time
// limits, and every failure comes back as one sentence. Around the runner sit
// the small wrappers several acts share, and who the person is to the others.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/script_run.hpp"

namespace tamlix::collab {

// The hub's remote in every project folder, and the claims chain there and here.
inline constexpr std::string_view HUB_REMOTE = "tamlix-hub";
inline constexpr std::string_view CLAIMS_REF = "refs/tamlix/claims";
inline constexpr std::string_view HUB_CLAIMS_REF = "refs/tamlix/hub-claims";

// Time limits: work on this computer, talk with the hub, the claims fetch.
inline constexpr std::uint64_t SHORT_GIT_SECS = 60;
inline constexpr std::uint64_t LONG_GIT_SECS = 2700;
inline constexpr std::uint64_t CLAIMS_GIT_SECS = 180;

// "50 MB": bigger files travel through Git LFS on a hub at a git address.
inline constexpr std::uint64_t BIG_FILE_BYTES = 52'428'800;

inline constexpr std::string_view SIGN_IN_FIRST =
    "sign in to your Tamlix account first (Settings → Tamlix Account): it is who you are to the others";

// A person as the others see them: e-mail lower-case in its ASCII letters.
struct Me {
  std::string email;
  std::string name;
};
TAMLIX_RECORD(Me, (email, req), (name, req));

// Where and as whom git runs.
struct GitContext {
  std::filesystem::path folder;
  std::optional<Me> identity;
};

// What a quiet fetch adds: arguments right after the program, and
// variables set before the runner's own.
struct Quiet {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

enum class PushOutcome { Pushed, Refused };

// ---- The programs ----

// The first of the usual git programs that exists, else "git" from PATH.
std::string git_binary();
// The GitHub command-line tool, when one is installed in a usual place.
std::optional<std::filesystem::path> find_gh();

// The last sign-in test of gh: when it was made and what it found.
struct GhCredentialState {
  std::optional<std::chrono::steady_clock::time_point> tested_at;
  bool signed_in = false;
};
// The git options that hand GitHub's credentials to gh: four when gh is
// signed in, two when it is present but signed out, none without gh.
std::vector<std::string> gh_credential_args();
// The same over a given state, gh and sign-in test (which runs outside the
// lock); a signed-in answer holds for good, a signed-out one for 30 s.
std::vector<std::string> gh_credential_args_with(GhCredentialState& state, std::mutex& lock,
                                                 const std::optional<std::filesystem::path>& gh,
                                                 const std::function<bool(const std::filesystem::path&)>& signed_in,
                                                 std::chrono::steady_clock::time_point now);

// ---- Running git ----

// The prepared git child: the caller's arguments after gh's credentials, the
// Git LFS filters (with git-lfs's folder first in PATH) and plain paths. The
// environment is inherited (the person's ssh agent reaches ssh) without the
// variables that would point git at another repository; prompts are off, ssh
// runs in batch mode unless the person set their own ssh command, and the
// child leads a session of its own so nothing can ask on a terminal. Hooks
// and the fsmonitor command of the folder never run.
core::Command git_command(const GitContext& ctx, const std::optional<Quiet>& quiet,
                          const std::vector<std::string>& args);

// git's standard output with white space removed from its end, or a sentence.
Result<std::string> run_git(const GitContext& ctx, const std::vector<std::string>& args, std::uint64_t limit_secs);
// The same with 60 s: nothing when git fails or prints nothing.
std::optional<std::string> git_output(const GitContext& ctx, const std::vector<std::string>& args);
// 60 s with one extra variable; the output trimmed at both ends.
Result<std::string> run_git_with_env(const GitContext& ctx, const std::vector<std::string>& args,
                                     const std::pair<std::string, std::string>& extra_env);

// The folder's current branch; empty when HEAD is on no branch.
std::string current_branch(const GitContext& ctx);

// The commit a name resolves to.
std::optional<std::string> rev_parse_commit(const GitContext& ctx, std::string_view name);

// https://, ssh:// or git:// (any case), or the user@host:path form.
bool is_git_address(std::string_view text);
// The hub is a git address that answers Git LFS, and a git-lfs program is here.
bool hub_uses_lfs(const GitContext& ctx);

// Where git-lfs asks the hub at a git address for big files: https for ssh
// and git:// addresses, "<path>.git/info/lfs", without any user or password.
std::string lfs_endpoint(std::string_view address);
// Whether the endpoint answers a Git LFS batch request as a Git LFS server
// would (a batch reply, or its media type or sign-in header on a refusal).
// No credentials are sent: the answer only says the server speaks Git LFS.
bool lfs_server_answers(std::string_view endpoint);
// The same for a hub address, remembered for ten minutes; a hub on GitHub
// carries Git LFS on every repository and is not asked.
bool hub_answers_lfs(std::string_view address);
// The answer `hub_answers_lfs` holds for the address, without asking.
std::optional<bool> remembered_lfs_answer(std::string_view address);

// What a first share or a save knows of Git LFS for a hub address: big files
// travel through it only on a git address whose hub answers it, with a
// git-lfs here; `lfs_error` says why git-lfs is missing.
struct LfsFacts {
  bool use_lfs = false;
  std::optional<std::string> lfs_error;
};
LfsFacts lfs_facts(std::string_view hub_address);

// The working copy's changed and untracked paths, in git's order.
std::vector<std::string> status_paths(const GitContext& ctx);

// ---- The hub's transport ----

Result<void> fetch_hub(const GitContext& ctx, const std::optional<Quiet>& quiet = std::nullopt);
void fetch_hub_claims(const GitContext& ctx);
// Pushes `source` to `destination` on the hub without force; with a lease,
// the destination may be replaced only while the hub still has that commit.
// An empty source deletes the destination on the hub.
Result<PushOutcome> push_to_hub(const GitContext& ctx, std::string_view source, std::string_view destination,
                                const std::optional<std::string>& lease = std::nullopt);
Result<void> lfs_push(const GitContext& ctx, std::string_view source);

#ifdef TAMLIX_COLLAB_TEST_SEAMS
// Test build only: called before each push with the folder, the source and the
// destination, so a test can let another person push first.
using BeforePush = std::function<void(const GitContext& ctx, std::string_view source, std::string_view destination)>;
void set_before_push(BeforePush hook);
#endif

// ---- Objects without a working copy ----

// The blob id of `bytes`, stored in the repository.
Result<std::string> hash_blob(const GitContext& ctx, std::string_view bytes);
// A commit whose tree is the parent's (or an empty one) with one file
// replaced; the working copy, the index and every reference stay as they are.
Result<std::string> commit_one_file(const GitContext& ctx, const std::optional<std::string>& parent,
                                    std::string_view path, std::string_view bytes, const std::string& message);

// ---- Git LFS ----

void ensure_git_lfs_local(const GitContext& ctx);
// The paths (relative to `project`) of regular files over 50 MB that Git
// LFS does not carry yet, in the given order.
std::vector<std::string> big_files_without_lfs(const GitContext& ctx, const std::filesystem::path& project,
                                               const std::vector<std::string>& paths);

// ---- Names and the person ----

// The name when it is safe to hand to git as a branch or reference.
std::optional<std::string> safe_ref_name(std::string_view text);

// The signed-in account's e-mail and name, else git's user in the folder
// (the temporary folder without one); nothing without an e-mail.
std::optional<Me> collab_identity(const std::filesystem::path& data_folder,
                                  const std::optional<std::filesystem::path>& project);
// The identity, or the sentence asking to sign in.
Result<Me> account_sign_in_needed(const std::optional<Me>& me);

// Sleeps before retry `attempt` after the hub refused a push (0: no wait).
void retry_pause(unsigned attempt);
// How long that is: 50 ms and a random part below min(150 × attempt, 2000).
std::chrono::milliseconds retry_pause_length(unsigned attempt, std::uint16_t random);

}  // namespace tamlix::collab
