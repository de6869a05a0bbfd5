/*
 * Turns the way a turn ended into the words the user reads, and checks a reply's text against what
 * really happened. The functions share no mutable state and can be called in any order. The claim
 * check is the longest path: queue_claim_words normalises the reply, splits it into paragraphs and
 * then sentences, and looks for wording that says work is queued or running. The rest add a source
 * line, read a queue request out of JSON, shorten or compare text, and scan an event stream for
 * tool use.
 */
#include "context/turn_outcome.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "lists/queue_rows.hpp"
#include "lists/rows.hpp"
#include "core/records_agents.hpp"

namespace tamlix::context {
namespace {

using core::json::Json;

// Gives the failure sentences a brain to name when no detail came with the outcome.
std::string brain_or_default(const std::optional<std::string>& detail) { return detail.value_or("viviro"); }

// Both lists are matched as plain substrings of lowered text with straight apostrophes, so entries
// must be written that way. A trailing space, as in "not ", keeps an entry from matching the start
// of a longer word such as "note".
constexpr std::array kClaims = {"queued",   "in the queue", "on the queue", "to the queue",   "queuing",
                                "queueing", "i'll queue",   "i will queue", "under way",      "underway",
                                "kicked off", "is running now", "are running now", "running now", "in flight",
                                "dispatched"};
constexpr std::array kHedges = {"not ",   "n't",      "nothing",  "never",        "no row",    "no run",
                                "if ",    "once ",    "when ",    "want me",      "shall i",   "should i",
                                "say the word", "say \"", "would you", "unless"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A sentence claims work when it holds a claim phrase, no hedge, and isn't a question. "i queued
// it." counts, while "nothing is queued." and "is it queued?" do not.
bool sentence_claims(std::string_view sentence) {
  // The added spaces let entries that end in a space match the last word of a sentence too.
  std::string padded = fmt::format(" {} ", core::trim_text(sentence));
  if (core::trim_text(padded).ends_with('?')) return false;
  if (std::none_of(kClaims.begin(), kClaims.end(), [&](const char* w) { return contains(padded, w); })) return false;
  return std::none_of(kHedges.begin(), kHedges.end(), [&](const char* w) { return contains(padded, w); });
}

bool paragraph_claims(std::string_view paragraph) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < paragraph.size(); ++i) {
    char c = paragraph[i];
    if (c == '\n' || c == '!' || c == '.' || c == ';' || c == '?') {
      // The closing mark is kept in the piece, because sentence_claims needs to see a question
      // mark.
      if (sentence_claims(paragraph.substr(start, i + 1 - start))) return true;
      start = i + 1;
    }
  }
  // Text after the last mark is a sentence as well, so a reply without a final full stop is still
  // checked.
  return start < paragraph.size() && sentence_claims(paragraph.substr(start));
}

// One claiming paragraph is enough. Paragraphs that open with a bracket are skipped, which also
// covers notes in the form queue_claim_words produces. The views point into text, so it must
// outlive the loop.
bool reply_claims_work(std::string_view reply) {
  const std::string text = core::lower_text(plain_apostrophes(reply));
  std::string_view rest = text;
  while (true) {
    auto cut = rest.find("\n\n");
    std::string_view paragraph = core::trim_text(rest.substr(0, cut));
    if (!paragraph.starts_with('(') && paragraph_claims(paragraph)) return true;
    if (cut == std::string_view::npos) return false;
    rest = rest.substr(cut + 2);
  }
}

// Accepts 1 to 64 ASCII letters, digits, hyphens, dots and underscores, with no dot in front. So
// "web-app.2" passes, while "a/b" and ".." are refused.
bool plain_project_key(std::string_view key) {
  if (key.empty() || key.size() > 64 || key.front() == '.') return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

}  // namespace

std::string plain_apostrophes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with("\u2018") || rest.starts_with("\u2019")) {
      out += '\'';
      // Each curly quote takes three bytes in UTF-8: two are skipped here and the third by the
      // loop's own step.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view outcome_word(TurnOutcome outcome) { return core::json::word_of(outcome); }

// What detail means depends on the outcome: a brain's name, a reason, a length of time or a whole
// sentence. Each case gives its own fallback, so a missing detail still yields a complete message.
// An outcome of ok gives an empty string.
std::string brain_failure_words(TurnOutcome outcome, const std::optional<std::string>& detail) {
  switch (outcome) {
    case TurnOutcome::ok: return "";
    case TurnOutcome::no_binary: {
      const std::string brain = brain_or_default(detail);
      return fmt::format(
          "{} isn't on this machine's PATH, so there's no way to reach HQ. install {}, or pick a different brain in "
          "Settings.",
          brain, brain == "viviro" ? "viviro code" : brain);
    }
    case TurnOutcome::no_voice:
      return fmt::format("i can't read Team/VOICE.md, so i won't answer as myself. {}",
                         detail.value_or("check the HQ root in Settings."));
    case TurnOutcome::died:
      // The dash belongs to the optional part, so without a detail the sentence closes cleanly
      // after "came back".
      return fmt::format("the session died and nothing came back{}. ask again.",
                         detail ? fmt::format(" \u2014 {}", *detail) : "");
    case TurnOutcome::session_gone:
      return "HQ dropped the conversation and starting a fresh one failed too. nothing came back. ask again and it'll "
             "open a new session.";
    case TurnOutcome::credits_exhausted: return "out of credits. nothing ran, and nothing will until the quota resets.";
    case TurnOutcome::not_authenticated: {
      const std::string brain = brain_or_default(detail);
      return fmt::format(
          "{} is signed out, so nothing ran \u2014 press Sign in on the {} banner and send it once it's green.", brain,
          brain);
    }
    // The detail of an overloaded run is the service's own error text, never a name to put in the sentence.
    case TurnOutcome::overloaded: return "the api is overloaded \u2014 a 529. nothing came back. try again in a minute.";
    case TurnOutcome::timed_out:
      return fmt::format("nothing came back in {} and i stopped waiting. the team may still be running \u2014 check "
                         "the queue.",
                         detail.value_or("a long while"));
    case TurnOutcome::not_wired: return detail.value_or("that brain isn't wired up yet.");
    case TurnOutcome::cancelled: return stopped_words(false);
    case TurnOutcome::app_error:
      return "something broke on my side, so i stopped following that one. if a team was already on it, it still is "
             "\u2014 check the queue.";
  }
  return "";
}

std::string stopped_words(bool work_queued) {
  if (work_queued)
    return "stopped, on your say-so. whatever it had done up to that point is in the queue; nothing more is coming.";
  return "stopped, on your say-so. nothing more is coming.";
}

std::optional<std::string> queue_claim_words(std::string_view reply, bool report_turn, const QueueOrRunAlive& alive) {
  if (report_turn)
    return "(Nothing was queued: a reply to a report can't add work to the queue, only a message of yours can. Say "
           "\"queue it\" and it will be.)";
  if (!reply_claims_work(reply)) return std::nullopt;
  // Asked only once the reply is known to make a claim. An empty function counts as no proof of
  // work, so the note is still returned.
  if (alive && alive()) return std::nullopt;
  return "(Nothing is queued or running for that: no queue row was written and no run started. Say \"queue it\" and "
         "it will be.)";
}

// The app version is preferred over the commit when both are present.
std::string version_commit_line(const core::SharedAgentAnswered& agent) {
  if (agent.app_version) return fmt::format("version {}", *agent.app_version);
  return fmt::format("commit {}", agent.commit.value_or(""));
}

// Returns nothing when there is no agent, or when the reply already names the team and also cites
// the version, commit or a source file. One without the other still gets the footer.
std::optional<std::string> source_footer(const core::SharedAgentAnswered* agent, std::string_view reply) {
  if (!agent) return std::nullopt;
  // The two branches make a new string, and binding it to a reference keeps it alive to the end of
  // the function.
  const std::string& mark = agent->app_version ? *agent->app_version : agent->commit.value_or("");
  // An empty mark would be found in every reply, so it must not count as a citation.
  bool cites = !mark.empty() && contains(reply, mark);
  for (const auto& file : agent->sources) {
    if (cites) break;
    cites = contains(reply, file);
    // The bare file name is enough: for "docs/limits.md", a reply that mentions "limits.md" cites
    // it.
    if (auto slash = file.rfind('/'); !cites && slash != std::string::npos)
      cites = contains(reply, std::string_view(file).substr(slash + 1));
  }
  const bool names_team = contains(core::lower_text(reply), core::lower_text(agent->team));
  if (cites && names_team) return std::nullopt;
  std::string files;
  for (const auto& file : agent->sources) files += (files.empty() ? "" : ", ") + file;
  return fmt::format("\n\n\u2014 Source: {} ({} team, owner {}), {}{}", agent->name, agent->team, agent->owner,
                     version_commit_line(*agent), files.empty() ? "" : ", " + files);
}

// Takes a bare string, or an object with "text" or else "request". Other shapes, and text that is
// empty after sanitising, give no action.
std::optional<QueueAction> queue_action_fields(const Json& item) {
  std::string text;
  std::optional<std::string> project;
  if (item.is_string()) {
    text = item.get<std::string>();
  } else if (item.is_object()) {
    auto request = item.find("text");
    // "request" is tried only when "text" is absent. A "text" that isn't a string rejects the
    // item.
    if (request == item.end()) request = item.find("request");
    if (request == item.end() || !request->is_string()) return std::nullopt;
    text = request->get<std::string>();
    if (auto p = item.find("project"); p != item.end() && p->is_string()) {
      std::string_view key = core::trim_text(p->get_ref<const std::string&>());
      // A key that fails the check is dropped while the request itself is kept, now without a
      // project.
      if (plain_project_key(key)) project = std::string(key);
    }
  } else {
    return std::nullopt;
  }
  QueueAction action{lists::sanitise_text(text), std::move(project)};
  if (action.text.empty()) return std::nullopt;
  return action;
}

// Lets two wordings of one request compare equal despite case, spacing or a clipped ending: "Fix
// the Login..." becomes "fix the login".
std::string request_compare_form(std::string_view text) {
  while (text.ends_with("...")) text.remove_suffix(3);
  std::string joined;
  std::size_t i = 0;
  // Collects words separated by whitespace. The casts matter because isspace is undefined for
  // negative char values, which bytes of non-ASCII text can be.
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) joined += (joined.empty() ? "" : " ") + std::string(text.substr(start, i - start));
  }
  return core::lower_text(joined);
}

// Each line break becomes one space, so the character count is unchanged by the swap. The ellipsis
// comes on top of at_most, so a clipped result is one character longer than the limit.
std::string line_break_clip(std::string_view text, std::size_t at_most) {
  std::string flat(text);
  std::replace_if(flat.begin(), flat.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  if (core::char_count(flat) <= at_most) return flat;
  return core::first_chars(flat, at_most) + "\u2026";
}

// Trims before measuring, so outer whitespace doesn't use up the 200 characters.
std::string short_clip(std::string_view text) {
  std::string_view trimmed = core::trim_text(text);
  if (core::char_count(trimmed) <= 200) return std::string(trimmed);
  return core::first_chars(trimmed, 200) + "\u2026";
}

// The cost includes the newline: with a budget of 10, "abcd" costs 5 and leaves 5, and then
// "abcde" at 6 is refused. A refusal changes neither budget nor buffer, so the caller can stop or
// try a shorter line.
bool push_line_within_budget(std::size_t& budget, std::string& buffer, std::string_view line) {
  const std::size_t cost = core::char_count(line) + 1;
  if (cost > budget) return false;
  budget -= cost;
  buffer.append(line);
  buffer += '\n';
  return true;
}

// Reads one JSON event per line and stops at the first tool_use block in an assistant message.
// Lines that don't parse or have another shape are skipped, so true means that none was found, and
// an empty stream gives true.
bool stream_has_no_tool_use(std::string_view stream) {
  while (!stream.empty()) {
    auto nl = stream.find('\n');
    std::string_view line = stream.substr(0, nl);
    // The stream moves on before the line is examined, so each continue below goes to the next
    // line instead of repeating this one.
    stream = nl == std::string_view::npos ? std::string_view() : stream.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    Json event = core::json::parse_text(line).value_or(Json());
    // The object test must come first, because value() throws on other JSON types. Comparing as
    // Json lets a "type" that isn't a string simply fail to match.
    if (!event.is_object() || event.value("type", Json()) != "assistant") continue;
    auto message = event.find("message");
    if (message == event.end() || !message->is_object()) continue;
    auto content = message->find("content");
    if (content == message->end() || !content->is_array()) continue;
    for (const auto& block : *content)
      if (block.is_object() && block.value("type", Json()) == "tool_use") return false;
  }
  return true;
}

}  // namespace tamlix::context
