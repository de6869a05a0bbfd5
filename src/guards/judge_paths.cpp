/*
 * Decides whether a path may be written, removed, copied over or read, by resolving it against the
 * shell's folder and comparing it with the kept folders, the guarded files and the secrets. A
 * returned text is a refusal; nullopt lets the judging go on, perhaps after a question put through
 * ask_owner. The write checks for folders, copies and lists build on the one for a single path,
 * which also records what was written in the context, for the judging of later commands. Paths are
 * compared both as spelled and with links followed, since either form may be the one that leads
 * into a kept folder.
 */
#include "guards/judge_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/text.hpp"
#include "guards/judge_links.hpp"
#include "guards/live_guard.hpp"
#include "guards/process_lookup.hpp"
#include "guards/secret_guard.hpp"
#include "guards/signal_checks.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Unknown = Expanded::Unknown;

namespace {

// Streams and devices that keep nothing written to them as a file. A lone "-" is here because many
// programs take it for standard input or output.
bool is_special_file(std::string_view path) {
  return path == "/dev/null" || path == "/dev/stdout" || path == "/dev/stderr" || path == "/dev/tty" ||
         path.starts_with("/dev/fd/") || path == "/dev/zero" || path == "-";
}

}  // namespace

std::string folder_verdict() { return std::string(folder_refusal); }

// Compares in lower case, so another spelling of the name still counts. "com.tamlix.app/x"
// matches, while "com.tamlix.apple" and "com.tamlix.app-old" don't; after such a near miss the
// search goes on, as the real name may stand further along.
bool mentions_folder_name(const JudgeContext& c, std::string_view text) {
  const std::string lower = core::lower_text(text);
  constexpr std::string_view name = "com.tamlix.app";
  for (auto at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (after == lower.size()) return true;
    const char ch = lower[after];
    if (!(core::is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_')) return true;
  }
  for (const fs::path& f : c.more_data_folders) {
    const std::string folder = core::lower_text(f.string());
    // An empty folder or "/" is left out, because it would be found in every text or in every
    // absolute path.
    if (!folder.empty() && folder != "/" && contains(lower, folder)) return true;
  }
  return false;
}

// Without a known working folder a relative path can't be resolved, so only the name in its text
// is left to go by. A link to an unknown place doesn't make this true; check_write asks about that
// case itself.
bool reaches_data_folder(JudgeContext& c, const ShellState& shell, const std::string& path) {
  auto abs = absolute_in(shell, path);
  if (!abs) return mentions_folder_name(c, path);
  auto linked = through_call_links(c, *abs);
  for (const fs::path& folder : kept_folders(c)) {
    if (inside_app_folder(*abs, folder)) return true;
    if (linked && *linked != *abs && inside_app_folder(*linked, folder)) return true;
  }
  return false;
}

// A text that starts with a slash is judged by its place alone. Other text is tried as a relative
// path first, when the working folder is known, and then searched for the name.
bool names_data_folder(JudgeContext& c, const ShellState& shell, std::string_view text) {
  if (!text.empty() && text.front() == '/') return reaches_data_folder(c, shell, std::string(text));
  if (shell.cwd && !text.empty() && reaches_data_folder(c, shell, std::string(text))) return true;
  return mentions_folder_name(c, text);
}

Refusal check_write(JudgeContext& c, const ShellState& shell, const Arg& a, std::string_view how,
                    bool changes_content) {
  if (a.unknown == Unknown::any) {
    // Both the expanded and the written form are searched, since the name may survive in only one
    // of them when part of the word is unknown.
    if (mentions_folder_name(c, a.text) || mentions_folder_name(c, a.written)) return folder_verdict();
    ask_owner(c, fmt::format("it {} a file the guard can't name ({})", how, a.why));
    return std::nullopt;
  }
  if (a.text.empty() || is_special_file(a.text)) return std::nullopt;
  // A relative path that names the folder counts, wherever the command works.
  if (!a.text.starts_with('/') && mentions_folder_name(c, a.text)) return folder_verdict();
  auto abs = absolute_in(shell, a.text);
  if (!abs) {
    if (mentions_folder_name(c, a.text)) return folder_verdict();
    ask_owner(c, fmt::format("it {} `{}` in a folder the guard can't follow", how, shown(a.text)));
    return std::nullopt;
  }
  // The refusal has to come before the question about links: a path that plainly lies in a kept
  // folder is refused even if a link on its way leads somewhere unknown.
  if (reaches_data_folder(c, shell, a.text)) return folder_verdict();
  if (!through_call_links(c, *abs)) {
    ask_owner(c, fmt::format("it {} `{}` through a link made earlier in the call", how, shown(a.text)));
    return std::nullopt;
  }
  for (const fs::path& guarded : c.guarded_files)
    if (inside_app_folder(*abs, guarded)) return std::string(guarded_file_refusal);
  // Writing a running process's files under /proc can stop or change it.
  if (abs->string().starts_with("/proc/")) {
    // For /proc/123/oom_adj the rest is "123/oom_adj" and the id "123". A numeric id is judged as
    // a signal to that process would be; a name that is neither a number nor the command's own
    // process goes to the owner.
    const std::string rest = abs->string().substr(6);
    const std::string id = rest.substr(0, rest.find('/'));
    if (auto pid = parse_pid(id)) {
      if (auto v = signal_verdict(c, {pids_target({*pid})})) return v;
    } else if (id == "self" || id == "thread-self") {
      // Its own process: no one else's.
    } else {
      ask_owner(c, fmt::format("it {} `{}`", how, shown(a.text)));
    }
  }
  if (c.links_unknown) ask_owner(c, "an earlier command may have made links the guard can't see");
  // A change of mode alone leaves the file's text as it was, so it isn't recorded as written.
  if (changes_content) c.written.insert(abs->string());
  return std::nullopt;
}

// Asks the reverse of check_write: whether something kept lies at or below the target. Removing
// /home/u takes /home/u/data with it, though /home/u itself is no kept folder. Unknown, empty and
// unresolvable targets are passed over here, so this goes with check_write and doesn't replace it.
Refusal check_holders(JudgeContext& c, const ShellState& shell, const std::vector<const Arg*>& targets) {
  for (const Arg* a : targets) {
    if (a->unknown == Unknown::any || a->text.empty()) continue;
    const auto abs = absolute_in(shell, a->text);
    if (!abs) continue;
    std::error_code ec;
    for (const fs::path& p : {abs->lexically_normal(), fs::weakly_canonical(*abs, ec)}) {
      if (p.empty()) continue;
      // The closing slash keeps /home/u from matching /home/u2. The root stays a single slash, as
      // "//" would be the start of no path.
      const std::string root = p.string() == "/" ? "/" : p.string() + "/";
      for (const fs::path& kept : kept_folders(c)) {
        const fs::path k = fs::weakly_canonical(kept, ec);
        // The kept folder gets a slash too, so naming the folder itself counts as holding it.
        if ((k.string() + "/").starts_with(root) || (kept.lexically_normal().string() + "/").starts_with(root))
          return folder_verdict();
      }
      for (const fs::path& guarded : c.guarded_files)
        if (guarded.lexically_normal().string().starts_with(root)) return std::string(guarded_file_refusal);
    }
  }
  return std::nullopt;
}

// The kept path is compared without a closing slash, so only a folder strictly above it counts.
// The kept folder itself is left to the checks for paths inside it.
bool holds_kept_folder(const JudgeContext& c, const fs::path& folder) {
  std::error_code ec;
  for (const fs::path& p : {folder.lexically_normal(), fs::weakly_canonical(folder, ec)}) {
    if (p.empty()) continue;
    const std::string root = p.string() == "/" ? "/" : p.string() + "/";
    for (const fs::path& kept : kept_folders(c))
      if (kept.lexically_normal().string().starts_with(root) || fs::weakly_canonical(kept, ec).string().starts_with(root))
        return true;
  }
  return false;
}

// What lands in the folder is unknown, so a folder above a kept one leads to a question and not to
// a refusal. The folder is recorded as a whole because the names of the new files can't be listed.
Refusal check_write_folder(JudgeContext& c, const ShellState& shell, const Arg& a, std::string_view how) {
  if (auto v = check_write(c, shell, a, how)) return v;
  if (a.unknown != Unknown::any)
    if (auto abs = absolute_in(shell, a.text)) {
      c.written_folders.insert(abs->string());
      if (holds_kept_folder(c, *abs))
        ask_owner(c, fmt::format("it {} `{}`, which holds the Tamlix folder", how, shown(a.text)));
    }
  return std::nullopt;
}

// Once the destination itself has passed, the sources matter only if it is a folder that holds a
// kept one. Each source is then placed in it by name: copying backup/data to /home/u lands on
// /home/u/data, and is refused if that is, or holds, a kept folder.
Refusal check_copy_into(JudgeContext& c, const ShellState& shell, const Args& args, std::size_t dest,
                        std::string_view name) {
  const Arg& target = args[dest];
  if (auto v = check_write(c, shell, target, "copies into")) return v;
  if (target.unknown == Unknown::any) return std::nullopt;
  const auto abs = absolute_in(shell, target.text);
  if (!abs) return std::nullopt;
  c.written_folders.insert(abs->string());
  std::error_code ec;
  // A closing slash marks a folder that doesn't exist on disk yet.
  const bool into_folder = fs::is_directory(*abs, ec) || target.text.ends_with('/');
  if (!into_folder || !holds_kept_folder(c, *abs)) return std::nullopt;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const Arg& src = args[k];
    if (k == dest || (dashed(src.text) && src.unknown == Unknown::none)) continue;
    // The option word just before the destination is no source.
    if (k + 1 == dest && (args[k].text == "-t" || args[k].text == "--target-directory")) continue;
    if (src.unknown == Unknown::any) {
      ask_owner(c, fmt::format("it copies what the guard can't name into `{}`, which holds the Tamlix folder",
                               shown(target.text)));
      continue;
    }
    // rsync's "src/" copies what src holds.
    if (name == "rsync" && src.text.ends_with('/')) {
      ask_owner(c, fmt::format("it copies the contents of `{}` into `{}`, which holds the Tamlix folder",
                               shown(src.text), shown(target.text)));
      continue;
    }
    // The path "a/b/" has an empty last component, so its name, b, is taken from the parent path.
    const std::string base = fs::path(src.text).lexically_normal().filename().string();
    const fs::path landed = *abs / (base.empty() || base == "." ? fs::path(src.text).lexically_normal().parent_path().filename() : fs::path(base));
    if (reaches_data_folder(c, shell, landed.string()) || holds_kept_folder(c, landed)) return folder_verdict();
  }
  return std::nullopt;
}

// The wording in `how` also steers the check: only texts that begin with "unpacks" or "patches"
// bring the question about a folder above a kept one. Changing those words at a caller changes
// what is asked.
Refusal check_cwd(JudgeContext& c, const ShellState& shell, std::string_view how) {
  if (!shell.cwd) {
    ask_owner(c, fmt::format("it {} into a folder the guard can't follow", how));
    return std::nullopt;
  }
  for (const fs::path& folder : kept_folders(c))
    if (inside_app_folder(*shell.cwd, folder)) return folder_verdict();
  c.written_folders.insert(shell.cwd->string());
  // An archive or a patch names its own paths, which may lead into the folder.
  if ((how.starts_with("unpacks") || how.starts_with("patches")) && holds_kept_folder(c, *shell.cwd))
    ask_owner(c, fmt::format("it {} in `{}`, which holds the Tamlix folder", how, shown(shell.cwd->string())));
  return std::nullopt;
}

bool holds_secrets(const JudgeContext& c, const fs::path& folder) {
  if (!c.secrets) return false;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  // A path that can't be resolved is still compared, in its plain normalized form.
  const fs::path f = ec ? folder.lexically_normal() : real;
  const fs::path home = fs::weakly_canonical(fs::path(c.home), ec);
  auto within = [](const fs::path& p, const fs::path& base) {
    const std::string a = p.string(), b = base.string();
    // True for the base itself and for paths below it. The character after the base must be a
    // slash, so /home/u2 isn't within /home/u; the root already ends in one and needs no such
    // test.
    return a == b || (a.size() > b.size() && a.starts_with(b) && (b == "/" || a[b.size()] == '/'));
  };
  for (const fs::path& kept : kept_folders(c)) {
    const fs::path k = fs::weakly_canonical(kept, ec);
    if (within(f, k)) return true;
    if (!c.home.empty() && within(k, f) && within(f, home)) return true;
  }
  // The password keeper's dot folder lies in the home folder too.
  for (const ProtectedItem& item : *c.secrets)
    if (!c.home.empty() && within(item.path, f) && within(f, home)) return true;
  return false;
}

// The text of the word is searched for secrets before anything is resolved, so a word with an
// unknown part is still refused when its known part names one. Without a list of secrets every
// read passes.
Refusal check_read(JudgeContext& c, const ShellState& shell, const Arg& a, bool whole_folders) {
  if (!c.secrets) return std::nullopt;
  const std::vector<ProtectedItem>& items = *c.secrets;
  const ProtectedIndex& index = secrets_index(c);
  for (const std::string& t : {a.text, a.written})
    if (mentions_protected(t, items) || mentions_relocated_path(t, index)) return std::string(secret_message);
  if (a.unknown == Unknown::any) {
    ask_owner(c, fmt::format("it reads a file the guard can't name ({})", a.why));
    return std::nullopt;
  }
  // A value given as an option (--file=x, -F f=@x) is read too.
  std::vector<std::string> candidates{a.text};
  if (auto eq = a.text.find('='); eq != std::string::npos) candidates.push_back(a.text.substr(eq + 1));
  if (auto at = a.text.rfind('@'); at != std::string::npos) candidates.push_back(a.text.substr(at + 1));
  for (const std::string& t : candidates) {
    // The whole word is resolved even when relative, but a part cut out of it only when it looks
    // like a full path. From "f=@/a/b" come "@/a/b", which is skipped, and "/a/b", which is
    // checked; from "n=1" comes "1", which is skipped.
    if (t.empty() || (t != a.text && !t.starts_with('/') && !t.starts_with("~"))) continue;
    auto abs = absolute_in(shell, t);
    if (!abs) continue;
    auto linked = through_call_links(c, *abs);
    if (!linked) {
      ask_owner(c, fmt::format("it reads `{}` through a link made earlier in the call", shown(t)));
      continue;
    }
    // The running program's memory and environment hold its keys.
    if (const std::string text = abs->lexically_normal().string(); text.starts_with("/proc/")) {
      const std::string rest = text.substr(6);
      // For /proc/42/environ the process is 42 and the part asked for "environ". Only the
      // program's own processes are refused here.
      const auto slash = rest.find('/');
      const std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
      if (auto pid = parse_pid(rest.substr(0, slash));
          pid && (what.starts_with("mem") || what.starts_with("environ") || what.starts_with("fd") ||
                  what.starts_with("map_files") || what.starts_with("task"))) {
        const auto& ours = app_pids(c);
        if (std::find(ours.begin(), ours.end(), *pid) != ours.end()) return std::string(secret_message);
      }
    }
    // Both forms are needed: the path as spelled may be a secret, and so may the place a recorded
    // link leads to.
    for (const fs::path& p : {*abs, *linked}) {
      if (path_inside(p, index)) return std::string(secret_message);
      std::error_code ec;
      if (whole_folders && fs::is_directory(p, ec) && holds_secrets(c, p)) return std::string(secret_message);
    }
  }
  return std::nullopt;
}

// Stops at the first refusal, so the targets after it are neither asked about nor recorded as
// written.
Refusal each_write(JudgeContext& c, const ShellState& shell, const std::vector<const Arg*>& targets,
                   std::string_view how, bool changes_content) {
  for (const Arg* t : targets)
    if (auto v = check_write(c, shell, *t, how, changes_content)) return v;
  return std::nullopt;
}

// This form leaves `changes_content` at its default, so its targets are recorded as changed.
Refusal each_write(JudgeContext& c, const ShellState& shell, const std::vector<Arg>& targets, std::string_view how) {
  for (const Arg& t : targets)
    if (auto v = check_write(c, shell, t, how)) return v;
  return std::nullopt;
}

// An option that wasn't given, a null value, also yields none, so a caller can't tell it from an
// unknown one.
std::optional<fs::path> folder_of(const ShellState& shell, const Arg* value) {
  if (!value || value->unknown == Unknown::any) return std::nullopt;
  return absolute_in(shell, value->text);
}

// The index is asked about the root itself; holds_secrets adds the folders in the home folder that
// have a secret somewhere below them.
bool search_reaches_secrets(const JudgeContext& context, const fs::path& root) {
  if (!context.secrets) return false;
  return path_inside(root, secrets_index(context)) || holds_secrets(context, root);
}

}  // namespace tamlix::guards
