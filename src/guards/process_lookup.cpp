#include "guards/process_lookup.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "guards/live_guard.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 14> readonly_programs = {
    "ps", "pgrep", "cat", "head", "tail", "tr", "cut", "grep", "echo", "printf", "lsof", "sort", "uniq", "wc"};

// Where a program lives that the guard may run for a pipeline: a bare name
// (found on the snippet's fixed search path) or one of the system's folders,
// never a program the agent may have put beside its files.
constexpr std::array<std::string_view, 5> system_program_folders = {"/bin/", "/usr/bin/", "/usr/local/bin/", "/sbin/",
                                                                    "/usr/sbin/"};

bool is_name_char(char c) { return core::is_ascii_alnum(c) || c == '_'; }

bool is_readonly_program(std::string_view name) {
  return std::find(readonly_programs.begin(), readonly_programs.end(), name) != readonly_programs.end();
}

bool runnable_program_word(std::string_view word) {
  if (word.find_first_of("/\\") == std::string_view::npos) return true;
  for (std::string_view folder : system_program_folders)
    if (word.starts_with(folder) && word.find('/', folder.size()) == std::string_view::npos &&
        word.find("..") == std::string_view::npos)
      return true;
  return false;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::vector<std::string_view> white_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c)) continue;
    std::size_t end = i;
    while (end < text.size()) {
      std::size_t next = end;
      if (core::is_unicode_space(core::next_utf8_char(text, next))) break;
      end = next;
    }
    words.push_back(text.substr(start, end - start));
    i = end;
  }
  return words;
}

std::vector<Pid> pids_of_words(std::string_view text) {
  std::vector<Pid> pids;
  for (std::string_view w : white_words(text))
    if (auto pid = parse_pid(w)) pids.push_back(*pid);
  return pids;
}

// The folder's name in a text that is no path the guard can follow.
bool mentions_folder_name(std::string_view text) {
  const std::string lower = core::lower_text(text);
  constexpr std::string_view name = "com.tamlix.app";
  for (auto at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (after == lower.size()) return true;
    const char c = lower[after];
    if (!(core::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_')) return true;
  }
  return false;
}

KillTarget unnamed_target() { return {KillTarget::Kind::unnamed, {}, {}}; }

}  // namespace

std::string program_of(std::string_view word) {
  const auto cut = word.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? word : word.substr(cut + 1));
}

KillTarget pids_target(std::vector<Pid> pids) { return {KillTarget::Kind::pids, {}, std::move(pids)}; }

std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string expand_shell_vars(JudgeContext& context, std::string_view word, const Variables& variables) {
  std::string text = expand_home_path(word, context.home);

  std::vector<const Variables::value_type*> by_length;
  for (const auto& entry : variables) by_length.push_back(&entry);
  std::stable_sort(by_length.begin(), by_length.end(),
                   [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* entry : by_length) {
    if (entry->first.empty()) continue;
    replace_all(text, "${" + entry->first + "}", entry->second);
    replace_all(text, "$" + entry->first, entry->second);
  }

  // What is left comes from the environment the command inherits.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    const bool braced = i + 1 < text.size() && text[i + 1] == '{';
    std::size_t start = i + (braced ? 2 : 1);
    std::size_t end = start;
    while (end < text.size() && is_name_char(text[end])) ++end;
    const std::string name = text.substr(start, end - start);
    std::optional<std::string> value;
    if (!name.empty() && (!braced || (end < text.size() && text[end] == '}')) && context.probe.env_var)
      value = context.probe.env_var(name);
    if (!value) {
      out += '$';
      ++i;
      continue;
    }
    out += *value;
    i = braced ? end + 1 : end;
  }
  return out;
}

bool has_unreadable_expansion(std::string_view text) {
  if (text.find('`') != std::string_view::npos) return true;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '$') continue;
    const char c = text[i + 1];
    if (c == '!' || c == '(' || c == '_' || c == '{' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

bool names_data_folder(JudgeContext& context, std::string_view word, const Variables& variables) {
  const std::string text = expand_shell_vars(context, word, variables);
  if (!text.empty() && !has_unreadable_expansion(text)) {
    const bool drive = text.size() >= 3 && text[1] == ':' && text[2] == '\\';
    if (text.front() == '/' || drive) return inside_app_folder(text, context.data_folder);
    // A relative path leads from the call's working folder.
    if (context.cwd.is_absolute() && inside_app_folder(context.cwd / text, context.data_folder)) return true;
  }
  return mentions_folder_name(text);
}

KillTarget resolve_kill_target(JudgeContext& context, const KillTarget& target, const Variables& variables) {
  if (target.kind != KillTarget::Kind::named) return target;
  std::string text(core::trim_text(expand_shell_vars(context, target.word, variables)));
  // A process group is judged by its number.
  if (text.starts_with('-')) text.erase(0, 1);
  if (text == "$!" || text == "${!}") return pids_target({});

  const auto words = white_words(text);
  if (!words.empty() && std::all_of(words.begin(), words.end(), [](auto w) { return parse_pid(w).has_value(); }))
    return pids_target(pids_of_words(text));

  std::optional<std::string> inner;
  if (text.size() >= 3 && text.starts_with("$(") && text.ends_with(')')) inner = text.substr(2, text.size() - 3);
  else if (text.size() >= 2 && text.front() == '`' && text.back() == '`') inner = text.substr(1, text.size() - 2);
  if (!inner) return unnamed_target();

  const SplitCommand split = split_shell_command(*inner);
  std::optional<std::vector<Pid>> pids;
  if (split.commands.size() == 1) {
    pids = substitution_pids(context, split.commands[0], variables);
  } else if (split.commands.size() == 2 && split.commands[1].piped && !split.commands[1].words.empty() &&
             program_of(split.commands[1].words.front()) == "head") {
    // Every id the first prints: a superset of what head keeps.
    pids = substitution_pids(context, split.commands[0], variables);
  }
  if (pids) return pids_target(std::move(*pids));
  if (auto out = run_readonly_pipeline(context, *inner, variables)) return pids_target(pids_of_words(*out));
  return unnamed_target();
}

std::optional<std::vector<Pid>> substitution_pids(JudgeContext& context, const ShellCommand& command,
                                                  const Variables& variables) {
  if (command.words.empty()) {
    if (command.in_file) return pids_in_file(context, *command.in_file, variables);
    return std::nullopt;
  }
  const std::string program = program_of(command.words.front());
  std::vector<std::string> args;
  for (std::size_t i = 1; i < command.words.size(); ++i)
    args.push_back(expand_shell_vars(context, command.words[i], variables));

  if (program == "cat" || program == "head" || program == "tail") {
    for (auto it = args.rbegin(); it != args.rend(); ++it)
      if (it->empty() || it->front() != '-') return pids_in_file(context, *it, variables);
    return std::nullopt;
  }
  if (program == "pgrep") {
    for (const std::string& a : args)
      if (has_unreadable_expansion(a)) return std::nullopt;
    if (!context.probe.pgrep) return std::nullopt;
    return context.probe.pgrep(args);
  }
  if (program == "echo" || program == "printf") {
    std::vector<Pid> pids;
    for (const std::string& a : args)
      if (auto pid = parse_pid(a)) pids.push_back(*pid);
    if (pids.empty()) return std::nullopt;
    return pids;
  }
  if (is_readonly_program(program)) {
    if (!command.out_targets.empty()) return std::nullopt;
    std::string text = shell_quote(command.words.front());
    for (const std::string& a : args) text += " " + shell_quote(a);
    auto out = run_readonly_pipeline(context, text, variables);
    if (!out) return std::nullopt;
    return pids_of_words(*out);
  }
  return std::nullopt;
}

std::optional<std::vector<Pid>> pids_in_file(JudgeContext& context, std::string_view path,
                                             const Variables& variables) {
  auto text = read_small_file(context, expand_shell_vars(context, path, variables));
  if (!text) return std::nullopt;
  const auto words = white_words(*text);
  std::vector<Pid> pids;
  for (std::string_view w : words) {
    auto pid = parse_pid(w);
    if (!pid) break;
    pids.push_back(*pid);
  }
  if (pids.empty()) return std::nullopt;
  return pids;
}

std::optional<std::string> run_readonly_pipeline(JudgeContext& context, std::string_view text,
                                                 const Variables& variables) {
  const SplitCommand split = split_shell_command(text);
  if (!split.substitutions.empty() || split.commands.empty()) return std::nullopt;
  for (const ShellCommand& c : split.commands) {
    if (!c.out_targets.empty() || c.in_file || c.stdin_text || c.words.empty()) return std::nullopt;
    const std::string program = program_of(c.words.front());
    if (!is_readonly_program(program)) return std::nullopt;
    if (program == "tail")
      for (std::size_t i = 1; i < c.words.size(); ++i)
        if (c.words[i] == "-f" || c.words[i] == "-F" || c.words[i].starts_with("--follow")) return std::nullopt;
    // A lone cat, grep or wc would wait for input that never comes.
    if (c.words.size() == 1 && program != "echo" && program != "ps") return std::nullopt;
  }
  std::string script;
  for (const ShellCommand& c : split.commands) {
    if (!script.empty()) script += " | ";
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      const std::string word = expand_shell_vars(context, c.words[i], variables);
      if (has_unreadable_expansion(word)) return std::nullopt;
      if (i == 0 && !runnable_program_word(word)) return std::nullopt;
      if (i > 0) script += ' ';
      script += shell_quote(word);
    }
  }
  if (!context.probe.run_shell) return std::nullopt;
  return context.probe.run_shell(script);
}

}  // namespace tamlix::guards
