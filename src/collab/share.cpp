/*
 * Suggests how a project folder splits into sections, turns such a folder into a shared project,
 * and recomputes the split for a project already shared. Suggestions start from a file listing,
 * taken from git, through a temporary repository, or by walking the disk, and project_sections
 * turns that listing into sections. The first share notes what it is about to change in an undo
 * record, then goes in order through repository, ignore rules, large files, checks, hub, plan,
 * commit and push. A failure in those steps goes through one lambda that undoes the folder's
 * changes and removes the hub made. The split reads main as the hub has it instead of the disk,
 * and is refused while a section is claimed.
 */
#include "collab/share.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "collab/acts.hpp"
#include "collab/claims.hpp"
#include "collab/git_failures.hpp"
#include "collab/hub_address.hpp"
#include "collab/hub_sync.hpp"
#include "collab/ignore_files.hpp"
#include "collab/outside.hpp"
#include "collab/plan.hpp"
#include "collab/sections.hpp"
#include "core/files.hpp"
#include "core/hq_text.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "design_docs/design_doc.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Paths handed to one git command, which keeps a long list from overrunning the system's limit on
// argument length: 450 paths go as 200, 200 and 50.
constexpr std::size_t kBatch = 200;
// 2 GiB, counted in bytes. The refusal prints the total in units of 1e9, so a project just over
// the limit is reported as 2.1 GB.
constexpr std::uint64_t kFirstSendBytes = 2'147'483'648ull;

// What undo_first_share needs to know. The flags are set before the matching change is made, while
// the two lists grow as files are rewritten or untracked.
struct ShareUndo {
  fs::path folder;
  // The two write flags are set when the file was absent, which is why undo deletes those files
  // instead of restoring them. plan_existed works the other way round: true keeps the plan file.
  bool move_defs = false, new_repo = false, write_ignore = false, write_attributes = false, plan_existed = false;
  // Paths relative to the folder, with the text held before the share; a pair without text makes
  // undo remove the file.
  std::vector<std::pair<std::string, std::optional<std::string>>> restore;
  std::vector<std::string> untracked;
};

// A path that can't be examined counts as absent, and so does a link whose target is gone.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Errors are dropped at each step, so one that fails doesn't stop the rest of the cleanup.
void undo_first_share(const ShareUndo& undo, const GitContext& ctx) {
  std::error_code ec;
  if (undo.move_defs) put_template_defs_back(undo.folder);
  // Replayed backwards, so if a path was recorded twice its oldest text would be written last.
  for (auto it = undo.restore.rbegin(); it != undo.restore.rend(); ++it) {
    if (it->second) (void)core::write_file_atomic(undo.folder / it->first, *it->second, 0644);
    else fs::remove(undo.folder / it->first, ec);
  }
  // Deleting .git takes the remote, the index and the commits along with it; a repository that was
  // there before has its remote and index entries reset one by one instead.
  if (undo.new_repo) {
    fs::remove_all(undo.folder / ".git", ec);
  } else {
    (void)run_git(ctx, {"remote", "remove", std::string(HUB_REMOTE)}, SHORT_GIT_SECS);
    // Sets the index entries of these paths to what HEAD holds; the files on disk aren't touched.
    for (std::size_t i = 0; i < undo.untracked.size(); i += kBatch) {
      std::vector<std::string> args = {"reset", "-q", "--"};
      args.insert(args.end(), undo.untracked.begin() + static_cast<std::ptrdiff_t>(i),
                  undo.untracked.begin() + static_cast<std::ptrdiff_t>(std::min(i + kBatch, undo.untracked.size())));
      (void)core::run_script_with_timeout(git_command(ctx, std::nullopt, args), "git", SHORT_GIT_SECS);
    }
  }
  if (undo.write_ignore) fs::remove(undo.folder / ".gitignore", ec);
  if (undo.write_attributes) fs::remove(undo.folder / ".gitattributes", ec);
  if (!undo.plan_existed) {
    fs::remove(undo.folder / PLAN_PATH, ec);
    fs::remove(undo.folder / ".tamlix", ec);  // only when empty
  }
}

// canonical fails for a path that doesn't exist; the path as given then stands in, so callers can
// still compare it.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Looks at direct entries of the folder, ignoring case. A folder that can't be read counts as not
// Unreal.
bool is_unreal(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (core::ascii_lower(it->path().filename().string()).ends_with(".uproject")) return true;
  return false;
}

// Compares whole path components, case included: "Plugins/Foo/Binaries/a.dll" matches,
// "MyBinaries/a.dll" doesn't.
bool is_build_output(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further slash, find gives npos and min turns it into the length. For "Saved" end
    // is 5 and start becomes 6, which ends the loop.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "Binaries" || part == "Intermediate" || part == "DerivedDataCache" || part == "Saved") return true;
    start = end + 1;
  }
  return false;
}

// A file of the project read from the project folder with no link followed:
// what a share writes back (an ignore file with its additions) never carries
// a file an agent's link leads to.
std::optional<std::string> read_bytes(const fs::path& folder, const fs::path& rel) {
  auto text = core::read_text_or_error(core::below(folder) / rel);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A folder that is no repository's top, listed with its own ignore files
// applied through a throwaway repository; none when git can't do it.
std::optional<std::vector<std::string>> listing_with_own_ignores(const fs::path& folder) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  // /tmp serves when the system names no temporary folder.
  auto made = core::sys::make_temp_dir(((ec ? fs::path("/tmp") : temp) / "tamlix-suggest-XXXXXX").string());
  if (!made) return std::nullopt;
  const GitContext ctx{folder, std::nullopt};
  std::optional<std::vector<std::string>> files;
  // The repository's data lives in the temporary folder and the project is named as its work tree,
  // so no .git appears in the project. The index is empty, so --others lists whatever the ignore
  // files let through.
  if (run_git(ctx, {"init", "-q", made->string()}, SHORT_GIT_SECS))
    if (auto listed = run_git(ctx,
                              {fmt::format("--git-dir={}", (*made / ".git").string()),
                               fmt::format("--work-tree={}", folder.string()), "ls-files", "-z", "--others",
                               "--exclude-standard"},
                              SHORT_GIT_SECS)) {
      // Filled once git has answered: an empty project gives an empty list, while a git failure
      // gives none and sends suggest_sections to its own walk.
      files.emplace();
      for (std::string& f : split_nul(*listed)) {
        // The test covers the file name as well as its folders, so "src/.env" is dropped just like
        // ".vscode/a.json".
        bool kept = true;
        for (std::size_t start = 0; kept && start <= f.size();) {
          const std::size_t end = std::min(f.find('/', start), f.size());
          const std::string_view part = std::string_view(f).substr(start, end - start);
          kept = !part.starts_with('.') && !core::among(SKIP_DIRS, part);
          start = end + 1;
        }
        if (kept) files->push_back(std::move(f));
      }
    }
  fs::remove_all(*made, ec);
  return files;
}

}  // namespace

// Tracked files plus untracked ones that aren't ignored. The -z form keeps git from quoting
// unusual names. A failed run is treated as empty output, so callers can't tell it from a
// repository without files.
std::vector<std::string> list_repo_files(const fs::path& folder) {
  return split_nul(
      run_git(GitContext{folder, std::nullopt}, {"ls-files", "-z", "--others", "--cached", "--exclude-standard"},
              SHORT_GIT_SECS)
          .value_or(""));
}

// A manifest that is missing or can't be read means the folder isn't an app.
bool is_app_folder_on_disk(const fs::path& folder, std::string_view name) {
  auto text = core::read_text_or_error(core::below(folder) / std::string(name) / "manifest.json");
  return text && manifest_names_app(*text);
}

// Prefers git's view of the files, because that honours the project's ignore rules; the walk at
// the end is the fallback when the temporary listing fails.
std::vector<Section> suggest_sections(const fs::path& folder) {
  std::vector<std::string> files;
  if (is_repo_top(folder)) {
    files = list_repo_files(folder);
  } else if (auto listed = listing_with_own_ignores(folder)) {
    files = std::move(*listed);
  } else {
    // Hidden entries and links are passed over, dependency and build folders
    // never entered, and the walk stops 12 levels down and at 200,000 files.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && files.size() < 200'000; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with('.') || it->is_symlink(ec)) {
        // Recursion has to be switched off before the loop's increment, which would otherwise step
        // into the folder.
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory(ec)) {
        // Entries directly in the folder have depth 0. A folder at depth 11 is still entered, so
        // files are found down to depth 12.
        if (core::among(SKIP_DIRS, name) || it.depth() >= 12) it.disable_recursion_pending();
        continue;
      }
      files.push_back(fs::relative(it->path(), folder, ec).generic_string());
    }
  }
  auto text = core::read_text_or_error(core::below(folder) / ".tamlix/sections.json");
  return project_sections(files, text ? std::optional<std::string>(std::move(*text)) : std::nullopt,
                          [&](std::string_view name) { return is_app_folder_on_disk(folder, name); });
}

// Replaces the plan's sections by a fresh split of main. It works from the hub's state, so files
// that exist just on this computer have no influence.
Result<Json> collab_split(const fs::path& data, const fs::path& folder) {
  const Me me = TAMLIX_TRY(account_sign_in_needed(collab_identity(data, folder)));
  const GitContext ctx{folder, me};
  const Plan plan = TAMLIX_TRY(require_shared(ctx));
  // Has to come before the claims and main are read, so that the refusal and the listing rest on
  // what the hub holds now.
  TAMLIX_TRY(fetch_hub(ctx));
  // Claims are keyed by section id. Replacing the sections while one is held could leave a claim
  // naming an id the plan no longer has.
  if (const hub::Claims claims = read_claims(ctx); !claims.sections.empty()) {
    std::vector<std::string> held;
    for (const auto& [id, c] : claims.sections) held.push_back(fmt::format("{} has {}", c.name.empty() ? c.email : c.name, id));
    return fail(fmt::format("split it once every section is handed back ({})", fmt::join(held, ", ")));
  }
  const std::string main_ref = hub_main_ref(plan.main);
  const auto listing = run_git(ctx, {"ls-tree", "-r", "-z", "--name-only", main_ref}, SHORT_GIT_SECS);
  if (!listing) return fail("main can't be read here; press Refresh and try again");
  const std::vector<Section> sections =
      project_sections(split_nul(*listing), design_docs::git_show_file(folder, main_ref, ".tamlix/sections.json"),
                       [&](std::string_view name) { return is_app_folder(ctx, main_ref, name); });
  if (sections.empty()) return fail("main has no folders to split into sections yet");
  TAMLIX_TRY(commit_collab_record(
      ctx, plan.main, fmt::format("Tamlix: {} split it into {} sections by game parts", me.email, sections.size()),
      [&](Plan& p) -> Result<void> {
        // The edit fills in leads on a copy, so `sections` stays as computed should the edit run
        // again on another plan.
        std::vector<Section> next = sections;
        // Leads are matched by id against the plan being edited: an id that survives the split
        // keeps its lead, one that disappears takes its lead with it.
        for (Section& s : next)
          for (const Section& old : p.sections)
            if (old.id == s.id) s.lead = old.lead;
        p.sections = std::move(next);
        return {};
      }));
  return state_reply(folder, me);
}

// Checks that change nothing come first and return plainly. Once the undo record is filled and
// `failed` exists, errors must go through it or SHARE_TRY, or the folder keeps half of a share.
Result<Json> first_share(const fs::path& folder, const std::string& hub_text,
                         const std::optional<std::vector<Section>>& given, const std::optional<Me>& identity,
                         const fs::path& home, const fs::path& hq, std::int64_t now) {
  const Me me = TAMLIX_TRY(account_sign_in_needed(identity));
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("this project's folder isn't on this computer");
  const fs::path real = canonical_or_same(folder);
  // Compares resolved paths, so a link or a ".." that leads to the home folder is refused too. An
  // empty hq is left out of the comparison, and a filesystem root is refused as well.
  if (real == canonical_or_same(home) || (!hq.empty() && real == canonical_or_same(hq)) || !real.has_parent_path() ||
      real == real.root_path())
    return fail("that folder can't be shared: share a project's own folder");
  const HubAddress address = TAMLIX_TRY(check_hub_address(hub_text, home));
  const bool git_hub = std::holds_alternative<HubGit>(address);
  const LfsFacts lfs = git_hub ? lfs_facts(std::get<HubGit>(address).address) : LfsFacts{};
  const bool use_lfs = lfs.use_lfs;
  const std::optional<std::string>& lfs_error = lfs.lfs_error;
  const GitContext ctx{folder, me};
  // Both the remote and a plan that loads are needed to count as shared; with one of the two
  // missing, the share goes on.
  if (git_output(ctx, {"remote", "get-url", std::string(HUB_REMOTE)}) && load_plan(ctx))
    return fail("this project is already shared");

  ShareUndo undo;
  undo.folder = folder;
  // This and the flags below describe the folder as it was found, so they must be set before init
  // or a write alters the answer.
  undo.new_repo = !is_repo_top(folder);
  const bool unreal = is_unreal(folder);
  const bool unity = fs::is_directory(folder / "Assets", ec) && fs::is_directory(folder / "ProjectSettings", ec);
  undo.write_ignore = (unreal || undo.new_repo) && !present(folder / ".gitignore");
  undo.write_attributes = (unreal || unity || undo.new_repo) && !present(folder / ".gitattributes");
  undo.plan_existed = present(folder / PLAN_PATH);
  // The first step that can alter the folder; the && keeps it from running for other projects.
  undo.move_defs = unreal && TAMLIX_TRY(move_template_defs_aside(folder));

  // The hub repository this share made, in a folder of its own making or in
  // an empty one that was there, and the folders above it it had to make: a
  // failed share leaves none of it behind, and an empty folder it found
  // empty again.
  std::optional<fs::path> made_hub;
  bool hub_folder_was_there = false;
  std::vector<fs::path> made_above;
  // Puts the project folder back first, then the hub. A hub folder that was already there loses
  // its contents but stays, and while made_hub is unset no repository folder is touched.
  auto failed = [&](std::string sentence) -> Result<Json> {
    undo_first_share(undo, ctx);
    if (made_hub && !hub_folder_was_there) fs::remove_all(*made_hub, ec);
    if (made_hub && hub_folder_was_there)
      for (fs::directory_iterator it(*made_hub, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code gone;
        fs::remove_all(it->path(), gone);
      }
    // The list runs from the deepest folder upwards, so removing one can leave its parent empty
    // for the next removal.
    for (const fs::path& folder : made_above) fs::remove(folder, ec);  // only while empty
    return fail(std::move(sentence));
  };
// Yields the value of a result, or leaves first_share through `failed`. TAMLIX_TRY in its place
// would return without undoing anything. It relies on the compiler's statement expressions and on
// `failed` being in scope.
#define SHARE_TRY(expr)                                        \
  ({                                                           \
    auto share_result_ = (expr);                               \
    if (!share_result_) return failed(share_result_.error());  \
    std::move(share_result_).value();                          \
  })

  if (undo.new_repo) SHARE_TRY(run_git(ctx, {"init", "--quiet", "-b", "main"}, SHORT_GIT_SECS));
  if (undo.write_ignore) {
    SHARE_TRY(core::write_file_atomic(folder / ".gitignore", gitignore_text(unreal), 0644));
  } else if (unreal) {
    // An Unreal project's own ignore file is kept and extended. The old text is recorded before
    // the write, and nothing is recorded or written when there is nothing to add.
    if (auto existing = read_bytes(folder, ".gitignore"))
      if (auto added = unreal_ignore_additions(*existing)) {
        undo.restore.emplace_back(".gitignore", *existing);
        SHARE_TRY(core::write_file_atomic(folder / ".gitignore", *added, 0644));
      }
  }
  if (undo.write_attributes) SHARE_TRY(core::write_file_atomic(folder / ".gitattributes", gitattributes_text(), 0644));
  // Ignore rules don't affect files already tracked, so build output committed earlier would still
  // be shared. This needs the ignore file written above. Tracked files that are ignored but lie
  // outside the build folders stay tracked.
  if (unreal && !undo.new_repo) {
    std::vector<std::string> tracked;
    for (std::string& p : split_nul(
             run_git(ctx, {"ls-files", "-z", "--cached", "--ignored", "--exclude-standard"}, SHORT_GIT_SECS).value_or("")))
      if (is_build_output(p)) tracked.push_back(std::move(p));
    for (std::size_t i = 0; i < tracked.size(); i += kBatch) {
      std::vector<std::string> batch(tracked.begin() + static_cast<std::ptrdiff_t>(i),
                                     tracked.begin() + static_cast<std::ptrdiff_t>(std::min(i + kBatch, tracked.size())));
      // With --cached the files leave the index and stay on disk.
      std::vector<std::string> args = {"rm", "-q", "--cached", "--"};
      args.insert(args.end(), batch.begin(), batch.end());
      SHARE_TRY(run_git(ctx, args, SHORT_GIT_SECS));
      // Recorded after the batch has gone through, so undo resets just the paths that really were
      // untracked.
      undo.untracked.insert(undo.untracked.end(), batch.begin(), batch.end());
    }
  }
  std::vector<std::string> files = list_repo_files(folder);
  if (use_lfs) {
    ensure_git_lfs_local(ctx);
    const std::vector<std::string> big = big_files_without_lfs(ctx, folder, files);
    // Records the attributes files before write_lfs_attributes may change them. For
    // "Content/Maps/a.umap" that is "Content/Maps/.gitattributes"; for a file at the top it is
    // ".gitattributes".
    for (const std::string& b : big) {
      const auto clean = clean_section_path(b);
      if (!clean) continue;
      const std::size_t slash = clean->rfind('/');
      const std::string attributes = slash == std::string::npos ? ".gitattributes" : clean->substr(0, slash) + "/.gitattributes";
      // Passed over when undo will delete the file anyway, or when an earlier big file in the same
      // folder has already recorded it.
      if ((attributes == ".gitattributes" && undo.write_attributes) ||
          std::any_of(undo.restore.begin(), undo.restore.end(), [&](const auto& r) { return r.first == attributes; }))
        continue;
      undo.restore.emplace_back(attributes, read_bytes(folder, attributes));
    }
    SHARE_TRY(write_lfs_attributes(folder, big));
    // Listed again because new attributes files may have appeared.
    if (!big.empty()) files = list_repo_files(folder);
  }
  // lstat measures a link itself and not its target. Files LFS takes over are left out, since git
  // keeps a small pointer for them. Exactly 2 GiB still passes.
  if (undo.new_repo) {
    std::uint64_t total = 0;
    for (const std::string& f : files) {
      struct stat st {};
      if (::lstat((folder / f).c_str(), &st) != 0) continue;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (use_lfs && size > BIG_FILE_BYTES) continue;
      total += size;
    }
    if (total > kFirstSendBytes)
      return failed(fmt::format("this project is {:.1f} GB of files git would keep; the hub takes at most {} GB on its "
                                "first send. Move big generated files out (or add them to .gitignore) and share again",
                                static_cast<double>(total) / 1e9, 2));
  }
  const std::string branch = current_branch(ctx);
  if (branch.empty()) return failed("this repo isn't on a branch; check out its main branch first");
  if (!safe_ref_name(branch)) return failed(fmt::format("its branch \"{}\" has a name Tamlix can't use", branch));
  const std::string hub_display = git_hub ? std::get<HubGit>(address).address : std::get<HubFolder>(address).path.string();
  if (is_github_address(hub_display))
    if (auto too_big = files_over_size(folder, files, github_limit(use_lfs)); !too_big.empty())
      return failed(big_file_words(too_big, use_lfs, lfs_error));
  const std::string project = folder.has_filename() ? core::lossy_utf8(folder.filename().native()) : "project";

  std::string hub_address = hub_display;
  if (!git_hub) {
    const fs::path hub_folder = std::get<HubFolder>(address).path;
    // A path ending in ".git" is taken as the repository itself; otherwise a folder named after
    // the project is made inside it.
    const fs::path repo = hub_folder.extension() == ".git"
                              ? hub_folder
                              : hub_folder / fmt::format("{}.git", core::name_or_project(core::lower_alnum_slug(project)));
    // An existing target is accepted only as an empty directory, and one that can't be read is
    // refused like a full one.
    if (present(repo) && (!fs::is_directory(repo, ec) || !fs::is_empty(repo, ec) || ec))
      return failed(fmt::format("{} already exists: pick another folder (to work on someone's hub, use their invite)",
                                repo.string()));
    hub_folder_was_there = present(repo);
    // Collected before create_directories, while the gaps still show. With only /srv present,
    // /srv/a/b/x.git records /srv/a/b and then /srv/a.
    for (fs::path above = repo.parent_path(); !above.empty() && above != above.root_path() && !present(above);
         above = above.parent_path())
      made_above.push_back(above);
    fs::create_directories(repo, ec);
    if (ec) return failed(fmt::format("couldn't make the hub folder: {}", ec.message()));
    // Set before init runs, so that a failing init has its folder cleaned up too.
    made_hub = repo;
    // The hub starts on the project's own branch name, so its HEAD points at the branch pushed
    // below.
    if (auto init = run_git(GitContext{repo, std::nullopt}, {"init", "--quiet", "--bare", "-b", branch}, SHORT_GIT_SECS);
        !init)
      return failed(init.error());
    hub_address = repo.string();
  }
  SHARE_TRY(run_git(ctx, {"remote", "add", std::string(HUB_REMOTE), hub_address}, SHORT_GIT_SECS));
  std::vector<Section> sections;
  std::vector<Section> offered = given ? *given : suggest_sections(folder);
  // Entries without an id or a path are dropped and don't use up a place under MAX_SECTIONS.
  for (Section& s : offered)
    if (!s.id.empty() && !s.paths.empty() && sections.size() < MAX_SECTIONS) sections.push_back(std::move(s));
  Plan plan;
  plan.project = project;
  plan.main = branch;
  plan.owner = Member{me.email, me.name, 0, now};
  plan.sections = std::move(sections);
  if (fs::create_directories(folder / ".tamlix", ec); ec) return failed(ec.message());
  SHARE_TRY(core::write_file_atomic(folder / PLAN_PATH, write_collab_project_json(plan) + "\n", 0644));
  // Listed afresh, since the plan and attributes files may be new. The paths held back are
  // returned to the caller in the reply.
  const std::vector<std::string> kept_out = SHARE_TRY(add_all_but_secrets(ctx, list_repo_files(folder)));
  // -f is needed because an ignore rule covering the plan's folder would make a plain add refuse
  // it.
  SHARE_TRY(run_git(ctx, {"add", "-f", "--", std::string(PLAN_PATH)}, SHORT_GIT_SECS));
  const std::vector<std::string> commit = {"commit", "--quiet", "-m", fmt::format("Tamlix: {} shared to work on together", project)};
  const auto run = SHARE_TRY(core::run_script_with_timeout(git_command(ctx, std::nullopt, commit), "git", LONG_GIT_SECS));
  // git commit also exits with an error when nothing has changed, which is accepted here. The
  // check of HEAD below then decides whether the plan really is committed.
  if (!run.success && run.stdout.find("nothing to commit") == std::string::npos &&
      run.stderr.find("nothing to commit") == std::string::npos)
    return failed(git_error_text({"commit"}, run.stderr));
  if (!design_docs::git_show_file(folder, "HEAD", PLAN_PATH))
    return failed(fmt::format("the share's commit doesn't hold {}", PLAN_PATH));
  // Large files go ahead of the branch, whose pointers would otherwise name content the hub
  // doesn't have.
  SHARE_TRY(lfs_push(ctx, branch));
  if (SHARE_TRY(push_branch(ctx, branch)) == PushOutcome::Refused)
    return failed(fmt::format("the hub already has a {} with other work: pick another folder", branch));
  // The edit changes nothing; it is run so that a claims record reaches the hub along with the
  // plan.
  SHARE_TRY(update_hub_claims(ctx, "Tamlix: claims", [](hub::Claims&) { return Result<void>{}; }));
  SHARE_TRY(fetch_hub(ctx));
#undef SHARE_TRY
  return state_reply(folder, me, kept_out);
}

}  // namespace tamlix::collab
