/*
 * Puts one question to a shared agent and turns the outcome into an answer, a refusal or a
 * failure. It brings the local clone up to date, reads the card again, checks the asker, builds
 * the system prompt and the guard settings, and runs viviro in the clone with the question on
 * standard input. The event stream that comes back is reduced to the last good answer and the
 * files read, from which the answer body and its sources are taken. The shared lock is held
 * throughout, and a failed pull is reported beside the answer instead of ending the question.
 */
#include "org/ask.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context/knowledge_text.hpp"
#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"
#include "guards/brain_deny.hpp"
#include "guards/secret_guard.hpp"
#include "org/shared_agents.hpp"
#include "org/shared_git.hpp"
#include "org/shared_names.hpp"

namespace tamlix::org {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
namespace {

constexpr std::size_t kAnswerChars = 6000;
constexpr std::size_t kMostSources = 8;
constexpr std::size_t kListedCopies = 60;
constexpr std::size_t kInstructionsLimit = 1 << 20;

// `marks` is a set of single characters, not a sequence, so with "*_" the text "**_Sources_**"
// becomes "Sources".
std::string_view strip_marks(std::string_view s, std::string_view marks) {
  while (!s.empty() && marks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && marks.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Sources should name the document itself, so the path of a text copy is turned back into its
// document's path; other paths pass unchanged.
std::string document_of(std::string_view path) {
  if (auto doc = context::source_of_text_copy(path)) return *doc;
  return std::string(path);
}

// Carriage returns before a newline are dropped and a closing newline gives a last empty line:
// "a\r\nb\n" becomes "a", "b" and "". Empty text gives one empty line, so the result is never
// empty.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (;;) {
    std::size_t nl = text.find('\n', at);
    std::string line(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return lines;
}

bool is_sources_line(std::string_view line) {
  std::size_t lead = 0;
  while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
  std::string_view rest = core::trim_text(line.substr(lead));
  rest = strip_marks(rest, "*_");
  // Only the beginning is compared, so "**Sources:** a.md" matches once its leading stars are
  // gone.
  return core::lower_text(rest).starts_with("sources");
}

// The path below the folder, or none when it lies outside.
std::optional<std::string> relative_to(std::string_view path, const fs::path& dir) {
  const fs::path p(std::string{path});
  // A relative path is only normalised and may still begin with ".."; answer_parts drops such a
  // path through is_repo_file.
  if (p.is_relative()) return p.lexically_normal().generic_string();
  std::error_code ec;
  // The folder is tried as given and with its links resolved, since a reported path may use either
  // form. When canonical fails it gives an empty path, which is skipped.
  for (const fs::path& base : {dir, fs::canonical(dir, ec)}) {
    if (base.empty()) continue;
    auto rel = p.lexically_normal().lexically_relative(base.lexically_normal());
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return rel.generic_string();
  }
  return std::nullopt;
}

std::string documents_section(const std::vector<std::string>& copies) {
  const std::string folder(context::kTextCopyFolder);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < copies.size() && i < kListedCopies; ++i)
    lines.push_back(fmt::format("- {} -> {}/{}.txt", copies[i], folder, copies[i]));
  // The cap keeps the prompt short in a large repository: 75 copies give 60 rows and one row
  // saying "and 15 more".
  if (copies.size() > kListedCopies)
    lines.push_back(fmt::format("- \u2026 and {} more under {}/", copies.size() - kListedCopies, folder));
  std::string list;
  for (std::size_t i = 0; i < lines.size(); ++i) list += (i ? "\n" : "") + lines[i];
  return fmt::format(
      "\n\n## Documents\n"
      "Some of your files are PDFs or Office documents. Grep and Glob cannot see inside them, so this computer made "
      "a plain-text copy of each in the folder {0}/, page by page, each page starting with a line like "
      "`--- page 3 ---` (`--- slide 3 ---` for a deck, `--- sheet 3 ---` for a workbook):\n{1}\n"
      "To answer from them: Grep the copies (path `{0}`, which is a hidden folder, so name it), then Read the part "
      "of the copy that matched. Do not Read a PDF itself with a `pages` range: that fails on this computer. Give "
      "the answer itself, not how you found it (no line or page arithmetic). In your answer say which document and "
      "page a fact came from (\"FL-300 manual, page 5\"), and in the `Sources:` line give the document's own path "
      "(knowledge/\u2026pdf), never the copy's.",
      folder, list);
}

SharedAgentFailed failed(const AgentCard& card, std::string message) {
  return {core::agent_label(card), card.team, std::move(message)};
}

fs::path own_program() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

}  // namespace

// Asking takes this lock shared, so questions can overlap; code that needs the clones to itself
// must take it exclusively. The static is built on first use, which C++ makes thread-safe.
std::shared_mutex& shared_agents_lock() {
  static std::shared_mutex lock;
  return lock;
}

bool is_repo_file(const fs::path& repo, std::string_view text) {
  return is_plain_repo_path(text) && regular_file_beneath(repo, text);
}

// Angle brackets become similar-looking quotation marks, so the result holds none that could open
// or close a tag. Going byte by byte is sound because neither bracket's byte occurs inside a
// multi-byte UTF-8 character.
std::string quote_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') out += "\u2039";
    else if (c == '>') out += "\u203a";
    else out += c;
  }
  return out;
}

bool asker_may_ask(const std::vector<std::string>& askers, const std::optional<std::string>& email) {
  const std::string address = email ? core::ascii_lower(core::trim_text(*email)) : std::string();
  for (const auto& raw : askers) {
    const std::string asker = core::ascii_lower(core::trim_text(raw));
    if (asker == "*") return true;
    // Without an address only "*" can match, so the loop goes on to look for one in later entries.
    if (address.empty()) continue;
    if (asker.starts_with('@')) {
      std::size_t at = address.find('@');
      // The whole part after the first "@" must equal the entry's, so an entry for a domain does
      // not admit its subdomains.
      if (at != std::string::npos && address.substr(at + 1) == asker.substr(1)) return true;
    } else if (asker == address) {
      return true;
    }
  }
  return false;
}

std::string shared_agent_system_prompt(const std::string& label, const std::string& team, const std::string& owner,
                                       std::string_view knowledge, const std::string& instructions,
                                       const std::vector<std::string>& copies) {
  while (knowledge.ends_with('/')) knowledge.remove_suffix(1);
  // The text adds its own slash after the knowledge folder, which is why closing slashes were
  // taken off: "docs" and "docs//" both read "docs/".
  std::string prompt = fmt::format(
      "You are \"{0}\", an agent the {1} team publishes (owner: {2}). You are being asked on someone's own computer, "
      "from a local copy of your repo. Answer only from the files in this folder: {3}/ first, then the rest of the "
      "repo. Use Glob, Grep and Read to find what you need. If the files do not answer the question, say so plainly "
      "and do not guess. Keep it short. End your answer with exactly one line: `Sources: ` followed by the "
      "repo-relative paths of the files your answer came from, comma-separated."
      "\n\nThe {1} team's own instructions follow.\n\n{4}",
      label, team, owner, knowledge, instructions);
  if (!copies.empty()) prompt += documents_section(copies);
  return prompt;
}

// Takes the paths out of a line a model wrote freely. For "Sources: `knowledge/a.pdf` p. 5" the
// first strip leaves "knowledge/a.pdf` p. 5", the marker " p." followed by a digit cuts it to
// "knowledge/a.pdf`", and the second strip removes the backtick. Without a colon the result is
// empty, and answer_parts then falls back to the files read.
std::vector<std::string> cited_sources(std::string_view line) {
  std::vector<std::string> out;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return out;
  const std::string text = core::without_parentheses(line.substr(colon + 1));
  static constexpr std::string_view kMarks = "`*_ ";
  static constexpr std::string_view kMarkers[] = {" \u2014", " - ", " p.", " pp.", " page", " slide", "#page"};
  std::size_t at = 0;
  for (;;) {
    std::size_t end = text.find_first_of(",;", at);
    std::string piece(strip_marks(core::trim_text(std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at)), kMarks));
    for (std::string_view marker : kMarkers) {
      std::size_t m = piece.find(marker);
      if (m == std::string::npos) continue;
      std::string_view after = std::string_view(piece).substr(m + marker.size());
      // Requiring a digit after the marker protects file names: "notes - final.md" stays whole,
      // while "notes.md - 3" is cut to "notes.md".
      if (std::any_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; })) piece.resize(m);
    }
    std::string_view cleaned = strip_marks(core::trim_text(piece), kMarks);
    while (cleaned.ends_with('.')) cleaned.remove_suffix(1);
    std::string path = document_of(cleaned);
    // Only the form is tested here. A word such as "none" passes, and answer_parts drops it unless
    // the repository has a file of that name.
    if (is_plain_repo_path(path)) out.push_back(std::move(path));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

AgentStream read_agent_stream(std::string_view output) {
  AgentStream stream;
  for (const auto& line : split_lines(output)) {
    // A line that does not parse becomes null and is skipped by the object test, so stray output
    // cannot end the reading.
    Json event = core::json::parse_text(line).value_or(Json());
    if (!event.is_object()) continue;
    const auto type = event.find("type");
    if (type == event.end() || !type->is_string()) continue;
    if (*type == "result") {
      const auto is_error = event.find("is_error");
      // A result marked as an error sets no answer; if no other result does, the caller reports
      // that the run ended without one.
      if (is_error != event.end() && is_error->is_boolean() && is_error->get<bool>()) continue;
      const auto result = event.find("result");
      // A later good result replaces an earlier one.
      if (result != event.end() && result->is_string()) stream.answer = result->get<std::string>();
    } else if (*type == "assistant") {
      const auto message = event.find("message");
      if (message == event.end() || !message->is_object()) continue;
      const auto content = message->find("content");
      if (content == message->end() || !content->is_array()) continue;
      for (const auto& item : *content) {
        // The null default makes a missing key compare unequal instead of throwing. Read calls
        // alone count, because a Glob or Grep does not show which file the answer used.
        if (!item.is_object() || item.value("type", Json()) != "tool_use" || item.value("name", Json()) != "Read")
          continue;
        const auto input = item.find("input");
        if (input == item.end() || !input->is_object()) continue;
        const auto path = input->find("file_path");
        if (path != input->end() && path->is_string()) stream.files_read.push_back(path->get<std::string>());
      }
    }
  }
  return stream;
}

AnswerParts answer_parts(const fs::path& repo, std::string_view answer, const std::vector<std::string>& files_read) {
  AnswerParts parts;
  const auto lines = split_lines(answer);
  std::optional<std::size_t> sources_at;
  // The search runs from the end, so an earlier line that happens to begin with "Sources" stays in
  // the body. Whatever follows the chosen line is left out of the body.
  for (std::size_t i = lines.size(); i-- > 0;)
    if (is_sources_line(lines[i])) {
      sources_at = i;
      break;
    }
  std::vector<std::string> picked;
  if (sources_at) {
    for (std::size_t i = 0; i < *sources_at; ++i) parts.body += (i ? "\n" : "") + lines[i];
    for (auto& cited : cited_sources(lines[*sources_at]))
      if (is_repo_file(repo, cited)) picked.push_back(std::move(cited));
  } else {
    parts.body = std::string(answer);
  }
  // When no cited path names a real file in the repository, the files the agent opened stand in as
  // sources, with text copies turned back into their documents.
  if (picked.empty())
    for (const auto& read : files_read)
      if (auto rel = relative_to(read, repo)) {
        std::string doc = document_of(*rel);
        if (is_repo_file(repo, doc)) picked.push_back(std::move(doc));
      }
  for (auto& path : picked) {
    if (!parts.sources.empty() && parts.sources.back() == path) continue;
    if (parts.sources.size() == kMostSources) break;
    parts.sources.push_back(std::move(path));
  }
  return parts;
}

std::vector<std::string> shared_agent_deny_rules(const fs::path& data, const fs::path& home) {
  return guards::protected_deny_rules(data, home);
}

// Builds the JSON passed to viviro as its settings, with two separate guards: deny rules for the
// protected paths, and a hook that runs the guard program before a matching tool call. The matcher
// names more tools than the run is given, so it need not change if one of those is added.
std::string shared_agent_run_settings(const fs::path& data, const fs::path& home, const fs::path& guard_program) {
  Json hook = {{"type", "command"}, {"command", guards::secret_hook_shell_command(guard_program)}, {"timeout", 30}};
  Json settings = {
      {"permissions", {{"deny", shared_agent_deny_rules(data, home)}}},
      {"hooks",
       {{"PreToolUse",
         Json::array({{{"matcher", "Read|Glob|Grep|Bash|Edit|Write|MultiEdit|NotebookEdit"},
                       {"hooks", Json::array({hook})}}})}}}};
  return settings.dump();
}

SharedAgentAnswer ask_shared_agent_with(const AskSetup& setup, const UsableSharedAgent& agent,
                                        std::string_view message) {
  // Held until the function returns, the child's run included, so an exclusive taker waits for
  // running questions to finish.
  std::shared_lock held(shared_agents_lock());
  const fs::path dir = agent.dir;

  // Links in the clone are checked out as plain files; older clones learn it here.
  (void)shared_git_check(dir, {"config", kNoLinksSetting, "false"});
  // The three git steps form a chain in which each runs only if the one before it succeeded. The
  // first error is kept and the question goes on with the clone as it stands.
  std::optional<std::string> pull_error;
  if (auto fetched = shared_git_check(dir, {"fetch", "--quiet", "origin"}); !fetched) {
    pull_error = fetched.error();
  } else if (auto reset = shared_git_check(dir, {"reset", "--hard", "--quiet", "@{upstream}"}); !reset) {
    pull_error = reset.error();
  } else if (!shared_git_output(dir, {"rev-parse", "--short", "HEAD"})) {
    pull_error = "no commit after pull";
  }

  // This must follow the reset: the card just pulled decides the prompt, the model and the askers,
  // and `agent.card` serves only to name the agent when this read fails.
  auto read = read_agent_card(dir);
  if (!read) return failed(agent.card, read.error());
  const AgentCard& card = *read;
  const std::string label = core::agent_label(card);

  // Checked against the fresh card and before any copying or child process, so a change to the
  // askers counts from the next successful pull.
  if (!asker_may_ask(card.askers, git_user_email(setup.home))) return SharedAgentNotAsked{label, card.team, card.owner};

  // If the instructions cannot be read, the run continues with none.
  const std::string instructions = read_file_beneath(dir, card.prompt, kInstructionsLimit).value_or("");
  const context::TextCopyReport copies =
      context::text_copy_folder(dir, card.knowledge, {.program = setup.guard_program});
  // A document that could not be copied is logged and does not stop the question.
  for (const auto& [doc, reason] : copies.failures)
    std::fprintf(stderr, "%s\n", fmt::format("shared agent {}: {} has no text copy: {}", card.name, doc, reason).c_str());
  const std::string prompt =
      shared_agent_system_prompt(label, card.team, card.owner, card.knowledge, instructions, copies.copies);
  // The card's model is taken only when it is one of these three names; an absent or different
  // value becomes "sonnet".
  const std::string model =
      card.model && (*card.model == "haiku" || *card.model == "sonnet" || *card.model == "opus") ? *card.model
                                                                                                  : "sonnet";

  core::Command run;
  run.program = setup.viviro.string();
  run.args = {"-p",           "--restricted",         "--safe-mode", "--strict-mcp-config", "--tools",
              "Read,Glob,Grep", "--no-session-persistence", "--output-format", "stream-json", "--verbose",
              "--model",      model,                  "--system-prompt", prompt,
              // Every run carries the guards: the protected files denied, the secret hook on every tool.
              "--settings",   shared_agent_run_settings(setup.data, setup.home, setup.guard_program)};
  // Running in the clone makes the repo-relative paths in the prompt resolve for the agent's
  // tools.
  run.folder = dir;
  // The child does not inherit these, so a key or token set for this process is not passed on to
  // it.
  run.env_unset = {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"};
  const char* path = std::getenv("PATH");
  // viviro's own folder comes first in PATH, so programs beside it are found before others of the
  // same name.
  run.env_set = {{"PATH", fmt::format("{}:{}", setup.viviro.parent_path().string(), path ? path : "")},
                 {"TAMLIX_GUARD_CONFIG", setup.data.string()}};
  // The question goes through standard input, so its text can never be taken for a command-line
  // option.
  run.input = std::string(message);
  run.kill_group_on_exit = true;

  auto output = core::run_script_with_timeout(run, "viviro", setup.limit_secs);
  if (!output) {
    // Failures are told apart by their wording, so these strings must match what
    // run_script_with_timeout writes. With a limit of 120, "viviro didn't answer in 120 s and was
    // stopped" becomes "it did not answer within 120s".
    const std::string start_failure = "could not run viviro: ";
    if (output.error().starts_with(start_failure))
      return failed(card, "could not start viviro: " + output.error().substr(start_failure.size()));
    if (output.error() == fmt::format("viviro didn't answer in {} s and was stopped", setup.limit_secs))
      return failed(card, fmt::format("it did not answer within {}s", setup.limit_secs));
    return failed(card, output.error());
  }
  const AgentStream stream = read_agent_stream(output->stdout);
  if (!stream.answer) return failed(card, "it ended without an answer");
  AnswerParts parts = answer_parts(dir, *stream.answer, stream.files_read);
  // `body` is a view into `parts.body`, so `parts` must live until the text is shortened below.
  // Moving out its sources does not disturb it.
  const std::string_view body = core::trim_text(parts.body);
  // An answer made of nothing but a sources line ends here too, since that line is not part of the
  // body.
  if (body.empty()) return failed(card, "it gave an empty answer");

  core::SharedAgentAnswered answered;
  answered.name = card.name;
  answered.label = label;
  answered.team = card.team;
  answered.owner = card.owner;
  answered.source = agent.source;
  // Asked of the clone again, so after a failed pull it names the commit the answer really came
  // from.
  answered.commit = shared_git_output(dir, {"rev-parse", "--short", "HEAD"});
  answered.app_version = agent.app_version;
  // The sources were split off earlier, so shortening a long answer cannot cut them away.
  answered.answer = shorten_text(body, kAnswerChars);
  answered.sources = std::move(parts.sources);
  answered.pull_error = std::move(pull_error);
  return answered;
}

AskSetup ask_setup_for(const fs::path& viviro, const fs::path& home, const fs::path& data) {
  return {.viviro = viviro, .home = home, .data = data, .guard_program = own_program(), .limit_secs = 120};
}

SharedAgentAnswer ask_shared_agent(const fs::path& viviro, const UsableSharedAgent& agent, std::string_view message,
                                   const fs::path& home) {
  // The guard settings are built from this folder, so without it the question fails before any git
  // command or child starts.
  auto data = core::app_config_dir();
  if (!data) return failed(agent.card, data.error());
  return ask_shared_agent_with(ask_setup_for(viviro, home, *data), agent, message);
}

}  // namespace tamlix::org
