/*
 * Runs git for the collaboration code and builds the hub's transport on top of it. git_command is
 * the one place where a child's settings, credentials, ssh command and author are put together;
 * run_git, git_output and run_git_with_env differ in how they run it and report the result. Pushes
 * go through push_to_hub, which sends Git LFS objects ahead of a branch and tells a lost race from
 * a real failure. Two answers are remembered for the whole process, each behind its own lock:
 * whether gh is signed in, and whether a hub speaks LFS. Slow questions are asked outside those
 * locks.
 */
#include "collab/git_runner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "account/account_file.hpp"
#include "brain_setup/git_lfs.hpp"
#include "collab/git_failures.hpp"
#include "core/git.hpp"
#include "collab/ignore_files.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kGithubAddress = "https://github.com";
// Applies to a "no" only, so a sign-in made while the program runs is noticed within 30 s. A "yes"
// is kept for the life of the process.
constexpr std::chrono::seconds kSignedOutHolds{30};

// The error_code form makes a path that can't be examined count as absent instead of throwing.
bool exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Asks gh for its token with prompting switched off. Both a successful exit and some output are
// needed; a timeout or a gh that can't start counts as signed out.
bool gh_signed_in(const fs::path& gh) {
  core::Command command;
  command.program = gh.string();
  command.args = {"auth", "token", "--hostname", "github.com"};
  command.env_set = {{"GH_PROMPT_DISABLED", "1"}};
  auto run = core::run_script_with_timeout(command, "gh", 15);
  // The token itself is dropped with the output.
  return run && run->success && !core::trim_text(run->stdout).empty();
}

// A variable set to nothing yields an empty string, not nullopt, so git_command treats an empty
// GIT_SSH_COMMAND as the person's choice.
std::optional<std::string> env_value(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

// PATH with `first` in front once; empty when an entry can't be joined.
std::string path_with_first(const fs::path& first) {
  // With `first` as /opt/lfs/bin, a PATH of /usr/bin:/opt/lfs/bin becomes /opt/lfs/bin:/usr/bin.
  // The order of the other entries is kept.
  const auto inherited = env_value("PATH");
  if (!inherited) return first.string();
  std::string out = first.string();
  std::size_t start = 0;
  const std::string& all = *inherited;
  while (start <= all.size()) {
    const std::size_t colon = all.find(':', start);
    const std::string entry = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::error_code ec;
    // Comparing the text isn't enough: equivalent also recognises the same folder reached through
    // a link or another spelling.
    const bool same = entry == first.string() || (!entry.empty() && fs::equivalent(entry, first, ec));
    if (!same) out += ":" + entry;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (first.string().find(':') != std::string::npos) return {};
  return out;
}

// Commands that reach the hub, and so may start ssh.
bool talks_to_hub(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  return core::one_of(args.front(), {"fetch", "push", "clone", "ls-remote", "lfs", "pull"});
}

// The ssh command the person chose in his own git settings (never a
// repository's, which an agent may have written).
std::optional<std::string> own_ssh_command() {
  // `git config --get` fails when the setting is absent, so an unset value and a failed run both
  // end as nullopt and the caller uses its default.
  core::Command c;
  c.program = git_binary();
  c.args = {"config", "--get", "core.sshCommand"};
  c.folder = "/";  // outside every repository: his own and the system's settings only
  auto run = core::run_script_with_timeout(c, "git", SHORT_GIT_SECS);
  if (!run || !run->success) return std::nullopt;
  std::string own(core::trim_text(run->stdout));
  if (own.empty()) return std::nullopt;
  return own;
}

#ifdef TAMLIX_COLLAB_TEST_SEAMS
// Held whenever the hook is read or replaced; the hook itself is called without it.
std::mutex& before_push_lock() {
  static std::mutex lock;
  return lock;
}
BeforePush& before_push_hook() {
  static BeforePush hook;
  return hook;
}
#endif

// Empty when the remote isn't configured, which callers must test before they judge the address.
std::string hub_url(const GitContext& ctx) {
  return git_output(ctx, {"remote", "get-url", std::string(HUB_REMOTE)}).value_or("");
}

}  // namespace

// ---- The programs ----

std::string git_binary() {
  // PATH decides which git runs only when none of these three places has one.
  for (const char* p : {"/opt/homebrew/bin/git", "/usr/local/bin/git", "/usr/bin/git"})
    if (exists(p)) return p;
  return "git";
}

std::optional<fs::path> find_gh() {
  for (const char* p : {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"})
    if (exists(p)) return fs::path(p);
  return std::nullopt;
}

// Builds the `-c` settings that let gh answer for github.com, or nothing when gh isn't installed.
// The state, lock, test and clock come from outside, so the timing can be exercised without a real
// gh.
std::vector<std::string> gh_credential_args_with(GhCredentialState& state, std::mutex& lock,
                                                 const std::optional<fs::path>& gh,
                                                 const std::function<bool(const fs::path&)>& signed_in,
                                                 std::chrono::steady_clock::time_point now) {
  if (!gh) return {};
  std::optional<bool> known;
  {
    std::lock_guard held(lock);
    // A kept "yes" has no age limit; a "no" tested 29 s ago still holds, and one tested 30 s ago
    // is asked again.
    if (state.tested_at && state.signed_in) known = true;
    else if (state.tested_at && now - *state.tested_at < kSignedOutHolds) known = false;
  }
  if (!known) {
    // Starting gh may take seconds, so the lock is free meanwhile. Two threads may then both ask,
    // and the later answer stays.
    known = signed_in(*gh);
    std::lock_guard held(lock);
    state.tested_at = now;
    state.signed_in = *known;
  }
  const std::string key = fmt::format("credential.{}.helper", kGithubAddress);
  std::vector<std::string> args;
  // An empty helper value clears the helpers configured before it, leaving gh alone to answer.
  // When gh isn't signed in the others are kept and gh is just added after them.
  if (*known) args = {"-c", key + "="};
  args.push_back("-c");
  args.push_back(fmt::format("{}=!'{}' auth git-credential", key, gh->string()));
  return args;
}

std::vector<std::string> gh_credential_args() {
  static GhCredentialState state;
  static std::mutex lock;
  return gh_credential_args_with(state, lock, find_gh(), gh_signed_in, std::chrono::steady_clock::now());
}

// ---- Running git ----

core::Command git_command(const GitContext& ctx, const std::optional<Quiet>& quiet,
                          const std::vector<std::string>& args) {
  // Order matters in the arguments: git accepts `-c` settings only before the subcommand, so
  // `args` must go in last. The quiet settings come first, and a later `-c` for the same
  // single-valued key overrides an earlier one.
  core::Command c;
  c.program = git_binary();
  if (quiet) {
    c.args = quiet->args;
    c.env_set = quiet->env;
  }
  const auto gh = gh_credential_args();
  c.args.insert(c.args.end(), gh.begin(), gh.end());
  if (const auto lfs = brain_setup::find_git_lfs()) {
    // The filter settings below call git-lfs by its bare name, so the folder it was found in has
    // to lead PATH.
    c.env_set.emplace_back("PATH", path_with_first(lfs->parent_path()));
    for (const char* setting : {"filter.lfs.clean=git-lfs clean -- %f", "filter.lfs.smudge=git-lfs smudge -- %f",
                                "filter.lfs.process=git-lfs filter-process", "filter.lfs.required=true"}) {
      c.args.push_back("-c");
      c.args.push_back(setting);
    }
  }
  // Without this git prints non-ASCII names quoted with octal escapes, and they wouldn't match the
  // real paths.
  c.args.insert(c.args.end(), {"-c", "core.quotepath=false"});
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.folder = ctx.folder;
  c.new_session = true;
  // A folder may hold a repository someone else prepared (an agent works in
  // project folders): nothing its settings name runs here.
  core::fence_git(c, ctx.folder);
  c.env_set.emplace_back("SSH_ASKPASS_REQUIRE", "never");
  // GIT_SSH_COMMAND outranks core.sshCommand, so the person's own setting has to be copied into it
  // or it would be lost. With no setting, BatchMode makes ssh fail at once instead of waiting for
  // a passphrase. Variables the person has exported are left in charge.
  if (talks_to_hub(args) && !env_value("GIT_SSH_COMMAND") && !env_value("GIT_SSH")) {
    const auto own = own_ssh_command();
    c.env_set.emplace_back("GIT_SSH_COMMAND", own ? *own : "ssh -o BatchMode=yes");
  }
  if (ctx.identity) {
    // git refuses to commit with an empty name, so the e-mail stands in.
    const std::string name = ctx.identity->name.empty() ? ctx.identity->email : ctx.identity->name;
    c.env_set.insert(c.env_set.end(), {{"GIT_AUTHOR_NAME", name},
                                       {"GIT_COMMITTER_NAME", name},
                                       {"GIT_AUTHOR_EMAIL", ctx.identity->email},
                                       {"GIT_COMMITTER_EMAIL", ctx.identity->email}});
  }
  return c;
}

namespace {

// `args` serves the failure sentence only, as `c` already holds what is run. Just the end of the
// output is trimmed: the first line of a status may begin with a space that carries meaning, as in
// " M a.txt".
Result<std::string> run_prepared(const core::Command& c, const std::vector<std::string>& args,
                                 std::uint64_t limit_secs) {
  auto run = TAMLIX_TRY(core::run_script_with_timeout(c, "git", limit_secs));
  if (!run.success) return fail(git_error_text(args, run.stderr));
  return std::string(core::trim_text_end(run.stdout));
}

}  // namespace

Result<std::string> run_git(const GitContext& ctx, const std::vector<std::string>& args, std::uint64_t limit_secs) {
  return run_prepared(git_command(ctx, std::nullopt, args), args, limit_secs);
}

// Failure and empty output both become nullopt. Where empty is a valid answer that must differ
// from failure, run_git is the one to call.
std::optional<std::string> git_output(const GitContext& ctx, const std::vector<std::string>& args) {
  auto out = run_git(ctx, args, SHORT_GIT_SECS);
  if (!out || out->empty()) return std::nullopt;
  return std::move(*out);
}

// Trims both ends, which suits the object ids its callers read.
Result<std::string> run_git_with_env(const GitContext& ctx, const std::vector<std::string>& args,
                                     const std::pair<std::string, std::string>& extra_env) {
  core::Command c = git_command(ctx, std::nullopt, args);
  c.env_set.push_back(extra_env);
  const std::string out = TAMLIX_TRY(run_prepared(c, args, SHORT_GIT_SECS));
  return std::string(core::trim_text(out));
}

// Empty on a detached HEAD, where symbolic-ref fails. A new branch without commits still gives its
// name.
std::string current_branch(const GitContext& ctx) {
  return git_output(ctx, {"symbolic-ref", "--quiet", "--short", "HEAD"}).value_or("");
}

// The doubled braces are fmt's escape: "main" becomes "main^{commit}". That suffix follows a tag
// to its commit and fails for an object that leads to none.
std::optional<std::string> rev_parse_commit(const GitContext& ctx, std::string_view name) {
  return git_output(ctx, {"rev-parse", "--verify", "--quiet", fmt::format("{}^{{commit}}", name)});
}

// Tells an address from a folder path. "git@host:team/p.git" passes, having an "@" and no slash
// before its first colon; "./a/b@c:d" doesn't, because a slash comes before the colon.
bool is_git_address(std::string_view text) {
  const std::string lower = core::ascii_lower(text);
  if (lower.starts_with("https://") || lower.starts_with("ssh://") || lower.starts_with("git://")) return true;
  if (text.starts_with('/')) return false;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view before = text.substr(0, colon);
  return before.find('@') != std::string_view::npos && before.find('/') == std::string_view::npos;
}

// Goes from cheap to costly: the network question in hub_answers_lfs is reached only when the rest
// holds.
bool hub_uses_lfs(const GitContext& ctx) {
  const std::string url = hub_url(ctx);
  return !url.empty() && is_git_address(url) && brain_setup::find_git_lfs().has_value() && hub_answers_lfs(url);
}

std::string lfs_endpoint(std::string_view address) {
  const std::string lower = core::ascii_lower(address);
  std::string scheme = "https";
  std::string host;
  std::string path;
  auto split_host_path = [&](std::string_view rest, bool keep_port) {
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // An ssh port means nothing to the https address and is cut. A bracketed IPv6 host has colons
    // of its own, so it is left whole.
    if (!keep_port && !authority.starts_with('['))
      if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos)
        authority = authority.substr(0, colon);
    host = std::string(authority);
    path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  };
  if (lower.starts_with("https://") || lower.starts_with("http://")) {
    scheme = lower.starts_with("http://") ? "http" : "https";
    // Skips the scheme and "://": 5 + 3 = 8 characters for https, 7 for http.
    split_host_path(address.substr(scheme.size() + 3), true);
  } else if (lower.starts_with("git://")) {
    split_host_path(address.substr(6), true);
  } else if (lower.starts_with("ssh://")) {
    split_host_path(address.substr(6), false);
  } else {
    // user@host:path
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view before = address.substr(0, colon);
    if (const std::size_t at = before.rfind('@'); at != std::string_view::npos) before.remove_prefix(at + 1);
    host = std::string(before);
    // An absolute path as in "host:/srv/p" would start with two slashes; the loop leaves one.
    path = "/" + std::string(address.substr(colon + 1));
    while (path.starts_with("//")) path.erase(0, 1);
  }
  // lfs_server_answers takes the empty result as "no" without going to the network.
  if (host.empty()) return {};
  while (path.ends_with('/')) path.pop_back();
  if (!core::ascii_lower(path).ends_with(".git")) path += ".git";
  return fmt::format("{}://{}{}/info/lfs", scheme, host, path);
}

// Posts an upload request that names no objects, so nothing is stored. An LFS content type or an
// LFS-Authenticate header is proof even on a refusal such as 401; otherwise a 200 with an
// "objects" array is needed.
bool lfs_server_answers(std::string_view endpoint) {
  if (endpoint.empty()) return false;
  core::CurlCall call;
  call.address = fmt::format("{}/objects/batch", endpoint);
  call.method = "POST";
  call.limits = {"--connect-timeout", "10", "--max-time", "20", "--max-filesize", "1048576"};
  // No credentials go with it, so a plain-http hub may be asked too.
  call.proto = core::ascii_lower(endpoint).starts_with("http://") ? "=http" : "=https";
  call.headers = {"Accept: application/vnd.git-lfs+json", "Content-Type: application/vnd.git-lfs+json"};
  call.raw_body = R"({"operation":"upload","transfers":["basic"],"objects":[]})";
  call.dump_header = "-";
  const auto answer = core::curl_call(call);
  if (!answer || !*answer) return false;
  // The header block comes first on standard output, then the body.
  const std::string& out = (*answer)->body;
  const std::size_t end = out.find("\r\n\r\n");
  // Header names are searched for with the line feed before them, so they match only at the start
  // of a line. The status line comes first, which means every header has one.
  const std::string head = core::ascii_lower(std::string_view(out).substr(0, end));
  if (head.find("\ncontent-type: application/vnd.git-lfs+json") != std::string::npos ||
      head.find("\nlfs-authenticate:") != std::string::npos)
    return true;
  // A web page can answer 200 as well, so the body must parse as JSON of the expected shape.
  if ((*answer)->status != 200 || end == std::string::npos) return false;
  const auto body = core::json::parse_text(std::string_view(out).substr(end + 4));
  return body && body->is_object() && body->contains("objects") && (*body)["objects"].is_array();
}

namespace {

constexpr auto kLfsAnswerHolds = std::chrono::minutes(10);

// Keyed by endpoint, so spellings of one hub that lead to the same LFS address share an answer.
// `lock` guards `known`.
struct LfsAnswers {
  std::mutex lock;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, bool>, std::less<>> known;
};
LfsAnswers& lfs_answers() {
  static LfsAnswers answers;
  return answers;
}

}  // namespace

// Never goes to the network. nullopt means not asked yet, or asked 10 minutes ago or more; GitHub
// is answered at once.
std::optional<bool> remembered_lfs_answer(std::string_view address) {
  if (is_github_address(address)) return true;
  LfsAnswers& answers = lfs_answers();
  std::lock_guard held(answers.lock);
  const auto it = answers.known.find(lfs_endpoint(address));
  if (it == answers.known.end() || std::chrono::steady_clock::now() - it->second.first >= kLfsAnswerHolds)
    return std::nullopt;
  return it->second.second;
}

bool hub_answers_lfs(std::string_view address) {
  if (const auto known = remembered_lfs_answer(address)) return *known;
  // Asked outside the lock: the hub may take its time.
  const std::string endpoint = lfs_endpoint(address);
  // Two threads may ask the same hub at once; the later answer replaces the earlier, and no caller
  // waits on another's request.
  const bool answers = lfs_server_answers(endpoint);
  LfsAnswers& all = lfs_answers();
  std::lock_guard held(all.lock);
  all.known[endpoint] = {std::chrono::steady_clock::now(), answers};
  return answers;
}

// A folder hub gets the default facts, with no install and no question asked. A failed install
// returns its reason before the hub is asked.
LfsFacts lfs_facts(std::string_view hub_address) {
  LfsFacts facts;
  if (!is_git_address(hub_address)) return facts;
  if (auto lfs = brain_setup::install_git_lfs(); !lfs) {
    facts.lfs_error = lfs.error();
    return facts;
  }
  facts.use_lfs = hub_answers_lfs(hub_address);
  return facts;
}

// A failed status gives an empty list, just like a folder without changes. `-uall` names each file
// in a new folder instead of the folder alone, and `-z` keeps unusual names unquoted.
std::vector<std::string> status_paths(const GitContext& ctx) {
  std::vector<std::string> paths;
  const std::string out = run_git(ctx, {"status", "--porcelain=v1", "-z", "-uall"}, SHORT_GIT_SECS).value_or("");
  std::string_view rest = out;
  bool skip_next = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // "R  new.txt" followed by "old.txt" yields new.txt alone: the R sets skip_next, and the next
    // round clears it while passing over old.txt.
    if (std::exchange(skip_next, false)) continue;
    // Two status letters, a space and at least one character of path make four.
    if (entry.size() < 4) continue;
    paths.emplace_back(entry.substr(3));
    // A rename or copy names its old path in the next entry.
    skip_next = entry[0] == 'R' || entry[0] == 'C';
  }
  return paths;
}

// ---- The hub's transport ----

Result<void> fetch_hub(const GitContext& ctx, const std::optional<Quiet>& quiet) {
  // The "+" lets a rewritten hub branch replace its copy here, and `--prune` drops copies of
  // branches the hub no longer has.
  const std::vector<std::string> args = {"fetch", "--quiet", "--prune", std::string(HUB_REMOTE),
                                         fmt::format("+refs/heads/*:refs/remotes/{}/*", HUB_REMOTE)};
  TAMLIX_TRY(run_prepared(git_command(ctx, quiet, args), args, LONG_GIT_SECS));
  // Fetched separately because git fails a whole fetch when one named ref is missing, and a hub
  // may have no claims yet. A failure here leaves the earlier copy in place.
  fetch_hub_claims(ctx);
  return {};
}

void fetch_hub_claims(const GitContext& ctx) {
  (void)run_git(ctx, {"fetch", "--quiet", std::string(HUB_REMOTE), fmt::format("+{}:{}", CLAIMS_REF, HUB_CLAIMS_REF)},
                CLAIMS_GIT_SECS);
}

// Must finish before the branch is pushed, or others could get commits whose pointers lead to
// files the hub doesn't have. Does nothing when the hub doesn't use LFS.
Result<void> lfs_push(const GitContext& ctx, std::string_view source) {
  if (!hub_uses_lfs(ctx)) return {};
  core::Command c = git_command(ctx, std::nullopt, {"lfs", "push", std::string(HUB_REMOTE), std::string(source)});
  auto run = TAMLIX_TRY(core::run_script_with_timeout(c, "git", LONG_GIT_SECS));
  if (!run.success) return fail(git_error_text({"lfs"}, run.stderr));
  return {};
}

#ifdef TAMLIX_COLLAB_TEST_SEAMS
void set_before_push(BeforePush hook) {
  std::lock_guard held(before_push_lock());
  before_push_hook() = std::move(hook);
}
#endif

// Refused means the destination moved or was held by another push, so the caller may fetch and try
// again; an error is a failure of another kind. With a `lease` the push may replace history, but
// only while the destination is still at that commit. An empty lease string requires that the
// destination doesn't exist.
Result<PushOutcome> push_to_hub(const GitContext& ctx, std::string_view source, std::string_view destination,
                                const std::optional<std::string>& lease) {
  // An empty source deletes the destination: nothing to send through Git LFS.
  if (!source.empty() && destination.starts_with("refs/heads/")) TAMLIX_TRY(lfs_push(ctx, source));
  std::vector<std::string> args = {"push", "--quiet", "--porcelain"};
  if (lease) args.push_back(fmt::format("--force-with-lease={}:{}", destination, *lease));
  // git does not hand its -c settings to the receiving side of a folder hub,
  // which runs on this computer: its hooks are switched off there by name.
  const std::string url = hub_url(ctx);
  if (!url.empty() && !is_git_address(url))
    args.push_back(fmt::format("--receive-pack={} -c core.hooksPath=/dev/null receive-pack", git_binary()));
  args.insert(args.end(), {std::string(HUB_REMOTE), fmt::format("{}:{}", source, destination)});
#ifdef TAMLIX_COLLAB_TEST_SEAMS
  BeforePush hook;
  {
    // Copied under the lock and called after it is released, so a hook may itself push or set
    // another hook.
    std::lock_guard held(before_push_lock());
    hook = before_push_hook();
  }
  if (hook) hook(ctx, source, destination);
#endif
  auto run = TAMLIX_TRY(core::run_script_with_timeout(git_command(ctx, std::nullopt, args), "git", LONG_GIT_SECS));
  if (run.success) return PushOutcome::Pushed;
  // With `--porcelain` the status of each ref goes to standard output while other messages go to
  // standard error, so both are searched.
  const std::string said = fmt::format("{}\n{}", run.stdout, run.stderr);
  for (std::string_view refused : {"[rejected]", "non-fast-forward", "fetch first", "stale info", "cannot lock ref"})
    if (said.find(refused) != std::string::npos) return PushOutcome::Refused;
  return fail(git_error_text({"push"}, run.stderr));
}

// ---- Objects without a working copy ----

Result<std::string> hash_blob(const GitContext& ctx, std::string_view bytes) {
  // Through standard input: no temporary file whose name two calls could share.
  core::Command c = git_command(ctx, std::nullopt, {"hash-object", "-w", "--no-filters", "--stdin"});
  // `--no-filters` stores these exact bytes, untouched by line ending or LFS rules.
  c.input = std::string(bytes);
  return run_prepared(c, {"hash-object"}, SHORT_GIT_SECS);
}

// Builds a commit that differs from `parent` in one file, leaving the working folder, the person's
// index and all refs alone. Returns the commit's id; until a caller pushes it or points a ref at
// it, nothing leads to it.
Result<std::string> commit_one_file(const GitContext& ctx, const std::optional<std::string>& parent,
                                    std::string_view path, std::string_view bytes, const std::string& message) {
  const std::string blob = TAMLIX_TRY(hash_blob(ctx, bytes));
  const std::string git_dir = TAMLIX_TRY(run_git(ctx, {"rev-parse", "--absolute-git-dir"}, SHORT_GIT_SECS));
  // The random part keeps calls that run at the same time from sharing an index.
  const fs::path index = fs::path(git_dir) / fmt::format("tamlix-index-{}", TAMLIX_TRY(core::random_hex(12)));
  std::error_code ec;
  fs::remove(index, ec);
  const std::pair<std::string, std::string> env{"GIT_INDEX_FILE", index.string()};
  // Wrapped in a lambda so that a TAMLIX_TRY failing inside leaves only the lambda, and the
  // temporary index is still removed below.
  auto made = [&]() -> Result<std::string> {
    if (parent) TAMLIX_TRY(run_git_with_env(ctx, {"read-tree", *parent}, env));
    else TAMLIX_TRY(run_git_with_env(ctx, {"read-tree", "--empty"}, env));
    // `--cacheinfo` enters the blob by id, so no file on disk is needed, and `--add` permits a
    // path the parent doesn't have. 100644 is an ordinary file.
    TAMLIX_TRY(run_git_with_env(ctx, {"update-index", "--add", "--cacheinfo", fmt::format("100644,{},{}", blob, path)},
                                env));
    const std::string tree = TAMLIX_TRY(run_git_with_env(ctx, {"write-tree"}, env));
    std::vector<std::string> args = {"commit-tree", tree, "-m", message};
    // Without a parent this becomes a root commit.
    if (parent) args.insert(args.end(), {"-p", *parent});
    return run_git_with_env(ctx, args, env);
  }();
  fs::remove(index, ec);
  return made;
}

// ---- Git LFS ----

void ensure_git_lfs_local(const GitContext& ctx) {
  (void)run_git(ctx, {"lfs", "install", "--local", "--skip-repo"}, SHORT_GIT_SECS);
}

// Returns the paths whose size is above BIG_FILE_BYTES and which git's attributes don't send
// through LFS. A file of exactly that size isn't big.
std::vector<std::string> big_files_without_lfs(const GitContext& ctx, const fs::path& project,
                                               const std::vector<std::string>& paths) {
  std::vector<std::string> big;
  for (const std::string& p : paths) {
    struct stat st {};
    // lstat looks at a link itself, not its target, so links are passed over, as are deleted
    // files.
    if (::lstat((project / p).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > BIG_FILE_BYTES)
      big.push_back(p);
  }
  if (big.empty()) return big;
  std::vector<std::string> args = {"check-attr", "-z", "filter", "--"};
  args.insert(args.end(), big.begin(), big.end());
  // If the attributes can't be read, every big file is reported as not carried.
  const std::string out = git_output(ctx, args).value_or("");
  std::vector<std::string> carried;
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\0', start);
    fields.push_back(std::string_view(out).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Each answer is three fields: "a.bin", "filter", "lfs" marks a.bin as carried. The bound passes
  // over an incomplete group at the end.
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3)
    if (fields[i + 2] == "lfs") carried.emplace_back(fields[i]);
  std::erase_if(big, [&](const std::string& p) { return std::ranges::find(carried, p) != carried.end(); });
  return big;
}

// ---- Names and the person ----

std::optional<std::string> safe_ref_name(std::string_view name) {
  // An unsuitable name is refused, never repaired, so a result is the input unchanged.
  if (name.empty() || name.size() > 120) return std::nullopt;
  for (char c : name)
    if (!(core::is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '/')) return std::nullopt;
  // A leading dash would be read by git as an option.
  if (name.front() == '-' || name.front() == '/' || name.front() == '.') return std::nullopt;
  if (name.back() == '/' || name.back() == '.') return std::nullopt;
  // git reads ".." as a range and rejects ref names ending in ".lock".
  if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos || name.ends_with(".lock"))
    return std::nullopt;
  return std::string(name);
}

std::optional<Me> collab_identity(const fs::path& data_folder, const std::optional<fs::path>& project) {
  // The signed-in account is who the person is to the others.
  if (const auto account = account::read_account_record(data_folder); account && account->signed_in()) {
    // An account e-mail without "@" isn't used; git's own settings are tried next.
    if (account->email.find('@') != std::string::npos)
      return Me{core::ascii_lower(core::trim_text(account->email)), std::string(core::trim_text(account->name))};
  }
  std::error_code ec;
  fs::path outside = fs::temp_directory_path(ec);
  if (ec) outside = "/tmp";
  // Without a project, git runs in the temporary folder, where the person's general settings
  // answer.
  const GitContext ctx{project ? *project : outside, std::nullopt};
  const std::string email = core::ascii_lower(git_output(ctx, {"config", "user.email"}).value_or(""));
  if (email.find('@') == std::string::npos) return std::nullopt;
  return Me{email, git_output(ctx, {"config", "user.name"}).value_or("")};
}

Result<Me> account_sign_in_needed(const std::optional<Me>& me) {
  if (me && me->email.find('@') != std::string::npos) return *me;
  return fail(std::string(SIGN_IN_FIRST));
}

// Attempt 3 has a spread of 450, so a random 1000 gives 50 + 1000 % 450 = 150 ms. The spread stops
// growing at 2000, so no pause exceeds 2049 ms.
std::chrono::milliseconds retry_pause_length(unsigned attempt, std::uint16_t random) {
  const unsigned spread = std::min(150u * attempt, 2000u);
  return std::chrono::milliseconds(50 + (spread == 0 ? 0 : random % spread));
}

// The first attempt doesn't wait. If no random bytes can be had, the pause is a flat 50 ms;
// otherwise the random part keeps two computers from retrying in step.
void retry_pause(unsigned attempt) {
  if (attempt == 0) return;
  std::uint16_t random = 0;
  if (auto bytes = core::random_bytes(2); bytes && bytes->size() == 2)
    random = static_cast<std::uint16_t>((static_cast<unsigned char>((*bytes)[0]) << 8) |
                                        static_cast<unsigned char>((*bytes)[1]));
  std::this_thread::sleep_for(retry_pause_length(attempt, random));
}

}  // namespace tamlix::collab
