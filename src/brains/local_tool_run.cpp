/*
 * Judges and carries out one file tool call on a path already resolved. run_local_tool first asks
 * local_tool_refusal, then hands the call to the function for that tool; the two searching tools
 * also take a SecretCheck, since their walk meets files the first check never saw.
 * run_local_tool_inside sends the same call as JSON to a child of this program, whose
 * local_tool_main runs it and answers with an object holding either "text" or "error". The two
 * ends share the keys tool, args, path, home and data, so a change to one end needs the same
 * change at the other.
 */
#include "brains/local_tool_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brains/local_tools.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/backstop.hpp"
#include "guards/live_guard.hpp"
#include "guards/live_judge.hpp"
#include "guards/secret_guard.hpp"
#include "core/json.hpp"

namespace tamlix::brains {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Given both when the secret check has no folders to work from and when the child cannot be
// started for want of the program's path or the home folder.
constexpr std::string_view cannot_check =
    "Tamlix cannot tell here which files are secret (its data folder or his home folder is unknown), so nothing was "
    "read or written. Tell him.";

// The braces take the path's text in local_tool_refusal.
constexpr std::string_view private_key_refusal =
    "{} is one of his private keys or key folders; no brain reads or writes it. Nothing was read or written; don't "
    "try another way. If he needs it, tell him.";

// Folders of the home folder that hold keys, and the names key files start with.
constexpr std::array<std::string_view, 2> key_folders = {".ssh", ".gnupg"};
// Compared as prefixes, so id_rsa.pub and id_rsa_old count as well as id_rsa.
constexpr std::array<std::string_view, 4> key_names = {"id_rsa", "id_ed25519", "id_ecdsa", "id_dsa"};

// Folders the walk never enters, besides every folder whose name begins with ".".
constexpr std::array<std::string_view, 10> skipped_folders = {
    ".git", "node_modules", "target", ".build", "build", "dist", ".venv", "__pycache__", "DerivedData", "Library"};

// The key must be known to exist before args[key] is read: on a const Json, indexing by a missing
// key is undefined.
bool has_string(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string();
}

// A non-negative integer argument, or none.
std::optional<std::uint64_t> count_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return std::nullopt;
  const Json& v = args[key];
  // The parser stores 5 as unsigned, but a value built in code from an int is signed, so both
  // forms are taken. A negative number, 2.0 or "5" gives none, and the caller's default applies.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Tests the path as given and in its canonical form, so a link elsewhere that leads into .ssh is
// caught by its target. The key folders are compared in both forms too, for a home folder that is
// itself reached through a link. The file name test applies in every folder, not only under the
// home folder.
bool is_private_key(const fs::path& path, const fs::path& home) {
  for (const fs::path& p : {path, canonical_or_same(path)}) {
    for (std::string_view folder : key_folders)
      if (core::is_within(p, home / folder) || core::is_within(p, canonical_or_same(home / folder))) return true;
    const std::string name = core::path_file_name(p);
    for (std::string_view key : key_names)
      if (name.starts_with(key)) return true;
  }
  return false;
}

// The protected items are gathered once per call and then asked about for every candidate file of
// a walk.
struct SecretCheck {
  std::vector<guards::ProtectedItem> items;
  fs::path home;
  bool protects(const fs::path& path) const {
    return guards::path_inside(path, items) || guards::mentions_protected(core::path_text(path), items) ||
           is_private_key(path, home);
  }
};

// An empty folder counts as unknown: with an empty home, the key folders would become relative
// paths such as ".ssh" and match nothing of his.
std::optional<SecretCheck> secret_check(const LocalToolSecrets& secrets) {
  if (!secrets.data || !secrets.home || secrets.data->empty() || secrets.home->empty()) return std::nullopt;
  return SecretCheck{guards::protected_items(*secrets.data, *secrets.home), *secrets.home};
}

// The walk of find_files and search_files: depth first, each folder's entries
// in descending byte order, its sub-folders afterwards with the first name
// first. `visit` is given each regular file and says whether to stop.
void walk(const fs::path& root, const std::function<bool(const fs::path&)>& visit) {
  // A stack gives the order: with entries a/, b.txt and c/, c is pushed, b.txt visited, a pushed,
  // and a is then popped before c.
  std::vector<fs::path> stack{root};
  // Counts entries over the whole walk, including skipped folders and things that are neither file
  // nor folder, so a huge tree ends the walk quietly with what was found so far.
  std::size_t met = 0;
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened is passed over; the rest of the walk goes on.
    if (ec) continue;
    std::vector<std::string> names;
    // On an error increment makes the iterator the end one, so the loop stops and the names
    // already read are still used.
    for (; it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      if (++met > walk_max_entries) return;
      const fs::path entry = folder / *name;
      const auto looked = core::sys::stat(entry, false);
      if (!looked) continue;
      const struct stat& st = *looked;
      if (S_ISDIR(st.st_mode)) {
        // Only entries are tested, never the root, so a walk started in "build" itself does look
        // inside it.
        const bool skipped = name->starts_with('.') ||
                             std::ranges::find(skipped_folders, std::string_view(*name)) != skipped_folders.end();
        if (!skipped) stack.push_back(entry);
      } else if (S_ISREG(st.st_mode)) {
        if (visit(entry)) return;
      }
    }
  }
}

Result<std::string> list_dir(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return fail(fmt::format("{}: {}", core::path_text(path), core::os_error_text(ec.value())));
  std::vector<std::pair<std::string, std::string>> names;  // (lower-case form, name)
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // Looks at the entry itself and not at a link's target, so a link to a folder is listed
    // without the slash.
    const fs::file_status status = it->symlink_status(type_ec);
    std::string name = core::lossy_utf8(it->path().filename().string());
    if (!type_ec && fs::is_directory(status)) name += "/";
    // std::move here is only a cast; the name is taken when the pair is built, after lower_text
    // has read it.
    names.emplace_back(core::lower_text(name), std::move(name));
  }
  // Sorted by the lower-case form, so capitals do not come first; names differing only in case
  // stay in the order the folder gave them.
  std::ranges::stable_sort(names, {}, &std::pair<std::string, std::string>::first);
  // Taken before the cut, so a folder of 620 entries says 620, shows 500 names and ends with "…".
  const std::size_t total = names.size();
  std::string body;
  for (std::size_t i = 0; i < std::min(total, list_dir_max_names); ++i) {
    if (i > 0) body += "\n";
    body += names[i].second;
  }
  if (total > list_dir_max_names) body += "\n…";
  return fmt::format("{} ({} entries)\n{}", core::path_text(path), total, body);
}

Result<std::string> read_file(const fs::path& path, const Json& args) {
  std::uint64_t offset = count_arg(args, "offset").value_or(1);
  if (offset == 0) offset = 1;
  std::uint64_t limit = count_arg(args, "limit").value_or(read_default_lines);
  // A limit of 0 becomes 1, so a page always moves the reader on.
  limit = std::clamp<std::uint64_t>(limit, 1, read_max_lines);
  const std::string text = TAMLIX_TRY(read_file_text(path));
  const std::vector<std::string_view> lines = text_lines(text);
  const std::uint64_t total = lines.size();
  if (total == 0) return fmt::format("{} is empty", core::path_text(path));
  std::string out;
  // Past the end is an empty success, not an error. Returning here also keeps offset at or below
  // the line count, so offset + limit below cannot overflow.
  if (offset > total) return out;
  for (std::uint64_t n = offset; n < offset + limit && n <= total; ++n) out += fmt::format("{:>5}\t{}\n", n, lines[n - 1]);
  if (offset - 1 + limit < total)
    out += fmt::format("… {} lines in all; pass offset {} to read on\n", total, offset + limit);
  return out;
}

Result<std::string> write_file(const fs::path& path, const Json& args) {
  if (!has_string(args, "content")) return fail("content is required");
  const std::string& content = core::json::text_of(args, "content");
  if (content.size() > read_file_max_bytes) return fail("that is too much to write in one file here");
  TAMLIX_TRY(refuse_link(path));
  if (is_dir_path(path)) return fail(fmt::format("{} is a folder", core::path_text(path)));
  // Must be asked before the write, after which the file would exist either way and the answer
  // would always be "replaced".
  const bool existed = core::sys::stat(path, false).has_value();
  std::error_code ec;
  // Makes every missing parent folder; one that already exists is no error.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("{}: {}", core::path_text(path.parent_path()), core::os_error_text(ec.value())));
  TAMLIX_TRY(core::write_file_atomic(path, content));
  return fmt::format("{} {} ({} lines)", existed ? "replaced" : "created", core::path_text(path), text_lines(content).size());
}

Result<std::string> edit_file(const fs::path& path, const Json& args) {
  if (!has_string(args, "old_text")) return fail("old_text is required");
  if (!has_string(args, "new_text")) return fail("new_text is required");
  return edit_once(path, core::json::text_of(args, "old_text"), core::json::text_of(args, "new_text"));
}

// The name is trimmed for matching, but the answer quotes it as it was sent.
Result<std::string> find_files(const fs::path& path, const Json& args, const SecretCheck& check) {
  const std::string& sent = core::json::text_of(args, "name");
  const std::string name(core::trim_text(sent));
  if (name.empty()) return fail("name is required");
  if (!is_dir_path(path)) return fail(fmt::format("{} is not a folder", core::path_text(path)));
  std::vector<std::string> found;
  walk(path, [&](const fs::path& file) {
    // The name is compared first because the secret check resolves the path on disk. A protected
    // file is left out without a word in the result.
    if (name_matches(name, core::lossy_utf8(file.filename().string())) && !check.protects(file))
      found.push_back(core::path_text(file));
    // Ends the walk as soon as the result is full.
    return found.size() >= walk_max_results;
  });
  if (found.empty()) return fmt::format("no file named like {} under {}", sent, core::path_text(path));
  return fmt::format("{}", fmt::join(found, "\n"));
}

Result<std::string> search_files(const fs::path& path, const Json& args, const SecretCheck& check) {
  const std::string& sent = core::json::text_of(args, "text");
  const std::string query = core::lower_text(core::trim_text(sent));
  if (query.empty()) return fail("text is required");
  const std::string glob(core::trim_text(core::json::text_of(args, "glob")));
  std::vector<std::string> lines;
  const auto looked = core::sys::stat(path, true);
  const bool exists = looked.has_value();
  struct stat st {};
  if (looked) st = *looked;
  // For a single file the glob is not used, and no secret check is made here because
  // local_tool_refusal has already judged this very path.
  if (exists && S_ISREG(st.st_mode)) {
    search_file_lines(path, query, lines);
    if (lines.empty()) return fmt::format("no match for {} in {}", sent, core::path_text(path));
  } else if (exists && S_ISDIR(st.st_mode)) {
    walk(path, [&](const fs::path& file) {
      // An empty glob takes every file. Each file met must pass the secret check itself, as only
      // the starting folder was judged before.
      if ((glob.empty() || name_matches(glob, core::lossy_utf8(file.filename().string()))) && !check.protects(file))
        search_file_lines(file, query, lines);
      // Asked after each file, matching or not.
      return lines.size() >= search_max_lines;
    });
    if (lines.empty()) return fmt::format("no match for {} under {}", sent, core::path_text(path));
  } else {
    // Also reached when nothing exists at the path.
    return fail(fmt::format("{} is not a folder", core::path_text(path)));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

LocalToolSecrets local_tool_secrets_from_env() {
  LocalToolSecrets secrets;
  secrets.data = core::config_dir();
  const fs::path home = core::home_dir();
  // Left unset when unknown, which makes secret_check give none and the call be refused.
  if (!home.empty()) secrets.home = home;
  return secrets;
}

std::optional<std::string> local_tool_refusal(std::string_view tool, const Json& args, const fs::path& path,
                                              const LocalToolSecrets& secrets) {
  const std::optional<SecretCheck> check = secret_check(secrets);
  if (!check) return std::string(cannot_check);
  if (is_private_key(path, check->home)) return fmt::format(fmt::runtime(private_key_refusal), core::path_text(path));
  // The call rewritten with the tool name and input that the guards read, used for both the secret
  // check and the live guard.
  const ToolStreamView view = local_tool_args(tool, args, path);
  const std::string home_text = core::path_text(check->home);
  // The path is tested on its own and then the whole input.
  if (guards::path_inside(path, check->items) ||
      guards::touches_protected_path(view.input, std::nullopt, check->items, home_text))
    return std::string(guards::secret_message);
  // Reading tools skip the live guard; for them the secret checks above are the whole judgement.
  if (tool_kind(tool) == ToolKind::write) {
    const Json call = {{"tool_name", view.name}, {"tool_input", view.input}};
    guards::LiveGuardSetup setup;
    setup.home = check->home;
    // Names this call's data folder to the guard along with the home folder.
    if (secrets.data) setup.more_data_folders.push_back(*secrets.data);
    const guards::LiveVerdict live = guards::live_guard_hook(call, setup, guards::file_reading_probe());
    if (live.kind == guards::LiveVerdict::Kind::deny) return live.reason;
    // Nobody can be asked from here, so a verdict of "ask" becomes a refusal carrying its reason.
    if (live.kind == guards::LiveVerdict::Kind::ask) return guards::cannot_ask_refusal(live.why);
  }
  return std::nullopt;
}

Result<std::string> run_local_tool(std::string_view tool, const Json& args, const fs::path& path,
                                   const LocalToolSecrets& secrets) {
  if (auto refusal = local_tool_refusal(tool, args, path, secrets)) return fail(std::move(*refusal));
  // Has a value here: local_tool_refusal has already refused when the folders are unknown.
  const SecretCheck check = *secret_check(secrets);
  if (tool == "list_dir") return list_dir(path);
  if (tool == "read_file") return read_file(path, args);
  if (tool == "write_file") return write_file(path, args);
  if (tool == "edit_file") return edit_file(path, args);
  if (tool == "find_files") return find_files(path, args, check);
  if (tool == "search_files") return search_files(path, args, check);
  // A tool name not in the list is noticed only after the refusal checks have passed.
  return fail(fmt::format("there is no tool {}; the tools are read_file, list_dir, find_files, search_files, "
                          "write_file, edit_file",
                          tool));
}

// Makes no secret check of its own: the child does so through run_local_tool, using the home and
// data folders sent with the call.
Result<std::string> run_local_tool_inside(std::string_view tool, const Json& args, const fs::path& path,
                                          const LocalToolSecrets& secrets) {
  const std::optional<fs::path> program = core::program_file();
  if (!program || !secrets.home || secrets.home->empty()) return fail(std::string(cannot_check));
  Json call = {{"tool", tool}, {"args", args}, {"path", core::path_text(path)}, {"home", core::path_text(*secrets.home)}};
  // Left out when unknown, and the child then refuses the call.
  if (secrets.data) call["data"] = core::path_text(*secrets.data);
  guards::BackstopPlaces places = guards::run_places(*secrets.home, secrets.data, std::nullopt);
  // A file the tool may change is writable in the read-only home, with its
  // folder (it is replaced through a sibling).
  if (tool == "write_file" || tool == "edit_file") places.keep_writable.push_back(path.parent_path());
  // What is started comes from in_backstop's answer, so the command below uses its program and
  // arguments and not this program's path directly.
  const guards::Started started =
      guards::in_backstop(program->string(), {"--brain-adapter", "local-tool"}, places);
  core::Command command;
  command.program = started.program;
  command.args = started.args;
  command.input = call.dump();
  auto ran = TAMLIX_TRY(core::run_command_bytes(command, "the file tool", 120));
  // Output that does not parse becomes null, fails both tests below and ends in the last error,
  // which quotes up to 300 characters of what the child wrote to standard error.
  const Json answer = core::json::parse_text(ran.out).value_or(Json());
  if (answer.is_object() && answer.contains("text") && answer["text"].is_string())
    return answer["text"].get<std::string>();
  if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
    return fail(answer["error"].get<std::string>());
  return fail(fmt::format("the file tool gave no answer ({})",
                          core::first_chars(std::string(core::trim_text(core::lossy_utf8(ran.err))), 300)));
}

int local_tool_main() {
  std::string input;
  char buffer[8192];
  while (true) {
    const auto n = core::sys::read_some(STDIN_FILENO, buffer, sizeof buffer, "standard input");
    // A read error ends the input just as its end does; a call cut short then fails to parse and
    // is answered as no call.
    if (!n || *n == 0) break;
    input.append(buffer, *n);
  }
  const Json call = core::json::parse_text(input).value_or(Json());
  Json answer;
  if (!call.is_object() || !has_string(call, "tool") || !has_string(call, "path") || !has_string(call, "home")) {
    answer["error"] = "the file tool was given no call";
  } else {
    LocalToolSecrets secrets;
    secrets.home = fs::path(call["home"].get<std::string>());
    if (has_string(call, "data")) secrets.data = fs::path(call["data"].get<std::string>());
    // A call without args still runs, with an empty object, so each tool reports its own missing
    // argument.
    const Json args = call.contains("args") ? call["args"] : Json::object();
    auto ran = run_local_tool(call["tool"].get<std::string>(), args, fs::path(call["path"].get<std::string>()), secrets);
    if (ran) answer["text"] = std::move(*ran);
    else answer["error"] = ran.error();
  }
  // File text may hold bytes that are not UTF-8, on which a plain dump throws; here they are
  // replaced. The indent of -1 keeps the answer on one line.
  const std::string out = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // A refused or failed tool still exits with 0, its error being in the answer; 1 means the answer
  // could not be written.
  return core::sys::write_fd(STDOUT_FILENO, out) ? 0 : 1;
}

}  // namespace tamlix::brains
