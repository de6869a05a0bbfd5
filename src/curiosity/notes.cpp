/*
 * Turns the sectioned text of a pass's answer into stored results. file_pass_answer drives it: it
 * reads and filters every section in memory first, and gives up before any write when too little
 * is left. Then it writes in a fixed order: facts into dossiers, docs/research.md, inside jokes,
 * the openers file and last the state. A failed research.md ends the pass there, while jokes or
 * openers that cannot be written are just logged. The state is read before store_pass_results
 * changes it, because its old personality and used lines feed the opener checks.
 */
#include "curiosity/notes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "context/ledger_ingest.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::curiosity {
namespace fs = std::filesystem;

namespace {

// add_inside_jokes adds first and trims to this number afterwards, so the list may be longer for a
// moment inside the change.
constexpr std::size_t kJokesCap = 40;

constexpr std::string_view kNotesDescription =
    "Dovrin's own notes from thinking between conversations — what she noticed, ideas and questions, and what she "
    "looked up. Recall it when asked what SHE has been thinking or looking into. Not any agent's research: what an "
    "agent found is in its project folder, ~/Dovrin/projects/<name>/DOVRIN.md — read that";

// Searched for as parts of a lower-cased line, so entries must be lower case; the stem "diagnos"
// catches "diagnosis" and "diagnosed" alike.
constexpr std::string_view kPrivateWords[] = {"password", "passcode",       "api key", "secret",          "token",
                                              "account number", "routing number", "ssn", "social security",
                                              "diagnos",  "prescription"};
// clean_line looks for these anywhere in the lower-cased line. The space ending "should i "
// matters: without it "should it rain" would be refused too.
constexpr std::string_view kOfferWords[] = {"let me know", "want me to", "i can help", "happy to",  "shall i",
                                            "should i ",   "i'll ",      "i will ",    "would you like",
                                            "feel free",   "the user",   "the owner"};

std::string strip_quotes(std::string_view s) {
  s = core::trim_text(s);
  for (std::string_view q : {"\"", "“", "”"}) {
    while (s.starts_with(q)) s.remove_prefix(q.size());
  }
  for (std::string_view q : {"\"", "“", "”"}) {
    while (s.ends_with(q)) s.remove_suffix(q.size());
  }
  return std::string(core::trim_text(s));
}

std::string collapse_lower(std::string_view s) { return core::split_words(core::lower_text(s)); }

// Spaces and dashes neither count nor break a run, so "555-0123" reaches seven and matches. Any
// other character starts again from zero: "12 of 345678" ends with a run of six and does not.
bool seven_digits(std::string_view s) {
  int run = 0;
  for (char c : s) {
    if (core::is_ascii_digit(c)) {
      if (++run >= 7) return true;
    } else if (c != ' ' && c != '-') {
      run = 0;
    }
  }
  return false;
}

// Appends in one write, never creating the file; the dossier must be a plain file.
Result<void> append_fact(const fs::path& file, std::string_view existing, std::string_view line) {
  std::string bytes;
  // Without this, a file whose last line lacks its newline would have the new fact joined to that
  // line.
  if (existing.empty() || !existing.ends_with('\n')) bytes += '\n';
  bytes += line;
  // O_NOFOLLOW makes the open fail on a symbolic link, even one put there after the caller looked
  // at the path.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()).message());
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  // Saved at once, since close may change errno.
  const int err = errno;
  ::close(fd);
  // A partial write counts as a failure, so the caller then files the fact in the research notes
  // instead.
  if (n != static_cast<ssize_t>(bytes.size()))
    return fail(n < 0 ? std::error_code(err, std::generic_category()).message() : std::string("short write"));
  return {};
}

// Keeps the first `most` lines that `accept` returns a value for, in their order. Refused lines
// use up no place: with a limit of 3 and a refused first line, the next three can still be kept.
template <class Accept>
std::vector<std::string> take(const std::vector<std::string>& lines, std::size_t most, Accept accept) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (out.size() >= most) break;
    if (auto kept = accept(l)) out.push_back(std::move(*kept));
  }
  return out;
}

}  // namespace

std::string local_stamp(std::int64_t t, bool with_time) {
  const std::int64_t local = t + core::local_utc_offset(t);
  std::int64_t days = local / 86400;
  std::int64_t secs = local % 86400;
  // Division rounds toward zero, so times before 1970 leave negative seconds. For local = -1, days
  // 0 and secs -1 become -1 and 86399, which prints as 1969-12-31 23:59.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  const auto d = core::civil_from_days(days);
  if (!with_time) return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", d.year, d.month, d.day, secs / 3600, secs % 3600 / 60);
}

// Collects the lines under each heading of this name, whatever its case, with bullets and outer
// quotes removed. The whole heading must match: "## Ideas for later" is not "Ideas". A missing
// section gives an empty list, and one that occurs twice gives the lines of both.
std::vector<std::string> section_lines(std::string_view answer, std::string_view name) {
  const std::string wanted = core::lower_text(fmt::format("## {}", name));
  std::vector<std::string> out;
  bool inside = false;
  for (std::string_view raw : core::split_lines(answer)) {
    std::string_view t = core::trim_text(raw);
    // Any heading of level one or two ends the current section. A "### " line does not: it is kept
    // as content, and usable_line refuses it later by its "#".
    if (t.starts_with("## ") || t.starts_with("# ")) {
      const std::string lower = core::lower_text(t);
      inside = lower.starts_with(wanted) && core::trim_text(std::string_view(lower).substr(wanted.size())).empty();
      continue;
    }
    if (!inside) continue;
    std::string_view s = core::trim_text(t);
    while (!s.empty()) {
      if (s.starts_with("-") || s.starts_with("*")) s.remove_prefix(1);
      else if (s.starts_with("•")) s.remove_prefix(std::string_view("•").size());
      else break;
    }
    std::string line = strip_quotes(s);
    const std::string lower = core::lower_text(line);
    // Placeholders for an empty section must not count as content, or file_pass_answer would take
    // "- nothing" as something worth keeping.
    if (core::one_of(lower, {"", "nothing", "none", "(none)", "…", "..."})) continue;
    out.push_back(std::move(line));
  }
  return out;
}

bool mentions_private(std::string_view line) {
  const std::string lower = core::lower_text(line);
  for (std::string_view w : kPrivateWords)
    if (lower.find(w) != std::string::npos) return true;
  return seven_digits(line);
}

// The first, tone-free filter for spoken lines. It lets through up to 240 characters because an
// opening line still carries its bracketed tags here; clean_line applies the tighter limit once
// they are cut off.
bool usable_line(std::string_view line) {
  const std::size_t n = core::char_count(line);
  if (n < 9 || n > 240) return false;
  const std::string lower = core::lower_text(line);
  if (lower.find("the user") != std::string::npos || lower.find("the owner") != std::string::npos) return false;
  return !line.starts_with('#');
}

// Checks a line as it will be spoken and returns it in the tone's style, or nothing when it breaks
// a rule. The tests run on the text before styling, so the length limits apply to the trimmed,
// unquoted line.
std::optional<std::string> clean_line(std::string_view line, context::Tone tone) {
  std::string_view s = core::trim_text(line);
  s = core::drop_leading(s, "\"");
  s = core::drop_trailing(s, "\"");
  s = core::trim_text(s);
  const std::size_t n = core::char_count(s);
  if (n < 8 || n > 110) return std::nullopt;
  const auto bangs = static_cast<std::size_t>(std::count(s.begin(), s.end(), '!'));
  // Upbeat may have one exclamation mark, every other tone none.
  if (bangs > (tone == context::Tone::Upbeat ? 1u : 0u)) return std::nullopt;
  std::string lower = core::lower_text(s);
  for (std::string_view w : kOfferWords)
    if (lower.find(w) != std::string::npos) return std::nullopt;
  std::string_view bare = lower;
  while (true) {
    if (bare.ends_with(".") || bare.ends_with("?") || bare.ends_with("!")) bare.remove_suffix(1);
    else if (bare.ends_with("…")) bare.remove_suffix(std::string_view("…").size());
    else break;
  }
  // Counts sentence ends inside the line. "back again. still raining." has one break and passes up
  // to 90 characters; a line with two breaks is refused at any length.
  std::size_t breaks = 0;
  for (std::string_view mark : {". ", "? ", "! "})
    for (std::size_t at = bare.find(mark); at != std::string_view::npos; at = bare.find(mark, at + 1)) ++breaks;
  if (breaks >= 2 || (breaks == 1 && n > 90)) return std::nullopt;
  if (tone == context::Tone::Deadpan) return lower;
  return context::styled(tone, s);
}

// Reads bracketed tag groups from the end of the line backwards and cuts off each one it
// understands. "that bug again [12, 15] [said bit 3]" gives said, bit 3, ids 12 and 15, and the
// text "that bug again". Returns nothing when no group was understood, which makes
// file_pass_answer skip the line.
std::optional<LineTags> parse_line_tags(std::string_view line) {
  LineTags tags;
  std::string_view rest = core::trim_text(line);
  bool any = false;
  while (true) {
    const std::size_t open = rest.rfind('[');
    if (open == std::string_view::npos) break;
    const std::size_t close = rest.find(']', open);
    if (close == std::string_view::npos) break;
    std::string_view after = core::trim_text(rest.substr(close + 1));
    // A group counts as a tag only at the end: anything but ".,;" after it means it belongs to the
    // sentence, and the scan stops.
    if (!core::drop_leading(after, ".,;").empty()) break;
    const std::string inner = core::lower_text(rest.substr(open + 1, close - open - 1));
    std::vector<std::string_view> pieces;
    for (auto p : core::split_runs(inner, [](char32_t c) { return c == U',' || c == U' '; })) pieces.push_back(p);
    bool recognised = false;
    LineTags group;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::string_view p = pieces[i];
      if (p == "learned") {
        group.learned = recognised = true;
      } else if (p == "said") {
        group.said = recognised = true;
      } else if (p.starts_with("bit")) {
        std::string_view num = core::drop_leading(p.substr(3), "-#:");
        // Splitting at spaces turns "bit 3" into two pieces, so a bare "bit" takes the next piece
        // as its number. "bit-3", "bit#3" and "bit:3" arrive whole.
        if (num.empty() && p.size() == 3 && i + 1 < pieces.size()) num = core::drop_leading(pieces[++i], "#");
        if (auto n = source_number(num)) {
          group.bit = *n;
          recognised = true;
        }
      } else if (auto n = source_number(core::drop_leading(p, "#"))) {
        group.ids.push_back(*n);
        recognised = true;
      }
    }
    // Brackets with no known tag, such as "[laughs]", stay in the text together with everything
    // before them.
    if (!recognised) break;
    any = true;
    tags.said = tags.said || group.said;
    tags.learned = tags.learned || group.learned;
    // Groups arrive last first, so with two bit tags the one nearest the end of the line wins.
    if (group.bit && !tags.bit) tags.bit = group.bit;
    // Inserted at the front to restore reading order, since the scan runs backwards.
    tags.ids.insert(tags.ids.begin(), group.ids.begin(), group.ids.end());
    rest = core::trim_text(rest.substr(0, open));
  }
  if (!any) return std::nullopt;
  tags.text = std::string(rest);
  return tags;
}

// Names become file names under docs, so the narrow alphabet also keeps "/" and "." out of the
// path. "research" is reserved because file_pass_answer rewrites that file as a whole.
bool is_dossier_name(std::string_view name) {
  if (name.size() < 2 || name.size() > 48 || name.starts_with('-')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || core::is_ascii_digit(c) || c == '-')) return false;
  return !core::one_of(name, {"research", "dossier", "readme", "index"});
}

// Lists names in directory order, which is not sorted. A missing docs folder gives an empty list,
// and an error midway ends the listing with what was found so far.
std::vector<std::string> dossier_names(const fs::path& hq) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(hq / "docs", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.ends_with(".md")) continue;
    const std::string name = file.substr(0, file.size() - 3);
    // Kept apart from `ec`, so one entry that cannot be examined is passed over without ending the
    // loop.
    std::error_code e2;
    if (is_dossier_name(name) && fs::is_regular_file(it->path(), e2)) out.push_back(name);
  }
  return out;
}

// Leaves out reflections, openers and the research notes, so their ids and texts do not reach the
// opener checks as sources.
std::vector<context::LedgerPassage> pass_passages(const std::vector<context::LedgerPassage>& passages) {
  std::vector<context::LedgerPassage> out;
  for (const auto& p : passages)
    if (p.kind != "reflection" && p.kind != "opener" && p.source != "docs/research.md") out.push_back(p);
  return out;
}

std::string dash_list(const std::vector<std::string>& lines) {
  if (lines.empty()) return "(none)";
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n- " : "- ") + lines[i];
  return out;
}

void append_section(std::string& text, std::string_view name, const std::vector<std::string>& items) {
  if (items.empty()) return;
  text += fmt::format("## {}\n", name);
  for (const auto& item : items) text += fmt::format("- {}\n", item);
}

// Returns how many jokes were new. Names are compared in normalised form, also against jokes added
// earlier in the same call, so a repeated name is stored once.
Result<std::size_t> add_inside_jokes(const fs::path& data_folder, const std::vector<NewJoke>& jokes, std::int64_t now) {
  std::size_t added = 0;
  TAMLIX_TRY(change_inside_jokes(data_folder, [&](std::vector<Bit>& bits) {
    for (const auto& joke : jokes) {
      const std::string norm = normalise_line(joke.name);
      if (std::any_of(bits.begin(), bits.end(), [&](const Bit& b) { return normalise_line(b.name) == norm; })) continue;
      // One above the highest id present: with ids 1 and 4 the next is 5, so the gap is not
      // filled.
      std::uint64_t id = 1;
      for (const auto& b : bits) id = std::max(id, b.id + 1);
      bits.push_back(Bit{id, joke.name, joke.origin, now, std::nullopt, 0});
      ++added;
    }
    // The joke with the fewest calls goes first, and among equals the oldest. A new joke starts at
    // 0 calls but is the youngest, so older uncalled ones go before it.
    while (bits.size() > kJokesCap) {
      auto least = std::min_element(bits.begin(), bits.end(), [](const Bit& a, const Bit& b) {
        return a.calls != b.calls ? a.calls < b.calls : a.at < b.at;
      });
      bits.erase(least);
    }
  }));
  return added;
}

// Replaces the stored lines and thoughts in one state change, leaving out what was already used.
// An empty new list leaves the old one standing, unless the personality changed, which clears both
// first. The references are replaced in either case.
Result<void> store_pass_results(const fs::path& data_folder, const std::vector<LedgerRef>& refs,
                                std::string_view personality, const std::vector<std::string>& lines, std::int64_t now,
                                const std::vector<std::string>& thoughts) {
  return change_curiosity_state(data_folder, [&](Pool& pool) {
    if (!same_personality(pool.personality, personality)) {
      pool.lines.clear();
      pool.thoughts.clear();
      pool.personality = std::string(personality);
    }
    auto new_lines = unsaid_lines(lines, pool.used);
    if (!new_lines.empty()) {
      pool.lines = std::move(new_lines);
      // Moves only with new lines; choose_opener measures the age of lines and thoughts alike from
      // it.
      pool.at = now;
      // A scene from before this pass would otherwise go on being shown in place of the new lines.
      if (pool.current && pool.current->at < now) pool.current.reset();
    }
    auto new_thoughts = unsaid_lines(thoughts, pool.used);
    if (!new_thoughts.empty()) pool.thoughts = std::move(new_thoughts);
    pool.refs = refs;
  });
}

// Everything up to the "nothing worth keeping" test works on the answer alone, so returning there
// leaves files and state as they were. After it each step writes, and the returned record says
// what was kept or why the pass failed.
RunRecord file_pass_answer(const PassFacts& facts, const StreamAnswer& answer, RunRecord record) {
  const std::string& text = answer.answer;
  auto all = [](const std::string& l) { return std::optional<std::string>(l); };
  const auto noticed = take(section_lines(text, "Noticed"), 5, all);
  const auto ideas = take(section_lines(text, "Ideas"), 5, all);
  const auto questions = take(section_lines(text, "Questions"), 5, all);
  struct Fact {
    std::string name, fact;
  };
  std::vector<Fact> facts_kept;
  // Each line must read "name: fact". "`Garden.md`: beans need shade" gives the name "garden" and
  // the fact "beans need shade". Lines with an unfit name, a fact under 6 characters or private
  // content are skipped and do not count toward the three.
  for (const auto& l : section_lines(text, "Keep")) {
    if (facts_kept.size() >= 3) break;
    const std::size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    std::string_view name = core::trim_text(std::string_view(l).substr(0, colon));
    name = core::drop_trailing(core::drop_leading(name, "`"), "`");
    std::string n(name);
    if (n.ends_with(".md")) n.resize(n.size() - 3);
    n = core::lower_text(n);
    const std::string fact(core::trim_text(std::string_view(l).substr(colon + 1)));
    if (!is_dossier_name(n) || core::char_count(fact) < 6 || mentions_private(fact)) continue;
    facts_kept.push_back({n, squeeze_clip(fact, 240)});
  }
  auto learned = take(section_lines(text, "Learned"), 3,
                      [](const std::string& l) { return mentions_private(l) ? std::nullopt : std::optional(l); });
  const auto thoughts = take(section_lines(text, "Idle thoughts"), 4, [&](const std::string& l) {
    return usable_line(l) ? clean_line(l, facts.tone) : std::nullopt;
  });
  const auto opening = section_lines(text, "Opening lines");
  // Serves just the test for an empty pass. Openers that will be spoken come from `tagged`, which
  // also needs tags and a line that clean_line accepts, so a pass can succeed without any.
  const auto usable_opening = take(opening, 6, [](const std::string& l) {
    return usable_line(l) ? std::optional(l) : std::nullopt;
  });
  std::vector<OpenerEntry> tagged;
  for (const auto& l : opening) {
    if (tagged.size() >= 6) break;
    if (!usable_line(l)) continue;
    auto tags = parse_line_tags(l);
    if (!tags) continue;
    auto cleaned = clean_line(tags->text, facts.tone);
    if (!cleaned) continue;
    tagged.push_back(OpenerEntry{tags->bit, *cleaned, tags->ids, 0, tags->said, tags->learned});
  }
  std::vector<NewJoke> jokes;
  for (const auto& l : section_lines(text, "Inside jokes")) {
    if (jokes.size() >= 2) break;
    auto tags = parse_line_tags(l);
    if (!tags || !tags->said) continue;
    // Colon and space is tried first so that a colon inside the name does not cut it: "the 3:15
    // rule: he always naps then" splits after "rule". A bare colon is the fallback.
    std::size_t cut = tags->text.find(": ");
    std::size_t skip = 2;
    if (cut == std::string::npos) {
      cut = tags->text.find(':');
      skip = 1;
    }
    if (cut == std::string::npos) continue;
    std::string_view name = core::trim_text(std::string_view(tags->text).substr(0, cut));
    name = core::drop_trailing(core::drop_leading(name, "\"*`"), "\"*`");
    const std::string n = squeeze_clip(name, 60);
    const std::string what = squeeze_clip(core::trim_text(std::string_view(tags->text).substr(cut + skip)), 280);
    if (core::char_count(n) < 3 || core::char_count(what) < 12 || mentions_private(what)) continue;
    jokes.push_back({n, what});
  }

  record.looked_up = answer.looked_up;
  record.cost_usd = answer.cost_usd;
  // Without a lookup there is nothing the "Learned" lines could rest on, so they are dropped, and
  // this must come before the test below.
  if (record.looked_up.empty()) learned.clear();
  // Questions, idle thoughts and kept facts do not save a pass on their own.
  if (noticed.empty() && ideas.empty() && learned.empty() && usable_opening.empty()) {
    record.ok = false;
    record.why = "nothing worth keeping";
    return record;
  }

  std::vector<std::string> kept;
  std::vector<std::string> remember;
  for (const auto& f : facts_kept) {
    const fs::path file = facts.hq / "docs" / (f.name + ".md");
    std::error_code ec;
    bool handled = false;
    // Facts are added to existing plain files only; a name without one falls through to the
    // research notes.
    if (fs::is_regular_file(file, ec) && !fs::is_symlink(file, ec)) {
      if (auto existing = core::read_text_or_error(file)) {
        // Already known, whatever the case of its letters: neither appended nor listed under
        // "Worth remembering".
        if (collapse_lower(*existing).find(collapse_lower(f.fact)) != std::string::npos) continue;
        const std::string line =
            fmt::format("- {}: {} (noticed by dovrin overnight, inferred)\n", local_stamp(facts.now, false), f.fact);
        if (auto appended = append_fact(file, *existing, line)) {
          kept.push_back(fmt::format("docs/{}.md", f.name));
          handled = true;
        } else {
          core::debug_linef("curiosity: could not append to {}: {}", file.string(), appended.error());
        }
      }
    }
    if (!handled) remember.push_back(fmt::format("{}: {} (inferred)", f.name, f.fact));
  }
  if (!remember.empty()) kept.emplace_back("docs/research.md");

  std::string notes = fmt::format(
      "---\nname: research\ndescription: {}\n---\n\nWritten {}, after thinking on her own. Edit or delete freely.\n\n"
      "# Research\n",
      kNotesDescription, local_stamp(facts.now, true));
  append_section(notes, "Noticed", noticed);
  append_section(notes, "Ideas", ideas);
  append_section(notes, "Questions", questions);
  append_section(notes, "Learned", learned);
  append_section(notes, "Worth remembering", remember);
  // research.md is written anew each time, so the previous text is carried over here, without its
  // front matter; the 5 skips the closing "\n---\n" itself.
  if (facts.research_before) {
    std::string_view earlier = *facts.research_before;
    if (earlier.starts_with("---\n")) {
      const std::size_t end = earlier.find("\n---\n", 4);
      if (end != std::string_view::npos) earlier.remove_prefix(end + 5);
    }
    // Cuts off the part the previous file had itself carried over, so one earlier generation
    // survives and the file does not grow with every pass.
    earlier = earlier.substr(0, earlier.find("\n## Earlier"));
    earlier = core::trim_text(earlier);
    if (!earlier.empty()) notes += fmt::format("\n## Earlier\n\n{}\n", core::first_chars(earlier, 1500));
  }
  const fs::path research = facts.hq / "docs" / "research.md";
  // The lambda lets the TRY macros leave early with an error and holds the lock until the write is
  // done.
  auto written = [&]() -> Result<void> {
    std::error_code ec;
    fs::create_directories(research.parent_path(), ec);
    if (ec) return fail(ec.message());
    auto lock = TAMLIX_TRY(core::with_file_lock(research));
    TAMLIX_TRY(core::write_file_atomic(research, notes));
    (void)lock;
    return {};
  }();
  // Facts appended to dossiers above stay there; jokes, openers and state are not touched.
  if (!written) {
    record.ok = false;
    record.why = fmt::format("could not write docs/research.md: {}", written.error());
    return record;
  }

  std::vector<LedgerRef> refs;
  std::vector<std::uint64_t> ids;
  std::vector<std::string> said = facts.said_texts;
  for (const auto& p : pass_passages(facts.passages)) {
    refs.push_back(LedgerRef{p.id, p.score, p.kind, p.ts, p.source, p.snippet, p.redacted});
    ids.push_back(p.id);
    said.push_back(p.text);
  }
  // Must come before store_pass_results, which puts the new personality into the state and would
  // hide a change from the comparison below.
  const Pool pool = read_curiosity_state(facts.data);
  const bool keep_present = same_personality(pool.personality, facts.personality);
  // Collected before this pass's jokes are added, so an opener cannot call back a joke that was
  // found just now. A joke never called is free at once; others rest for RESTING_SECS, which is
  // four days.
  std::vector<std::uint64_t> callable;
  for (const auto& b : read_inside_jokes(facts.data))
    if (!b.last_called || facts.now - *b.last_called >= RESTING_SECS) callable.push_back(b.id);
  if (!jokes.empty()) {
    if (auto added = add_inside_jokes(facts.data, jokes, facts.now)) {
      if (*added > 0) kept.push_back(fmt::format("curiosity/inside-jokes.json (+{})", *added));
    } else {
      core::debug_linef("curiosity: inside jokes not written: {}", added.error());
    }
  }
  const OpenerChecks checks{ids, callable, said, !learned.empty()};
  const auto fresh = merge_openers({}, tagged, checks, pool.used, facts.now);
  if (auto saved = save_openers_md(facts.hq, SaveOpeners{keep_present, tagged, checks, pool.used, facts.now}))
    kept.push_back(fmt::format("Team/Memory/OPENERS.md ({})", *saved));
  else
    core::debug_linef("curiosity: OPENERS.md not written: {}", saved.error());
  // Comes after the writes under hq, so the new text is on disk when it starts.
  context::kick_ledger_ingest(facts.hq, facts.data);
  std::vector<std::string> lines;
  for (const auto& e : fresh) lines.push_back(e.text);
  (void)store_pass_results(facts.data, refs, facts.personality, lines, facts.now, thoughts);

  record.ok = true;
  record.why = facts.reason;
  record.learned = learned;
  record.kept = std::move(kept);
  record.openers = core::Usize{fresh.size()};
  record.thoughts = core::Usize{thoughts.size()};
  return record;
}

}  // namespace tamlix::curiosity
