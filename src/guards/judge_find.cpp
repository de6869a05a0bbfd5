/*
 * Judges commands whose real work is done by another command they start. The xargs, find and
 * parallel functions rebuild the words that inner command would get and hand them to judge_words,
 * so it meets the same rules as a command typed directly. What the guard can't tell stays in those
 * words marked Unknown::any, or becomes a question through ask_owner. judge_xargs and judge_find
 * only unpack the ProgramCall and wrap the result with answer.
 */
#include "guards/judge_find.hpp"

#include <fmt/format.h>

#include <cctype>

#include "core/text.hpp"
#include "guards/judge_paths.hpp"
#include "guards/live_judge.hpp"
#include "guards/process_lookup.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Unknown = Expanded::Unknown;

namespace {

// xargs runs a command with words it reads: from the command before the
// pipe when the guard can tell what that prints, else unknown words.
Refusal xargs_refusal(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous, const Args& args,
                      WordList valued, ShellState& shell, int depth) {
  std::size_t i = 0;
  std::optional<std::string> replace;
  std::optional<Arg> file;
  // The walk over xargs' own options ends at `--`, at a word without a dash or at one whose text
  // is unknown; the command to run starts there. An option in valued takes the next word along, as
  // otherwise its value would pass for the command.
  while (i < args.size() && dashed(args[i].text) && args[i].unknown != Unknown::any) {
    const std::string& a = args[i].text;
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "-I" || a == "-i" || a.starts_with("--replace")) replace = i + 1 < args.size() && a == "-I" ? args[i + 1].text : "{}";
    if (a == "-a" || a == "--arg-file") file = i + 1 < args.size() ? std::optional<Arg>(args[i + 1]) : std::nullopt;
    if (a.starts_with("--arg-file=")) file = Arg{a.substr(11), args[i].unknown, args[i].why, args[i].written};
    // The joined form: `-I%` makes % the marker that items replace.
    if (a.starts_with("-I") && a.size() > 2) replace = a.substr(2);
    i += core::one_of(a, valued) ? 2 : 1;
  }
  // A valued option at the very end leaves i one past the size, so it is capped before it becomes
  // an iterator.
  Args inner(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  // xargs runs echo when it is given no command.
  if (inner.empty()) inner.push_back(plain_arg("echo"));
  // The words it is fed.
  std::optional<std::string> fed;
  // A file with a known name settles the source: if its text can't be had, fed stays empty and the
  // words count as unknown.
  if (file && file->unknown != Unknown::any) fed = file_text_now(c, shell, file->text);
  else if (command.stdin_text && !command.stdin_expanded) fed = *command.stdin_text;
  else if (command.piped && previous) {
    const Printed p = command_output(c, shell, *previous);
    if (p.unknown != Unknown::any) fed = p.text;
    // `pgrep x | xargs kill`: the ids the lookups tell.
    else if (auto pids = substitution_pids(c, *previous, shell)) {
      // One id to a line, as pgrep prints them, so the splitting below serves this source too.
      std::string ids;
      for (Pid pid : *pids) ids += std::to_string(pid) + "\n";
      fed = ids;
    }
  }
  Args words = inner;
  if (fed) {
    std::vector<std::string> items;
    std::string_view t = *fed;
    std::size_t at = 0;
    while (at < t.size()) {
      while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at]))) ++at;
      std::size_t end = at;
      while (end < t.size() && !std::isspace(static_cast<unsigned char>(t[end]))) ++end;
      // Blank space at the end of the input leaves end equal to at, which must not become an empty
      // item.
      if (end > at) items.emplace_back(t.substr(at, end - at));
      at = end;
      if (items.size() > c.limits.fields) break;
    }
    if (replace) {
      // With a marker the command is started anew for each item: `xargs -I{} rm {}/x` fed a and b
      // is judged as `rm a/x`, then as `rm b/x`. Without items nothing is judged here.
      for (const std::string& item : items) {
        Args one;
        for (const Arg& w : inner) {
          Arg a = w;
          a.text = core::replace_all(a.text, *replace, item);
          one.push_back(a);
        }
        if (auto v = judge_words(c, command, shell, depth, one)) return v;
      }
      return std::nullopt;
    }
    // Without a marker the items follow the command's own words in a single list: `kill` fed 12
    // and 34 is judged as `kill 12 34`.
    for (const std::string& item : items) words.push_back(plain_arg(item));
  } else {
    const std::string why = "the words xargs reads from a pipe";
    if (replace) {
      for (Arg& w : words)
        if (contains(w.text, *replace)) w = {w.text, Unknown::any, why, w.written};
    } else {
      // A placeholder of unknown text stands for the input, so the command is judged as having an
      // argument that can't be named, not as having none.
      words.push_back({"$xargs_input", Unknown::any, why, "$xargs_input"});
    }
  }
  return judge_words(c, command, shell, depth, words);
}

// find ... -delete / -exec CMD {} ; : the command runs on what is found below the roots.
Refusal find_refusal(JudgeContext& c, const ShellCommand& command, const Args& args, ShellState& shell, int depth) {
  std::vector<const Arg*> roots;
  std::size_t i = 0;
  while (i < args.size() && (args[i].unknown == Unknown::any ||
                             (!args[i].text.starts_with('-') && args[i].text != "(" && args[i].text != "!"))) {
    roots.push_back(&args[i]);
    ++i;
  }
  Arg dot = plain_arg(".");
  if (roots.empty()) roots.push_back(&dot);
  auto below_roots = [&](std::string_view how) -> Refusal {
    for (const Arg* r : roots) {
      if (r->unknown == Unknown::any) {
        ask_owner(c, fmt::format("find {} below a folder the guard can't name ({})", how, r->why));
        continue;
      }
      if (reaches_data_folder(c, shell, r->text)) return folder_verdict();
      // A root that holds the folder reaches it too.
      if (auto abs = absolute_in(shell, r->text)) {
        for (const fs::path& folder : kept_folders(c)) {
          const std::string f = folder.lexically_normal().string();
          // The closing slash keeps the root `/home/me` from matching a folder `/home/me2/data`.
          // The file system's root already ends in a slash and must not get a second one.
          const std::string root = abs->string() == "/" ? "/" : abs->string() + "/";
          if (f.starts_with(root)) ask_owner(c, fmt::format("find {} below `{}`, which holds the Tamlix folder", how, shown(r->text)));
        }
      }
    }
    return std::nullopt;
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    if (a == "-delete") {
      if (auto v = below_roots("deletes")) return v;
    } else if (core::one_of(a, {"-fprint", "-fprint0", "-fprintf", "-fls"}) && i + 1 < args.size()) {
      if (auto v = check_write(c, shell, args[i + 1], "writes")) return v;
    } else if (core::one_of(a, {"-exec", "-execdir", "-ok", "-okdir"})) {
      Args run;
      std::size_t k = i + 1;
      for (; k < args.size() && args[k].text != ";" && args[k].text != "+"; ++k) run.push_back(args[k]);
      // Leaves i on the closing `;` or `+`, which the outer loop then steps over, so the words of
      // the inner command are not read as find's own options. Without a closing word k is the size
      // and the loop ends.
      i = k;
      if (run.empty()) continue;
      // Judged once for each root, {} standing for the root and all below it.
      auto with_found = [&](const Arg& found) {
        Args one;
        for (const Arg& w : run) {
          Arg x = w;
          if (contains(x.text, "{}")) {
            // An unknown root makes the whole word unknown, even one like `{}.bak` that is known
            // in part.
            if (found.unknown == Unknown::any) x = {x.text, Unknown::any, found.why, x.written};
            else x.text = core::replace_all(x.text, "{}", found.text);
          }
          one.push_back(x);
        }
        return one;
      };
      for (const Arg* r : roots) {
        if (auto v = judge_words(c, command, shell, depth, with_found(*r))) return v;
        if (r->unknown == Unknown::any) continue;
        // A folder of the program's that the search passes through: the
        // command may run on it, unless the guard could name what find keeps.
        const auto abs = absolute_in(shell, r->text);
        if (!abs) continue;
        const std::string root = abs->string() == "/" ? "/" : abs->string() + "/";
        for (const fs::path& folder : kept_folders(c)) {
          const std::string f = folder.lexically_normal().string();
          // A root that is itself the kept folder doesn't match here, since root has a slash at
          // its end and f has none; judge_words has already seen that case above.
          if (!f.starts_with(root)) continue;
          // A trial run on a copy of the context and the shell: its questions, noted writes and
          // variables must not leak into the real call. The questions are cleared first, so that
          // one found afterwards comes from this trial.
          JudgeContext trial = c;
          trial.asks.clear();
          ShellState copy = shell;
          const bool reaches = judge_words(trial, command, copy, depth, with_found(plain_arg(f))) || !trial.asks.empty();
          // The work of the trial still counts against the caps of the call, so the counters and a
          // passed limit are carried back by hand. A new counter in JudgeContext needs a line here
          // as well.
          c.commands_judged = trial.commands_judged;
          c.words_expanded = trial.words_expanded;
          c.lookups_done = trial.lookups_done;
          if (trial.exhausted) c.exhausted = trial.exhausted;
          if (reaches)
            ask_owner(c, fmt::format("find runs `{}` on what it finds below `{}`, which holds the Tamlix folder",
                                     shown(run.front().text), shown(r->text)));
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Ruling judge_xargs(ProgramCall& p) {
  return answer(xargs_refusal(p.context, p.command, p.previous, p.args, p.family.valued, p.here, p.depth));
}

Ruling judge_find(ProgramCall& p) { return answer(find_refusal(p.context, p.command, p.args, p.here, p.depth)); }

// Builds one word list from the command before the first separator and the words after it:
// `parallel rm ::: a b` is judged as `rm a b`. Without a command there is nothing to refuse.
Ruling judge_parallel(ProgramCall& p) {
  // parallel CMD ::: words
  const Args& rest = p.args;
  Args run;
  std::size_t k = 0;
  for (; k < rest.size() && rest[k].text != ":::" && rest[k].text != "::::"; ++k) run.push_back(rest[k]);
  if (run.empty()) return answer(std::nullopt);
  // No separator means the words come from standard input, so an unknown placeholder takes their
  // place.
  if (k == rest.size()) run.push_back({"$parallel_input", Unknown::any, "the words parallel reads", "$parallel_input"});
  for (++k; k < rest.size(); ++k) run.push_back(rest[k]);
  return answer(judge_words(p.context, p.command, p.here, p.depth, run));
}

}  // namespace tamlix::guards
