/*
 * Runs memory.sh as a child process to search the ledger for a message, then turns its output into
 * text for the turn context, references to the sources and a short state with a note. A question
 * is reduced to query words; with memory off or no words left, no process is started. The JSON
 * reply is ranked, filtered and cut to a character budget. Outcomes travel as one LedgerLookup
 * variant, so "memory off", "failed" and "nothing found" keep their own wording.
 * ledger_sections_for drives this for one turn, while project_ledger_lookup runs one ask per
 * project slug in parallel and merges the answers.
 */
#include "context/ledger.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "context/memory_policy.hpp"
#include "context/memory_sh.hpp"
#include "context/owner_facts.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "lists/kit_command.hpp"
#include "lists/kit_scripts.hpp"
#include "lists/queue_rows.hpp"

namespace tamlix::context {
namespace {

namespace fs = std::filesystem;

// Budgets count characters as core::char_count sees them, not bytes. Four passages at the cap of
// 1500 use up the 6000 exactly.
constexpr std::size_t kBudget = 6000;
constexpr std::size_t kPassageCap = 1500;
constexpr std::size_t kScopedMost = 5;
// The lowest score that can pass, however weak the best hit is; memory_sh_results raises it when
// the best hit is strong.
constexpr double kFloor = 15.0;

constexpr std::string_view kHitsHeading =
    "## from the ledger — cite the source if you use it; say 'not in the ledger' if it is not there\n";
// Used only when a lookup ran its course without a usable passage. A failed or disabled lookup
// must not use it, because it states that something is not in the ledger.
constexpr std::string_view kNothingOnThis =
    "from the ledger: nothing on this. if he is asking about what happened or what was decided, it is not in the "
    "ledger — say so, and do not fill it in.\n";
constexpr std::string_view kOffText =
    "memory is off (the archivist's switch), so the ledger was not checked. do not say anything is or is not in "
    "it.\n";
constexpr std::string_view kPreviousLine =
    "your previous reply had these ledger passages in front of it; if he asks why you brought something up, these "
    "are the sources:\n";
constexpr std::string_view kHowtoHeading = "# For this message: Tamlix's own how-to";
// Must not contain kHowtoHeading itself, or the replaced text would still carry the heading that
// neutralise_howto_heading removes.
constexpr std::string_view kHowtoQuoted = "# (quoted) For this message";

// Entries are lower case and compared whole, so words must go through message_words first. The
// array size is part of the type: adding a word means raising 137, and removing one without
// lowering it leaves an empty entry at the end.
constexpr std::array<std::string_view, 137> kStopWords = {
    "a",     "about",  "after", "again",  "all",    "also",   "alright", "am",     "an",     "and",
    "any",   "are",    "as",    "at",     "be",     "been",   "bit",     "but",    "by",     "can",
    "could", "did",    "do",    "does",   "doing",  "done",   "for",     "from",   "get",    "go",
    "going", "good",   "got",   "great",  "had",    "has",    "have",    "he",     "hello",  "her",
    "here",  "hey",    "hi",    "him",    "his",    "how",    "i",       "i'm",    "if",     "in",
    "into",  "is",     "it",    "it's",   "its",    "just",   "know",    "let",    "let's",  "like",
    "lot",   "make",   "me",    "more",   "my",     "need",   "nice",    "no",     "nope",   "not",
    "now",   "of",     "off",   "ok",     "okay",   "on",     "one",     "or",     "our",    "out",
    "please", "really", "right", "said",  "say",    "she",    "should",  "so",     "some",   "sure",
    "tell",  "than",   "thank", "thanks", "that",   "that's", "the",     "their",  "them",   "then",
    "there", "these",  "they",  "think",  "this",   "those",  "to",      "too",    "up",     "us",
    "very",  "want",   "was",   "we",     "well",   "were",   "what",    "what's", "when",   "where",
    "which", "who",    "why",   "will",   "with",   "would",  "yeah",    "yep",    "yes",    "you",
    "your",  "cool",   "fine",  "thing",  "things", "shorter", "longer"};

bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}



// The apostrophe counts as a word character, so "what's" stays in one piece and can match its
// stop-word entry.
bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
  return c >= 0xAA && core::is_unicode_alnum(c);
}

// The pieces of the text between runs of white space.
std::vector<std::string_view> split_at_space(std::string_view text) {
  // The pieces are views into `text`, so they are valid only as long as its storage is. `start` is
  // npos while between pieces, which keeps runs of white space from giving empty pieces.
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view trim_blank_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.remove_suffix(1);
  return s;
}

// Without a newline, find gives npos and substr keeps the whole text. The '\r' of a CRLF line end
// is dropped too.
std::string_view first_line(std::string_view s) {
  std::size_t nl = s.find('\n');
  s = s.substr(0, nl);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Only `text` is lowered, so `prefix` must already be lower case. `at` must not lie beyond the end
// of the text, or the unsigned subtraction would wrap around.
bool has_prefix_ci(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    char a = text[at + k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[k]) return false;
  }
  return true;
}

// One scan of strip_passage_tags; true when something was removed.
bool strip_pass(std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t match = 0;
    if (has_prefix_ci(text, i, "</passage")) match = 9;
    else if (has_prefix_ci(text, i, "<passage")) match = 8;
    if (match == 0) {
      out += text[i++];
      continue;
    }
    changed = true;
    // A tag goes up to its '>' only when that comes before the line ends. With an unclosed
    // "<passage id=3" just the eight characters of "<passage" are removed and the rest of the line
    // stays, so a stray tag cannot swallow the text after it.
    std::size_t after = i + match;
    std::size_t end = text.find_first_of(">\n\r", after);
    i = (end != std::string::npos && text[end] == '>') ? end + 1 : after;
  }
  text = std::move(out);
  return changed;
}

// One element of the JSON array that `ask --json` prints.
struct RawPassage {
  std::uint64_t id = 0;
  double score = 0;
  std::optional<std::string> kind;
  std::optional<std::string> ts;
  std::optional<std::string> source;
  std::optional<std::string> text;
  bool redacted = false;
  std::optional<std::string> match;
  std::optional<double> cos;
};
// Only id and score are marked as required; a passage without the other fields is still usable,
// and kept_passage fills in "unknown" or an empty text.
TAMLIX_RECORD(RawPassage, (id, req), (score, req), (kind, opt_def), (ts, opt_def), (source, opt_def),
              (text, opt_def), (redacted, def), (match, opt_def), (cos, opt_def));

double two_decimals(double score) { return std::round(score * 100.0) / 100.0; }

// `text` is the body already cut to the budget, while the snippet is made from the full raw text,
// on one line and at most 240 characters before its ellipsis. A blank time stamp is dropped, so
// that later code prints "unknown" instead of nothing.
LedgerPassage kept_passage(const RawPassage& raw, std::string text) {
  LedgerPassage p;
  p.id = raw.id;
  p.score = two_decimals(raw.score);
  p.kind = raw.kind.value_or("unknown");
  if (raw.ts && !core::trim_text(*raw.ts).empty()) p.ts = raw.ts;
  p.source = raw.source.value_or("");
  p.snippet = ledger_hits_clip(raw.text.value_or(""), 240);
  p.redacted = raw.redacted;
  p.text = std::move(text);
  return p;
}

// Whether the passage shares at least half of the query words (by their stems).
bool shares_half(std::string_view text, const std::vector<std::string>& words) {
  if (words.empty()) return true;
  const std::string low = core::lower_text(text);
  std::size_t found = 0;
  for (const auto& w : words) {
    std::size_t n = core::char_count(w);
    // Words of up to four characters are searched whole; longer ones lose two characters but keep
    // at least four. "meeting" becomes "meeti" and "plans" becomes "plan", so simple endings still
    // match. The search is for substrings, so "plan" is also found in "explanation".
    std::string stem = n <= 4 ? w : core::first_chars(w, std::max<std::size_t>(n - 2, 4));
    if (low.find(stem) != std::string::npos) ++found;
  }
  // Doubling avoids rounding: of three words two must be found, since 2 * 1 is less than 3 and 2 *
  // 2 is not.
  return 2 * found >= words.size();
}

std::string clip_reason(std::string_view reason) { return ledger_hits_clip(reason, 120); }

std::vector<std::string> ask_args(std::string_view question, const std::string* project) {
  // The owner's words go after "--", so a message starting with "-" is never an option.
  std::vector<std::string> args = {"ask", "--limit", "8", "--json"};
  if (project) {
    args.push_back("--project");
    args.push_back(*project);
  }
  args.push_back("--");
  args.emplace_back(question);
  return args;
}

// A null `project` asks the whole ledger. A command that could not run becomes Failed here; one
// that ran and exited with an error is judged by memory_sh_results.
LedgerLookup run_ask(const fs::path& script, std::string_view question, const std::string* project,
                     const std::vector<std::string>& words) {
  auto ran = memory_sh_run(memory_sh_env(script, ask_args(question, project)), kAskLimit);
  if (!ran) return {LedgerLookup::Failed{ran.error()}};
  return memory_sh_results(*ran, words);
}

std::string header_value(std::string_view v) { return core::title_slug(v); }

}  // namespace

// ---- The runner ----

Result<fs::path> memory_sh_path(const fs::path& hq) {
  // No HQ set yet must not find a script relative to the working folder.
  if (!hq.is_absolute()) return fail(fmt::format("memory.sh not found at {}", (hq / ".viviro/scripts/memory.sh").string()));
  fs::path path = lists::kit_script_path(hq, "memory.sh");
  const auto [st, e] = core::sys::stat_quietly(path, true);
  if (e != 0) {
    // A missing file or folder is reported as "not found", like a path that is no regular file;
    // other stat errors, such as a denied permission, keep their system text.
    if (e == ENOENT || e == ENOTDIR) return fail(fmt::format("memory.sh not found at {}", path.string()));
    return fail(fmt::format("could not stat {}: {}", path.string(), core::os_error_text(e)));
  }
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("memory.sh not found at {}", path.string()));
  // One execute bit for owner, group or others is enough here. The mask 0777 leaves the file type
  // out of the mode shown.
  if ((st.st_mode & 0111) == 0) return fail(fmt::format("memory.sh is not executable (mode {:o})", st.st_mode & 0777));
  return path;
}

core::Command memory_sh_env(const fs::path& script, const std::vector<std::string>& args) {
  core::Command command = lists::kit_script_command(script, args);
  command.env_set.emplace_back("PATH", lists::kit_path_var());
  // These would point the script at another ledger or transcript than this HQ's.
  for (const char* name : {"MEMORY_HQ_ROOT", "MEMORY_DB", "MEMORY_TRANSCRIPT"}) command.env_unset.emplace_back(name);
  return command;
}

// An error means that the command did not start, could not be waited on or ran out of time. A
// non-zero exit is no error here: it comes back with success false and its stderr, from which
// memory_sh_results takes the reason.
Result<MemoryShOutput> memory_sh_run(const core::Command& command, std::chrono::milliseconds limit) {
  auto run = core::run_command_for(command, "memory.sh", limit);
  if (!run) {
    switch (run.error().kind) {
      case core::RunFault::Kind::start:
        return fail(fmt::format("could not start memory.sh: {}", run.error().reason));
      case core::RunFault::Kind::wait:
        return fail(fmt::format("could not wait on memory.sh: {}", run.error().reason));
      case core::RunFault::Kind::limit:
        return fail(fmt::format("timed out after {} ms", limit.count()));
    }
  }
  auto text = core::script_output_of(std::move(*run));
  return MemoryShOutput{std::move(text.stdout), std::move(text.stderr), text.success};
}

// ---- Lookups ----

LedgerLookup memory_sh_results(const MemoryShOutput& run, const std::vector<std::string>& query_words) {
  if (!run.success) {
    // The first line of stderr that is not blank becomes the reason; with none there is only the
    // general sentence.
    for (std::string_view rest = run.stderr; !rest.empty();) {
      std::size_t nl = rest.find('\n');
      std::string_view line = core::trim_text(rest.substr(0, nl));
      if (!line.empty()) return {LedgerLookup::Failed{clip_reason(line)}};
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return {LedgerLookup::Failed{"exited non-zero"}};
  }
  std::string_view out = core::trim_text(run.stdout);
  // A JSON array starts with '['. Other output is taken as one of the script's plain sentences,
  // known by how its first line begins; an unknown sentence counts as a failure, never as "nothing
  // found".
  if (!out.starts_with('[')) {
    std::string_view line = core::trim_text(first_line(out));
    if (out.empty() || line.starts_with("not in the ledger") || line.starts_with("nothing to search on"))
      return {LedgerLookup::Nothing{}};
    if (line.starts_with("memory is off")) return {LedgerLookup::Off{}};
    if (line.starts_with("the ledger has not been built")) return {LedgerLookup::Failed{"the ledger has not been built yet"}};
    return {LedgerLookup::Failed{fmt::format("unrecognised output: {}", clip_reason(line))}};
  }
  auto raw = core::json::read_text<std::vector<RawPassage>>(out);
  if (!raw) return {LedgerLookup::Failed{fmt::format("unrecognised output: ask --json did not parse: {}", raw.error())}};

  // Forgotten passages are taken out before ranking, so they can neither set the top score nor be
  // counted as candidates. A NaN score would break the ordering that the sort needs.
  std::vector<RawPassage> sorted;
  for (auto& p : *raw)
    if (!core::is_forgotten_ledger_id(p.id) && std::isfinite(p.score)) sorted.push_back(std::move(p));
  std::stable_sort(sorted.begin(), sorted.end(), [](const RawPassage& a, const RawPassage& b) { return a.score > b.score; });
  if (sorted.empty()) return {LedgerLookup::Nothing{}};

  const double top = sorted.front().score;
  // The floor follows the best hit: a top score of 30 gives 24, while 16 would give 12.8 and is
  // raised to 15. With a top score under 15 no passage passes.
  const double floor = std::max(0.8 * top, kFloor);
  std::vector<LedgerPassage> kept;
  std::size_t used = 0;
  for (const auto& p : sorted) {
    if (p.score < floor) continue;
    const std::string_view text = p.text ? std::string_view(*p.text) : std::string_view();
    // A passage matched by meaning may use quite different words from the question, so it skips
    // the word test. A "vec" match needs a cosine of at least 0.66 for that; one without a cosine
    // must share half of the words.
    const bool by_meaning = p.match == "both" || (p.match == "vec" && p.cos && *p.cos >= 0.66);
    if (!by_meaning && !shares_half(text, query_words)) continue;
    if (used >= kBudget) break;
    const std::size_t remaining = kBudget - used;
    const std::string_view trimmed = core::trim_text(text);
    const std::size_t length = core::char_count(trimmed);
    // A passage that no longer fits ends the selection rather than being squeezed into what is
    // left. With 5000 characters used, one of 1200 stops the loop, while one of 900 is still
    // taken.
    if (!kept.empty() && std::min(length, kPassageCap) > remaining) break;
    const std::size_t cap = std::min(remaining, kPassageCap);
    // One character is left for the ellipsis, so a cut body is exactly `cap` characters long: 1499
    // and the "…".
    std::string body = length <= cap ? std::string(trimmed) : core::first_chars(trimmed, cap - 1) + "…";
    used += core::char_count(body);
    kept.push_back(kept_passage(p, std::move(body)));
  }
  if (!kept.empty()) return {LedgerLookup::Hits{std::move(kept)}};
  // Candidates came back but none was kept, be it for the floor or for the shared words. Their
  // number and the top score go into the note of ledger_state_and_note.
  return {LedgerLookup::NothingRelevant{sorted.size(), top}};
}

LedgerLookup ledger_lookup(const fs::path& data_dir, const fs::path& hq, std::string_view question) {
  // The switch is checked before anything else, so with memory off the question never reaches the
  // script.
  if (data_dir.empty() || !memory_is_on(data_dir, hq)) return {LedgerLookup::Off{}};
  auto words = ledger_query_words(question);
  // A message such as "ok, thanks" holds only stop words, and is answered with Nothing without
  // starting a process.
  if (words.empty()) return {LedgerLookup::Nothing{}};
  auto script = memory_sh_path(hq);
  if (!script) return {LedgerLookup::Failed{script.error()}};
  return run_ask(*script, question, nullptr, words);
}

LedgerLookup project_ledger_lookup(const fs::path& data_dir, const fs::path& hq, std::string_view question,
                                   const std::vector<std::string>& slugs) {
  if (data_dir.empty() || !memory_is_on(data_dir, hq)) return {LedgerLookup::Off{}};
  std::string_view q = core::trim_text(question);
  while (q.starts_with('-')) q.remove_prefix(1);
  const std::string asked(core::trim_text(q));
  auto words = ledger_query_words(asked);
  // Names that are no valid slugs are dropped silently, since each kept one becomes the value of a
  // --project argument.
  std::vector<std::string> kept;
  for (const auto& s : slugs)
    if (is_project_slug(s)) kept.push_back(s);
  if (kept.empty() || words.empty()) return {LedgerLookup::Nothing{}};
  auto script = memory_sh_path(hq);
  if (!script) return {LedgerLookup::Failed{script.error()}};

  // One ask per slug, all at once; each thread fills only its own result.
  std::vector<LedgerLookup> results(kept.size());
  std::vector<std::thread> asks;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    // `k` is captured by value because the loop changes it while earlier threads run. An exception
    // must not leave the thread, as that would end the program, so it becomes that slug's Failed
    // result.
    auto ask = [&, k] {
      try {
        results[k] = run_ask(*script, asked, &kept[k], words);
      } catch (const std::exception&) {
        results[k] = {LedgerLookup::Failed{"a scoped ask panicked"}};
      }
    };
    // When no thread can be started the ask runs right here, which is slower but gives the same
    // result.
    if (auto t = core::start_thread(fmt::format("ledger-ask-{}", k), ask)) asks.push_back(std::move(*t));
    else ask();
  }
  // The threads use local variables by reference, and their results are read just below, so all
  // must be joined first.
  for (auto& t : asks) t.join();
  std::vector<LedgerPassage> joined;
  for (auto& r : results)
    if (auto* hits = std::get_if<LedgerLookup::Hits>(&r.value))
      for (auto& p : hits->passages) joined.push_back(std::move(p));
  // Without a passage from any slug, the outcome of the first kept slug stands for all of them.
  // `kept` is not empty here, so there is a first result.
  if (joined.empty()) return std::move(results.front());
  std::stable_sort(joined.begin(), joined.end(),
                   [](const LedgerPassage& a, const LedgerPassage& b) { return a.score > b.score; });
  std::vector<LedgerPassage> taken;
  std::set<std::uint64_t> ids;
  std::size_t total = 0;
  for (auto& p : joined) {
    // Two projects can return the same passage. The list is sorted by score, so the copy kept is
    // the one with the highest score, and a repeat costs neither a place nor budget.
    if (ids.contains(p.id)) continue;
    if (taken.size() == kScopedMost) break;
    std::size_t length = core::char_count(p.text);
    // Each ask had a budget of its own, so the joined list is held to 6000 characters again. After
    // four passages of 1500 a fifth ends the loop, even though kScopedMost would allow it.
    if (!taken.empty() && total + length > kBudget) break;
    ids.insert(p.id);
    total += length;
    taken.push_back(std::move(p));
  }
  return {LedgerLookup::Hits{std::move(taken)}};
}

// The text differs by outcome, and only a lookup that ran may say that something is not in the
// ledger. `previous` is listed after each outcome, even a failed one, as the owner may still ask
// about the last reply.
std::string ledger_hits_text(const LedgerLookup& lookup, const std::vector<core::LedgerRef>& previous) {
  std::string out;
  if (const auto* hits = std::get_if<LedgerLookup::Hits>(&lookup.value)) {
    out += kHitsHeading;
    out += kQuotedRecordRule;
    out += '\n';
    out += "\n";
    for (const auto& p : hits->passages) {
      out += fmt::format("<passage id={} source={} kind={} ts={} score={:.1f}{}>\n", p.id, header_value(p.source),
                         header_value(p.kind), header_value(p.ts.value_or("unknown")), p.score,
                         p.redacted ? " redacted=yes" : "");
      // Tags are stripped so that stored text cannot close its <passage> block early. The heading
      // is replaced afterwards, because removing a tag from its middle could join its two halves.
      // The trimmed view points into a temporary string that lives until this statement ends.
      out += trim_blank_end(neutralise_howto_heading(strip_passage_tags(p.text)));
      out += "\n</passage>\n\n";
    }
  } else if (const auto* failed = std::get_if<LedgerLookup::Failed>(&lookup.value)) {
    out = fmt::format("the ledger was not checked for this message ({}). do not say anything is or is not in it.\n",
                      clip_reason(failed->reason));
  } else if (std::holds_alternative<LedgerLookup::Off>(lookup.value)) {
    out = kOffText;
  } else {
    out = kNothingOnThis;
  }
  if (!previous.empty()) {
    out += "\n";
    out += kPreviousLine;
    for (const auto& r : previous)
      out += fmt::format("- kind={} ts={} source={} (ledger id {})\n", r.kind, r.ts.value_or("unknown"), r.source, r.id);
  }
  return out;
}

// References carry the short snippet and not the passage text. Outcomes other than Hits give an
// empty list.
std::vector<core::LedgerRef> ledger_refs_of(const LedgerLookup& lookup) {
  std::vector<core::LedgerRef> refs;
  if (const auto* hits = std::get_if<LedgerLookup::Hits>(&lookup.value))
    for (const auto& p : hits->passages) refs.push_back({p.id, p.score, p.kind, p.ts, p.source, p.snippet, p.redacted});
  return refs;
}

// ---- Text helpers ----

std::vector<std::string> message_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view piece : split_at_space(text)) {
    // Cut non-word characters from both ends, one character at a time.
    std::size_t start = 0, end = piece.size();
    while (start < end) {
      std::size_t i = start;
      if (is_word_char(core::next_utf8_char(piece, i))) break;
      start = i;
    }
    while (end > start) {
      // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last
      // character, so a character of several bytes is tested and cut as a whole.
      std::size_t back = end - 1;
      while (back > start && (static_cast<unsigned char>(piece[back]) & 0xC0) == 0x80) --back;
      std::size_t i = back;
      if (is_word_char(core::next_utf8_char(piece.substr(0, end), i))) break;
      end = back;
    }
    std::string word = core::lower_text(piece.substr(start, end - start));
    // A piece made only of punctuation, such as "--", is cut down to nothing and dropped.
    // Punctuation inside a word stays: "(follow-up)," gives "follow-up".
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> ledger_query_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string w : message_words(text)) {
    // "project's" is searched as "project". Stop words are tested first, so "that's" stays whole
    // and is dropped by the next line; "he's" becomes "he" and falls to the three-character
    // minimum.
    if (w.size() >= 2 && w.ends_with("'s") && !is_stop_word(w)) w.resize(w.size() - 2);
    if (core::char_count(w) < 3 || is_stop_word(w)) continue;
    // Repeated words count once, or they would weigh double in the half that shares_half asks for.
    if (std::find(out.begin(), out.end(), w) != out.end()) continue;
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<std::string> plain_words(std::string_view text) {
  std::vector<std::string> out;
  const std::string words = core::words_of(text);
  // The pieces point into the local string `words`, so they are copied into strings of their own
  // before it goes away.
  for (std::string_view piece : split_at_space(words)) out.emplace_back(piece);
  return out;
}

bool is_project_slug(std::string_view text) {
  // A leading '-' is refused because the slug follows --project on the command line, where it
  // could be read as another option.
  if (text.empty() || text.size() > 64 || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string strip_passage_tags(std::string_view text) {
  std::string out(text);
  // Removing a tag can form a new one from the text around it: "<pass<passage>age>" becomes
  // "<passage>" after one scan. Scans repeat until one changes nothing; each change shortens the
  // text, so this ends.
  while (strip_pass(out)) {
  }
  return out;
}

std::string ledger_hits_clip(std::string_view text, std::size_t n) {
  std::string joined;
  for (std::string_view piece : split_at_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (core::char_count(joined) <= n) return joined;
  // The ellipsis comes on top of `n`, so a clipped text has n + 1 characters. Since white space
  // was joined to single spaces, the result is always one line.
  return core::first_chars(joined, n) + "…";
}

std::string neutralise_howto_heading(std::string_view text) {
  std::string out;
  for (std::size_t at = 0;;) {
    std::size_t hit = text.find(kHowtoHeading, at);
    out.append(text.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
    if (hit == std::string_view::npos) return out;
    out += kHowtoQuoted;
    // Goes on behind the heading in the source text, so the replacement itself is not searched.
    // The match is exact, including upper and lower case.
    at = hit + kHowtoHeading.size();
  }
}

// ---- For the turn context ----

std::pair<std::string, std::string> ledger_state_and_note(const LedgerLookup& lookup) {
  // One overload per outcome and no catch-all, so an outcome added to the variant does not compile
  // until it has its words here. Both kinds of "nothing" share the state "floor-not-met" and
  // differ only in the note.
  struct Words {
    std::pair<std::string, std::string> operator()(const LedgerLookup::Hits& h) const {
      return {"fired", fmt::format("ledger fired: {} passage(s), top {:.1f}", h.passages.size(),
                                   h.passages.empty() ? 0.0 : h.passages.front().score)};
    }
    std::pair<std::string, std::string> operator()(const LedgerLookup::NothingRelevant& n) const {
      return {"floor-not-met",
              fmt::format("ledger floor-not-met: {} returned, none cleared the floor (top {:.1f})", n.candidates, n.top_score)};
    }
    std::pair<std::string, std::string> operator()(const LedgerLookup::Nothing&) const {
      return {"floor-not-met", "ledger floor-not-met: nothing matched"};
    }
    std::pair<std::string, std::string> operator()(const LedgerLookup::Failed& f) const {
      return {"skipped", fmt::format("ledger skipped: {}", f.reason)};
    }
    std::pair<std::string, std::string> operator()(const LedgerLookup::Off&) const {
      return {"disabled", "ledger disabled: memory is off"};
    }
  };
  return std::visit(Words{}, lookup.value);
}

LedgerSections ledger_sections_for(std::string_view message, const fs::path& hq, const fs::path& data_dir,
                                   const std::vector<core::LedgerRef>& previous) {
  LedgerSections out;
  // The facts run on a short-lived thread of their own while the lookup runs here.
  auto facts = [&] { out.owner_facts = owner_facts_block(data_dir, hq, kBriefLimit); };
  auto thread = core::start_thread("owner-facts", facts);
  if (!thread) facts();
  LedgerLookup lookup = ledger_lookup(data_dir, hq, message);
  // Earlier references are filtered again on each turn before they are shown, and the new ones
  // before they are handed back, while state and note describe the lookup as it came.
  out.ledger_section = ledger_hits_text(lookup, core::filter_ledger_refs(previous));
  out.refs = core::filter_ledger_refs(ledger_refs_of(lookup));
  std::tie(out.state, out.note) = ledger_state_and_note(lookup);
  // The thread writes into `out`, so it must be finished before `out` is returned.
  if (thread) thread->join();
  return out;
}

}  // namespace tamlix::context
