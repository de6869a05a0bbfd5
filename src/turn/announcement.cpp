/*
 * Writes the notice that tells the owner a report has landed, and the line saying when she will
 * act on it. report_announcement joins the owner's steps, declined steps, headline, summary and
 * her own steps into one text; wait_line turns a chain decision into a sentence. Both pick a
 * phrase list by tone and situation, then let fill_phrase_variant choose from it with a seed made
 * from the report's path and the recent texts. team_display_name works out the name such a
 * headline uses, and its answer "me" matters beyond the wording, because report_announcement then
 * speaks in the first person.
 */
#include "turn/announcement.hpp"

#include <ctime>
#include <span>

#include <fmt/format.h>
#include <glib.h>

#include "core/files.hpp"
#include "turn/phrase_variant.hpp"
#include "core/registry_text.hpp"
#include "core/text.hpp"
#include "projects/registry_rows.hpp"
#include "reports/owner_steps.hpp"
#include "reports/registry.hpp"
#include "reports/report_file.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;
using context::Tone;

namespace {

using List = std::span<const std::string_view>;

// ---- Headlines ----

constexpr std::string_view kDeadpanTeam[] = {
    "{team} is back. the short version is below.",
    "{team} reported in. i read it. you should too.",
    "{team} came back with something. it's below.",
    "{team} has news. it's below, and shorter than the report.",
    "{team} filed a report. i skimmed it so you don't have to.",
    "{team} surfaced. here's the gist.",
    "heard back from {team}. it's below.",
    "{team} left a note. i've condensed it.",
    "report from {team}. the gist is below.",
    "{team} checked back in. here's what it said.",
    "{team} has something to say. i've trimmed it.",
    "{team} wrote in. the useful part is below.",
    "a report from {team} just landed.",
    "{team} sent word. abridged, below.",
    "{team} is out of the room. here's what it left behind.",
    "{team} handed something in. summary below.",
    "{team} has an update. it fits in a paragraph, barely.",
    "{team} dropped off a report. the short of it is below.",
    "{team} turned something in. here's the paragraph that matters.",
    "news from {team}. condensed, as is tradition.",
    "{team} came back. i kept the part with verbs in it.",
    "{team} reported. the rest is on disk, if you like reading.",
    "{team} checked in. the headline is below.",
    "{team} is back with a report. the first paragraph is the useful one.",
    "word from {team}, below.",
    "{team} has spoken. briefly, below.",
    "{team} returned a report. i've done the reading.",
    "{team} filed. here's the part worth your time.",
};
// For reports without a summary. These lines must not promise anything "below", since no summary
// paragraph follows them.
constexpr std::string_view kDeadpanTeamBare[] = {
    "{team} is back and said nothing worth quoting. the report's on disk.",
    "{team} reported in without a usable summary. the file's on disk.",
    "{team} came back with nothing quotable. the report is on disk if you want it.",
    "{team} filed a report with no summary paragraph. it's on disk.",
    "{team} sent a report and no conclusion. it's on disk.",
    "{team} checked in, wordlessly. the report's on disk.",
};
// For her own reports, where the display name is "me". They leave out "{team}", which would be
// filled in as "me is back".
constexpr std::string_view kDeadpanOwn[] = {
    "i'm back. here's what i did.",
    "back. here's the short version of what i did.",
    "i'm back from that one. the gist is below.",
    "that's me back. here's what came of it.",
    "i went and did the thing. here's how it went.",
    "i'm out of that one. here's what i did.",
    "i'm back again. the short of it is below.",
    "here's what i did, in a paragraph.",
    "i've come back from that one. summary below.",
    "i'm back. the part worth reading is below.",
    "my own report just landed. the gist is below.",
    "i checked back in with myself. here's what i did.",
    "i filed a report. here's the part worth your time.",
    "back. i wrote it all down; this is the useful bit.",
    "i'm done reading my own notes. here's what i did.",
    "i'm back with a report. one paragraph, below.",
};
constexpr std::string_view kDeadpanOwnBare[] = {
    "i'm back, with nothing worth quoting. the report's on disk.",
    "back. i didn't leave myself a summary. the report's on disk.",
    "i'm back without a usable summary. the file's on disk.",
    "back, wordlessly. my report's on disk.",
    "i came back with nothing quotable. it's all in the report on disk.",
};

constexpr std::string_view kUpbeatTeam[] = {
    "Good news from {team}: they reported back. Summary below.",
    "{team} is back with an update! Here's the short version.",
    "{team} checked in. Here's what they got done.",
    "Fresh update from {team}, summarised below.",
};
constexpr std::string_view kUpbeatTeamBare[] = {
    "{team} reported back. There's no summary to quote, but the full report is on disk.",
    "{team} filed a report. The details are on disk.",
};
constexpr std::string_view kUpbeatOwn[] = {
    "I'm back! Here's what I did.",
    "All wrapped up on my side. Here's the summary.",
    "Here's what I got done.",
    "My report is in. Here's the short version.",
};
constexpr std::string_view kUpbeatOwnBare[] = {
    "I'm back! No summary to quote, but the report is on disk.",
    "My report is in. The details are on disk.",
};

constexpr std::string_view kPlainTeam[] = {
    "{team} reported back. The summary is below.",
    "A report from {team} came in. Here is the short version.",
    "{team} checked in. The key points are below.",
    "Update from {team}, summarised below.",
};
constexpr std::string_view kPlainTeamBare[] = {
    "{team} reported back without a summary. The full report is on disk.",
    "{team} filed a report with no summary paragraph. It's on disk.",
};
constexpr std::string_view kPlainOwn[] = {
    "I'm back. Here's what I did.",
    "Here's a summary of what I did.",
    "That's done on my side. The summary is below.",
    "My report is in. The short version is below.",
};
constexpr std::string_view kPlainOwnBare[] = {
    "I'm back, without a summary to quote. The report is on disk.",
    "My report has no summary paragraph. It's on disk.",
};

// Tone, own report and summary pick one of twelve lists. Plain leaves the switch for the last
// return, and with no default a compiler's switch warning can point out a newly added tone. The
// spans stay valid after the return because the arrays live as long as the program.
List headline_list(Tone tone, bool own, bool summary) {
  switch (tone) {
    case Tone::Deadpan:
      return own ? (summary ? List(kDeadpanOwn) : List(kDeadpanOwnBare))
                 : (summary ? List(kDeadpanTeam) : List(kDeadpanTeamBare));
    case Tone::Upbeat:
      return own ? (summary ? List(kUpbeatOwn) : List(kUpbeatOwnBare))
                 : (summary ? List(kUpbeatTeam) : List(kUpbeatTeamBare));
    case Tone::Plain: break;
  }
  return own ? (summary ? List(kPlainOwn) : List(kPlainOwnBare)) : (summary ? List(kPlainTeam) : List(kPlainTeamBare));
}

// ---- Wait lines ----

constexpr std::string_view kStartLower[] = {
    "reading it now. i'll tell you what i did.",
    "going through it now. results shortly.",
    "reading the whole thing now. back in a minute.",
    "i'm reading it properly now. more in a moment.",
    "opening it now. i'll say what i did about it.",
    "reading it. if there's follow-up work in it, it's mine.",
    "i'll read the rest and deal with what's mine.",
    "reading it now. anything that's mine, i'll handle.",
    "going through it. you'll hear what came of it.",
    "reading the full report now. details to follow.",
    "looking it over now. back with what i did.",
    "taking it from here. i'll say what changed, if anything.",
    "reading the fine print now, so you don't have to.",
    "on it. the follow-up is mine.",
};
constexpr std::string_view kStartSentence[] = {
    "Reading it now. I'll tell you what I did.",
    "Going through it now. Results shortly.",
    "Reading the whole thing now. Back in a minute.",
    "Reading the full report now. Details to follow.",
    "Looking it over now. I'll report back on what I did.",
    "Taking it from here. I'll tell you what changed, if anything.",
    "Reading it now. Any follow-up work in it is mine.",
};
constexpr std::string_view kAfterCurrentLower[] = {
    "i'll go through it properly once i've finished this one.",
    "it's next, after the one i'm on.",
    "queued behind what i'm doing now. i'll get to it.",
    "i'll read it once this turn's done.",
    "one thing at a time. this one's next.",
    "i'm mid-turn. it's next in line.",
};
constexpr std::string_view kAfterCurrentSentence[] = {
    "I'll go through it properly once I've finished the current one.",
    "It's next, after the one I'm on.",
    "I'll read it as soon as this turn is done.",
};
constexpr std::string_view kAfterHisNextLower[] = {
    "you're mid-sentence, so it waits. i'll go through it after your next message.",
    "you're typing, so it waits for your next message.",
    "i'll read it after you send what you're writing.",
    "not interrupting you. it waits until your next message.",
    "it'll keep. i'll get to it after you send.",
};
constexpr std::string_view kAfterHisNextSentence[] = {
    "You're typing, so it waits. I'll go through it after your next message.",
    "I'll read it after you send what you're writing.",
    "So I don't interrupt you, it waits until your next message.",
};
// These and the lines for a chain that is too deep exist in lower case alone and serve all the
// tones; wait_line passes them through context::styled like the rest.
constexpr std::string_view kPausedLower[] = {
    "everything's paused, so this one waits for you.",
    "work is paused. this one waits until you press play or ask.",
    "paused, so i'm not acting on it. it waits for you.",
};
constexpr std::string_view kTooDeepLower[] = {
    "that chain of follow-ups has run long. it's on your decisions now: keep going or stop.",
    "this came out of follow-up after follow-up. i've put it on your decisions instead of carrying on.",
    "the chain's past its limit, so it's a decision for you now. answer yes and it keeps going.",
};

// None means there is nothing to say about waiting. That happens for a skip whose reason is
// neither paused nor too_deep.
std::optional<List> wait_list(const reports::ChainDecision& decision, Tone tone) {
  // Upbeat and Plain share the sentence-case lists.
  const bool sentence = tone != Tone::Deadpan;
  using Kind = reports::ChainDecision::Kind;
  switch (decision.kind) {
    case Kind::start: return sentence ? List(kStartSentence) : List(kStartLower);
    case Kind::after_current: return sentence ? List(kAfterCurrentSentence) : List(kAfterCurrentLower);
    case Kind::after_his_next: return sentence ? List(kAfterHisNextSentence) : List(kAfterHisNextLower);
    // The reason is looked at just for a skip; the other kinds have returned by then.
    case Kind::skip: break;
  }
  if (decision.reason == reports::SkipReason::paused) return List(kPausedLower);
  if (decision.reason == reports::SkipReason::too_deep) return List(kTooDeepLower);
  return std::nullopt;
}

bool is_lower(gunichar c) { return g_unichar_islower(c) != 0; }
bool is_upper(gunichar c) { return g_unichar_isupper(c) != 0; }

// Pairs each character with the byte where it starts, so split_team_key can look at a character's
// neighbours and still cut the original bytes. "aéb" gives the offsets 0, 1 and 3.
std::vector<std::pair<std::size_t, char32_t>> chars_of(std::string_view text) {
  std::vector<std::pair<std::size_t, char32_t>> out;
  for (std::size_t i = 0; i < text.size();) {
    // Saved first because next_utf8_char moves i on, and the order in which call arguments are
    // evaluated is not fixed.
    const std::size_t at = i;
    out.emplace_back(at, core::next_utf8_char(text, i));
  }
  return out;
}

// "/a/b//" becomes "/a/b", while a lone "/" stays as it is.
std::string trim_trailing_path_slash(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// 24-hour time in the computer's own time zone, with dashes when the moment can't be converted.
std::string local_hh_mm(std::int64_t at) {
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "--:--";
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

std::string declined_note(const reports::DeclinedStep& step) {
  // Line breaks become spaces so the quote stays within its own paragraph; the announcement
  // separates paragraphs by blank lines.
  std::string quote = step.quote;
  for (char& c : quote)
    if (c == '\n' || c == '\r') c = ' ';
  // Full stops and spaces at the end are dropped, so "Call the bank. " is given as "Call the
  // bank". The step is then limited to 600 by cut_chars, the quote is not.
  std::string_view what = step.step;
  while (!what.empty() && (what.back() == '.' || what.back() == ' ')) what.remove_suffix(1);
  return fmt::format("you said at {}: \"{}\" so i've left out the step it asked of you: {}", local_hh_mm(step.at),
                     quote, reports::cut_chars(what, 600));
}

}  // namespace

// The same text gives the same seed, so a report's path leads to a repeatable starting choice.
// "ab" gives 97 * 31 + 98 = 3105. The sum is unsigned and wraps around on long texts, which is
// well defined.
std::uint32_t variant_seed(std::string_view text) {
  std::uint32_t hash = 0;
  for (std::size_t i = 0; i < text.size();) {
    // U+1F600 counts as 0xD800 + (0xF600 >> 10) = 0xD83D, so characters from the same block of
    // 1024 add the same value.
    char32_t c = core::next_utf8_char(text, i);
    // Above the basic plane only the high surrogate counts.
    if (c > 0xFFFF) c = 0xD800 + ((c - 0x10000) >> 10);
    hash = hash * 31u + static_cast<std::uint32_t>(c);
  }
  return hash;
}

// Puts a space before a capital that stands between two lower-case letters: "WebTools" becomes
// "Web Tools". "WebUI" stays whole, because the "U" is followed by another capital and the last
// character has no follower to test.
std::string split_team_key(std::string_view key) {
  const auto chars = chars_of(key);
  std::string out;
  out.reserve(key.size() + 4);
  for (std::size_t n = 0; n < chars.size(); ++n) {
    // A character ends where the next one starts, or at the end of the key, so characters of
    // several bytes are copied whole.
    const std::size_t end = n + 1 < chars.size() ? chars[n + 1].first : key.size();
    if (n > 0 && n + 1 < chars.size() && is_upper(chars[n].second) && is_lower(chars[n - 1].second) &&
        is_lower(chars[n + 1].second))
      out += ' ';
    out.append(key.substr(chars[n].first, end - chars[n].first));
  }
  return out;
}

// Goes from the most specific source to the least: the report's Team field, read as a key in a
// project run or as a folder path, then the team argument. A registry that can't be read counts as
// empty text, and the name then comes from the sources that remain.
std::string team_display_name(std::string_view team, std::string_view report_text, const fs::path& hq_root) {
  const std::string registry =
      core::read_file_or_empty(core::teams_dir(hq_root) / "REGISTRY.md").value_or(std::string());
  const std::optional<std::string> field_team = reports::brief_field(report_text, "Team");
  const bool project_mode = reports::is_project_run(report_text);
  auto agent = [](std::string_view name) { return fmt::format("the {} agent", name); };
  if (project_mode && field_team && !field_team->starts_with('/')) {
    if (auto name = reports::registry_team_lookup(registry, *field_team, reports::LookupBy::key)) return agent(*name);
    // A key the registry doesn't know is still used as the name, as the report gave it.
    return agent(*field_team);
  }
  if (field_team && field_team->starts_with('/')) {
    const std::string folder = trim_trailing_path_slash(*field_team);
    // The slashes are trimmed on both sides because lexically_normal keeps one at the end, and
    // "/a/hq/" would then differ from "/a/hq". The comparison is on the text of the paths; links
    // are not followed.
    const bool is_hq = fs::path(folder).lexically_normal() ==
                       fs::path(trim_trailing_path_slash(hq_root.native())).lexically_normal();
    const auto name = reports::registry_team_lookup(registry, folder, reports::LookupBy::path);
    // The hq folder may have a registry name as well. It is used in a project run; otherwise a
    // report from that folder is her own and gives "me".
    if (name && (project_mode || !is_hq)) return agent(*name);
    if (is_hq) return "me";
  }
  // Reached when the Team field settled nothing, for example a folder that is neither in the
  // registry nor hq.
  const std::string lowered = core::ascii_lower(team);
  if (lowered == "dovrin" || lowered == "hq") return "me";
  if (team.empty()) return "the team";
  return split_team_key(team);
}

// The owner's steps come first and her own last, so when the text is over NOTICE_MAX_CHARS the cut
// falls on the end and not on what he has to do.
std::string report_announcement(const reports::LandedReport& landed, const std::vector<std::string>& recent,
                                Tone tone) {
  std::vector<std::string> paragraphs;
  const reports::OwnerSteps steps = reports::owner_steps(landed);
  if (!core::trim_text(steps.sentence).empty()) paragraphs.push_back(context::styled(tone, steps.sentence));
  for (const auto& declined : landed.declined) paragraphs.push_back(declined_note(declined));
  const std::string summary(core::trim_text(landed.summary));
  // Relies on the exact text "me" that team_display_name gives for her own reports.
  const bool own = landed.display == "me";
  // The trimmed summary decides the list, so one of nothing but blanks gets a line that promises
  // no summary.
  const std::string_view chosen =
      turn::fill_phrase_variant(headline_list(tone, own, !summary.empty()), variant_seed(landed.path), recent);
  // The name goes in before the styling, so the styling works on the finished line. The summary
  // below is added as it was written.
  paragraphs.push_back(context::styled(tone, core::replace_all(std::string(chosen), "{team}", landed.display)));
  if (!summary.empty()) paragraphs.push_back(summary);
  if (!steps.mine.empty()) {
    // Just the heading is styled. The steps are appended afterwards and keep their own wording and
    // capitals.
    std::string mine = context::styled(tone, "mine to do, not yours:");
    for (const auto& step : steps.mine) mine += "\n- " + step;
    paragraphs.push_back(std::move(mine));
  }
  std::string text;
  for (const auto& p : paragraphs) text += (text.empty() ? "" : "\n\n") + p;
  return reports::cut_chars(text, NOTICE_MAX_CHARS);
}

// Seeded by the report's path like the headline, but drawn from a list of its own. None tells the
// caller that no line belongs there.
std::optional<std::string> wait_line(const reports::ChainDecision& decision, std::string_view report_path,
                                     const std::vector<std::string>& recent, Tone tone) {
  const auto list = wait_list(decision, tone);
  if (!list) return std::nullopt;
  return context::styled(tone, turn::fill_phrase_variant(*list, variant_seed(report_path), recent));
}

}  // namespace tamlix::turn
