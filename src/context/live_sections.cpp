/*
 * Builds the part of the turn's text that depends on the moment, with live_sections as the entry
 * that strings the sections together. With a MessageCheck it runs calendar, research, builds and
 * design, then the timers; without one it gives the timers alone. The topic tests for calendar,
 * research and builds go through about(), which tries his message and, when that is short, his
 * previous line. Live data arrives through the callbacks in LiveSources, and an empty callback
 * makes its piece drop out or fall back to a default.
 */
#include "context/live_sections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "context/howto.hpp"
#include "context/ledger.hpp"
#include "context/local_time.hpp"
#include "context/memory_policy.hpp"
#include "core/text.hpp"
#include "lists/rows.hpp"

namespace tamlix::context {

namespace fs = std::filesystem;

namespace {

// Words from event titles that are too common to show that a message is about his calendar. The
// size is set by hand: a larger number than there are entries would leave empty strings at the
// end.
constexpr std::array<std::string_view, 53> CALENDAR_STOP = {
    "with", "from", "that", "this", "your", "have", "what", "about", "will", "just", "like", "into", "than", "then",
    "them", "they", "their", "there", "here", "were", "been", "more", "some", "only", "also", "over", "after", "make",
    "made", "work", "home", "call", "united", "states", "birthdays", "holidays", "family", "calendar", "mail", "gmail",
    "google", "icloud", "outlook", "exchange", "com", "http", "https", "www", "page", "video", "youtube", "watch", "the"};
// Compared with whole words, so each inflected form needs its own entry.
constexpr std::array<std::string_view, 14> RESEARCH_WORDS = {"research", "researched", "researching", "learn", "learned",
                                                             "learnt", "learning", "overnight", "dossier", "dossiers",
                                                             "journal", "news", "discover", "discovered"};
// Searched as substrings of the lowered text. "looked into" does not contain "look into", so both
// are listed.
constexpr std::array<std::string_view, 7> RESEARCH_PHRASES = {"looked into", "look into", "on your own", "been thinking",
                                                              "been up to", "your notes", "anything new"};
constexpr std::array<std::string_view, 34> BUILD_WORDS = {
    "build", "builds", "built", "employee", "employees", "internal", "enterprise", "teammate", "teammates", "onboard",
    "onboarded", "onboarding", "installer", "installers", "version", "versions", "update", "updates", "updated", "release",
    "releases", "released", "channel", "channels", "store", "stores", "god", "staff", "colleague", "colleagues",
    "coworker", "coworkers", "dmg", "exe"};
constexpr std::array<std::string_view, 2> BUILD_PHRASES = {"god mode", "app store"};

// The comparison is exact, so callers must pass words in the same lower-case form as the lists.
template <class List>
bool has(const List& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// A text in the three forms the tests use.
struct Forms {
  // Single words are matched here and phrases in `lower`, since a phrase runs across word borders.
  std::vector<std::string> words;
  std::string lower;
};
Forms forms_of(std::string_view text) { return {plain_words(text), core::lower_text(text)}; }

// Gives the first "him: " line from the top without its five-character prefix, so `recent` must
// list newer lines before older ones. With no such line the result is empty, which about() takes
// as no previous line.
std::string previous_line(std::string_view recent) {
  for (const auto& raw : lists::raw_lines(recent))
    if (const auto line = lists::line_text(raw); line.starts_with("him: ")) return std::string(line.substr(5));
  return {};
}

// The test on the message, and once more on the previous line of a follow-up.
template <class Test>
bool about(const MessageCheck& check, const Test& test) {
  const Forms m = forms_of(check.message);
  if (test(m)) return true;
  const std::string prev = previous_line(check.recent);
  // Up to 10 words count as a possible follow-up, such as "and on Friday?", which only makes sense
  // with the line before it. From 11 words on, the message has to match by itself.
  if (m.words.size() >= 11 || core::trim_text(prev).empty()) return false;
  return test(forms_of(prev));
}

// Gives nothing without a calendar, the full text when his message is about his time, and
// otherwise a short count that points to a file holding the full text.
std::string calendar_section(const fs::path& data_dir, std::int64_t now, const MessageCheck& check, const LiveSources& src) {
  if (!src.calendar) return {};
  auto cal = src.calendar(data_dir, now);
  if (!cal) return {};
  // A missing event list differs from an empty one: without a list there is nothing to count or
  // draw keywords from, so the text goes out whole. An empty list carries on and reads "no
  // events".
  if (!cal->events) return cal->text;
  std::vector<std::string> keywords;
  for (const auto& e : *cal->events)
    for (const auto& w : plain_words(e.title)) {
      const bool digits = std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
      // From the title "dentist with anna 2025" this keeps "dentist" and "anna": "with" is a stop
      // word and "2025" is all digits. Length is counted in characters, not bytes, and a word
      // already taken is not added twice.
      if (core::char_count(w) >= 4 && !digits && !has(CALENDAR_STOP, w) && !has(keywords, w)) keywords.push_back(w);
    }
  if (about(check, [&](const Forms& f) { return today_words(keywords, f.words, f.lower); })) return cal->text;
  std::string_view text = cal->text;
  std::size_t lead = 0;
  // Steps over leading white space one whole UTF-8 character at a time. `lead` moves only after a
  // character proved to be a space, so the cut never lands inside a character.
  while (lead < text.size()) {
    std::size_t i = lead;
    if (!core::is_unicode_space(core::next_utf8_char(text, i))) break;
    lead = i;
  }
  auto file = guide_file(data_dir, "CALENDAR.md", text.substr(lead));
  // The short form is only useful if the file can be read, so without a path the full text is
  // given instead.
  if (!file) return cal->text;
  const std::size_t n = cal->events->size();
  std::string s = fmt::format(
      "\n\n## His calendar (from the Calendar app)\nNot listed this turn, since his message isn't about his time: {} today "
      "and the next six days",
      n == 0 ? std::string("no events") : n == 1 ? std::string("1 event") : fmt::format("{} events", n));
  std::size_t dated = 0;
  for (const auto& raw : lists::raw_lines(cal->dated_items))
    if (raw.starts_with("- ")) ++dated;
  if (dated > 0) s += fmt::format(", and {} dated Action Item{}", dated, dated == 1 ? "" : "s");
  s += ".";
  // The next local midnight: today's local date at 24:00.
  const std::int64_t offset = core::local_utc_offset(now);
  const std::int64_t local = now + offset;
  // Rounds down for times before 1970 too: local = -1 gives (-1 - 86399) / 86400 = -1, where plain
  // division would give day 0.
  const std::int64_t day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const std::int64_t midnight_local = (day + 1) * 86400;
  // The offset is looked up again near midnight because a clock change may fall in between. With
  // now = 100000 and offset 7200, local is 107200, day 1, and local midnight 172800; that is
  // 165600 in UTC if the offset still holds, or 169200 if it has become 3600.
  const std::int64_t midnight = midnight_local - core::local_utc_offset(midnight_local - offset);
  for (const auto& e : *cal->events) {
    // An event that is already running still counts, since only its end is compared with now. The
    // loop stops at the first match, so the list must be in start order for this to be the next
    // one.
    if (e.all_day || e.end <= now || e.start >= midnight) continue;
    // Without the callback, the first 11 characters of each stamp (the date and a space) are cut
    // off, leaving "HH:MM".
    const std::string range = src.event_time_range ? src.event_time_range(e.start, e.end, false)
                                                   : fmt::format("{} – {}", local_minute_stamp(e.start).substr(11),
                                                                 local_minute_stamp(e.end).substr(11));
    s += fmt::format(" Next today: {}, {}.", range, core::first_chars(collapse_space(e.title), 80));
    break;
  }
  s += fmt::format(" Every line, with its id, is in {}: Read it before you answer anything about his schedule.\n", file->string());
  return s;
}

// Unlike the builds section, this one does not return early when he did not ask: `asked` is handed
// to curiosity_context, which makes the text in either case. The curiosity state is read only
// while memory is on.
std::string research_section(const fs::path& data_dir, const fs::path& hq, std::int64_t now, const MessageCheck& check,
                             const LiveSources& src) {
  const bool asked = about(check, [](const Forms& f) {
    for (const auto& w : f.words)
      if (has(RESEARCH_WORDS, w)) return true;
    for (auto p : RESEARCH_PHRASES)
      if (f.lower.find(p) != std::string::npos) return true;
    return false;
  });
  std::optional<CuriosityView> state;
  const bool on = memory_is_on(data_dir, hq);
  if (on && src.curiosity) state = src.curiosity(data_dir);
  return curiosity_context(on, state, now, asked);
}

std::string builds_and_updates(const fs::path& data_dir, const fs::path& hq, const MessageCheck& check, const LiveSources& src) {
  std::vector<std::string> names;
  // The first word of each line read from the HQ becomes a trigger too, so a message that uses it
  // opens this section just as a build word does.
  if (auto people = read_field_lines(hq))
    for (const auto& line : *people)
      if (auto w = plain_words(line); !w.empty()) names.push_back(w.front());
  const bool asked = about(check, [&](const Forms& f) {
    for (const auto& w : f.words)
      if (has(BUILD_WORDS, w) || has(names, w)) return true;
    for (auto p : BUILD_PHRASES)
      if (f.lower.find(p) != std::string::npos) return true;
    return false;
  });
  if (!asked) return {};
  UpdateView u = src.updates ? src.updates() : UpdateView{};
  // Fills in the running version when the update reader is absent or left it empty, so that
  // updates_line has one to print.
  if (u.version.empty()) u.version = src.builds.app_version;
  return builds_context(hq, src.builds) + updates_line(data_dir, u);
}

// Kind 0 and any number without a case fall to the default name.
std::string_view brain_name(int kind) {
  switch (kind) {
    case 1: return "Codex";
    case 2: return "Antigravity";
    case 3:
    case 4: return "her model";
    default: return "Viviro";
  }
}

}  // namespace

std::string updates_line(const fs::path& data_dir, const UpdateView& u) {
  std::error_code ec;
  // The file's presence alone is the switch; its content is not read. The error_code form does not
  // throw, and a failed check counts as absent, so automatic updates are described as on.
  const bool auto_off = fs::exists(data_dir / "update-check.off", ec);
  std::string s = fmt::format(
      "This copy's updates ({} channel, {}, read this turn): Tamlix {}. {} It never installs by itself: once a new version is "
      "downloaded and checked it waits for his Restart to update (the notice in the window and the popup, or Settings → "
      "General → Updates → Check for updates).",
      u.channel, "Linux", u.version,
      auto_off ? "Getting new versions on their own is off (Settings → General → Updates): a new version waits for his "
                 "Download in Check for updates."
               : "It looks at its feed 30 s after it opens and every 4 h, and downloads a new version by itself.");
  // Until the first look the fields `newer`, `error` and `ready` are not consulted, and the text
  // says the answer is unknown.
  if (!u.last_look) {
    s += " It has not looked at its feed since it opened, so you don't know whether a newer version is out: say so and point "
         "him at Check for updates; never guess.";
  } else {
    const std::string when = local_minute_stamp(*u.last_look);
    // A known newer version outranks an error: once `newer` is set, the choice is between ready,
    // downloading and waiting, and the error is not mentioned. `ready` is tested before the state
    // word.
    if (!u.newer && !u.error)
      s += fmt::format(" Last looked {}: up to date, no newer {} version is out.", when, u.channel);
    else if (!u.newer)
      s += fmt::format(" Last look {} failed ({}), so you don't know whether a newer version is out.", when, *u.error);
    else if (u.ready)
      s += fmt::format(" Last looked {}: {} is out, downloaded and checked; Restart to update installs it.", when, *u.newer);
    else if (u.state_word == "downloading")
      s += fmt::format(" Last looked {}: {} is out and downloading now; Restart to update installs it once it is ready.", when,
                       *u.newer);
    else
      s += fmt::format(" Last looked {}: {} is out and not downloaded yet; his Download in Check for updates, then Restart to "
                       "update, installs it.",
                       when, *u.newer);
  }
  if (u.cannot_install) s += fmt::format(" This copy can't install one itself: {}.", *u.cannot_install);
  s += " Answer update questions from this line: never call an update missed, late or broken unless it says a newer version "
       "is out, and then the step left is his.\n";
  return s;
}

// Writes a heading, a rule whose wording depends on how many connectors can be installed, and one
// line per entry. No entries means no heading either.
std::string design_section(const std::vector<DesignEntry>& entries, int brain_kind, const fs::path& program) {
  if (entries.empty()) return {};
  const fs::path exe = program.empty() ? fs::path("tamlix") : program;
  struct Row {
    const char* name;
    const char* server;
    const char* tools;
    const char* starts;
    const char* scripts;  // how the work is done without the connector
  };
  // Indexed by the numeric value of DesignTool, so the rows must keep the enum's order and a new
  // tool needs its row at the matching place. `starts` begins with a space because it is printed
  // right after the name.
  static constexpr Row ROWS[] = {
      {"Blender", "blender", "get_scene_info, execute_blender_code, look, search_assets/import_asset",
       " (its add-on starts the connector by itself)", "a Python script run by the blender program (`blender --background "
       "<file>.blend --python <script>.py`)"},
      {"Unity", "unityMCP", "manage_scene, manage_gameobject, manage_script, execute_code, read_console",
       " on the project (the bridge starts by itself)", "Unity's `-batchmode` with `-executeMethod`"},
      {"Unreal Engine", "unreal", "ue_project_info, ue_editor_open, actor/level/material/blueprint tools, viewport screenshots",
       " on the project (Python remote execution starts with the editor)",
       "a Python script run by `UnrealEditor-Cmd` on the project (`-ExecutePythonScript=<script>.py`)"},
  };
  // His rule holds only for the programs whose connector this computer can have.
  std::string ruled;
  const std::size_t with_connector = static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const DesignEntry& e) { return !e.blocked; }));
  // `n` counts only the unblocked entries, so the separators come out right when some are skipped.
  // With three of them the joins are "", ", " and " and ", giving "Blender, Unity and Unreal
  // Engine".
  for (std::size_t i = 0, n = 0; i < entries.size(); ++i) {
    if (entries[i].blocked) continue;
    ruled += fmt::format("{}{}", n == 0 ? "" : n + 1 == with_connector ? " and " : ", ", ROWS[static_cast<int>(entries[i].tool)].name);
    ++n;
  }
  std::string s = "\n## Blender, Unity and Unreal: through their MCP connectors\n";
  // When all entries are blocked neither rule is written, because it would contradict the script
  // instructions that follow.
  if (with_connector == entries.size())
    s += "His rule: work in these programs goes through their MCP server, by default. Never stand in for the connector "
         "with `blender --background`, a `.py` run by the blender program, Unity's `-batchmode`, `UnrealEditor-Cmd` or any "
         "other headless script unless he asks for that in this conversation. When the connector cannot be reached, say so "
         "and fix it.\n";
  else if (with_connector > 0)
    s += fmt::format("His rule: work in {} goes through its MCP server, by default. Never stand in for that connector with "
                     "a headless script unless he asks for that in this conversation. When the connector cannot be reached, "
                     "say so and fix it. A program whose connector does not install here (below) is worked with scripts.\n",
                     ruled);
  for (const auto& e : entries) {
    const Row& r = ROWS[static_cast<int>(e.tool)];
    const std::string project = e.project ? fmt::format(" (project: {})", e.project->string()) : std::string();
    const std::string setup = setup_mcp_line({e.tool, e.project}, exe, "");
    // The order of these branches decides which advice wins. A blocked connector comes first, so
    // no set-up is suggested for it; then a missing program, a brain without an MCP client, and a
    // missing project.
    if (e.blocked) {
      // What the connector card told him: she does this with scripts instead.
      s += fmt::format("- {0}: its MCP connector does not install on this computer ({1}), so there is nothing to set up "
                       "and no `--setup-mcp {2}` to run. Do the {0} work with scripts instead: {3}{4}.{5}\n",
                       r.name, *e.blocked, core::json::word_of(e.tool), r.scripts, project,
                       e.state == ConnectorState::not_installed ? fmt::format(" {} itself is not installed on this "
                                                                              "computer yet: tell him.",
                                                                              r.name)
                                                                : std::string());
    } else if (e.state == ConnectorState::not_installed) {
      s += fmt::format("- {}: not installed on this computer. Tell him; the connector is set up once it is ({}).\n", r.name,
                       setup_mcp_line({e.tool, e.project}, exe, " after he installs it"));
    } else if (e.registration == Registration::no_mcp_client) {
      s += fmt::format("- {0}: this brain ({1}) has no MCP client. Hand the {0} work to a queued run (it runs on Viviro or Codex "
                       "with the `{2}` connector{3}) instead of doing it with local scripts.\n",
                       r.name, brain_name(brain_kind), r.server,
                       e.state == ConnectorState::not_set_up ? "; set it up first: " + setup : std::string());
    } else if (e.state == ConnectorState::no_project) {
      // With no project known, the command carries a folder placeholder to be filled from his
      // answer.
      std::string with_folder = fmt::format("run `\"{}\" --setup-mcp {} --project \"<folder>\"` with your shell (he has said yes "
                                            "to installing these connectors; it prints what it did)",
                                            exe.string(), core::json::word_of(e.tool));
      s += fmt::format("- {0}: {1}no {0} project found on this computer. Ask him which folder, then {2}.\n", r.name,
                       e.registration == Registration::registered ? fmt::format("server `{}` is wired, but ", r.server) : "",
                       with_folder);
    } else if (e.state == ConnectorState::ready && e.registration == Registration::registered) {
      s += fmt::format("- {0}: connector ready{1}: MCP server `{2}` ({3}). Use its tools. If a call says it cannot reach {0}, "
                       "{0} is closed or was open during setup: open {0}{4} and try again.\n",
                       r.name, project, r.server, r.tools, r.starts);
    } else {
      s += fmt::format("- {0}: connector not set up yet{1}. Set it up now: {2}. Its tools reach a new session, not this one: "
                       "then hand the {0} work to a queued run (it starts with the connector), or tell him it is ready and do "
                       "it on his next message.\n",
                       r.name, project, setup);
    }
  }
  return s;
}

// Always returns text, even with no timers, so the heading and "- none" appear on a quiet turn.
std::string timers_section(const TimersView& timers, std::int64_t now) {
  std::string running;
  for (const auto& line : timers.running) {
    std::string plain = line;
    // Searches from the start after each removal, so "****" shrinks to "**" and then to nothing.
    for (auto at = plain.find("**"); at != std::string::npos; at = plain.find("**")) plain.erase(at, 2);
    running += (running.empty() ? "- " : "\n- ") + plain;
  }
  if (running.empty()) running = "- none";
  std::vector<WentOff> off;
  // Keeps what went off in the last six hours: with now = 100000, a time of 78401 stays (21599 s
  // ago) and 78400 is dropped. Times still ahead are left out.
  for (const auto& w : timers.went_off)
    if (w.at <= now && now - w.at < 21600) off.push_back(w);
  // Oldest first; timers with the same second keep the order they came in.
  std::stable_sort(off.begin(), off.end(), [](const WentOff& a, const WentOff& b) { return a.at < b.at; });
  std::string lately;
  if (!off.empty()) {
    lately = "Timers that went off lately:\n";
    for (std::size_t i = 0; i < off.size(); ++i)
      lately += fmt::format("{}- {} went off at {}", i ? "\n" : "", off[i].name, off[i].when);
    lately += "\n";
  }
  return fmt::format("\n# Timers and reminders (how to set one is in your instructions)\n\nTimers running now:\n{}\n{}", running,
                     lately);
}

std::string live_sections(const fs::path& data_dir, const fs::path& hq, std::int64_t now, const std::optional<MessageCheck>& check,
                          const LiveSources& sources) {
  std::string s;
  // Without a check there is no message to test, so only the timers are written.
  if (check) {
    s += calendar_section(data_dir, now, *check, sources);
    s += research_section(data_dir, hq, now, *check, sources);
    s += builds_and_updates(data_dir, hq, *check, sources);
    // The design reader gets the message alone, so the follow-up rule of about() does not apply
    // here.
    if (sources.design) s += design_section(sources.design(check->message), sources.brain_kind, sources.program);
  }
  s += timers_section(sources.timers ? sources.timers(data_dir) : TimersView{}, now);
  return s;
}

}  // namespace tamlix::context
