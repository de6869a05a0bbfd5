/*
 * Supplies the how-to text for making an agent app and decides whether a message is about time.
 * The manifest limits come from the package schema through default_manifest_limits and reach
 * apps_context as a list matched by position, so the two must change together. guide_file stores a
 * guide's text in the data folder and hands back its path, and today_words is a plain test on the
 * message's words and characters.
 */
#include "context/howto.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/vapp_schema.hpp"

namespace tamlix::context {

namespace {

// Entries are compared whole with a message's words, so they must be lower-case and without
// apostrophes, and each form needs its own entry: "meeting" does not cover "meetings". "may" isn't
// listed, so that word by itself doesn't count as a time word. Keep the array size equal to the
// number of entries: a larger size would leave empty strings at the end, which would match an
// empty word.
constexpr std::array<std::string_view, 94> TIME_WORDS = {
    "today",     "todays",    "tonight",      "tonights",     "tomorrow",  "tomorrows", "yesterday", "morning",
    "mornings",  "afternoon", "evening",      "evenings",     "night",     "nights",    "weekend",   "weekends",
    "week",      "weeks",     "weekly",       "monday",       "tuesday",   "wednesday", "thursday",  "friday",
    "saturday",  "sunday",    "mondays",      "tuesdays",     "wednesdays", "thursdays", "fridays",  "saturdays",
    "sundays",   "tues",      "thurs",        "calendar",     "calendars", "schedule",  "scheduled", "schedules",
    "scheduling", "busy",     "free",         "meeting",      "meetings",  "event",     "events",    "appointment",
    "appointments", "plans",  "dates",        "day",          "days",      "daily",     "hour",      "hours",
    "oclock",    "am",        "pm",           "noon",         "midnight",  "remind",    "reminder",  "reminders",
    "birthday",  "birthdays", "holiday",      "holidays",     "vacation",  "trip",      "travel",    "flight",
    "dinner",    "lunch",     "breakfast",    "party",        "bill",      "bills",     "deadline",  "deadlines",
    "month",     "months",    "january",      "february",     "march",     "april",     "june",      "july",
    "august",    "september", "october",      "november",     "december",  "upcoming"};

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Returns the guide's path once a file there holds exactly `text`, or nothing when that can't be
// arranged, so a caller must be ready to do without the file.
std::optional<std::filesystem::path> guide_file(const std::filesystem::path& data_dir, std::string_view name,
                                                std::string_view text) {
  const auto dir = data_dir / "guides";
  const auto path = dir / std::string(name);
  // S_ISLNK can hold only when the link itself is examined, hence the `false`. A path that doesn't
  // exist yet fails the stat and goes on to be written.
  if (auto st = core::sys::stat(path, false); st && S_ISLNK(st->st_mode)) return std::nullopt;
  // A file that already has this text is left untouched; the write happens just when the guide is
  // new or its text has changed.
  if (auto old = core::read_text_or_error(path); old && *old == text) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  std::error_code ec;
  // A folder that already exists is not an error here, so `ec` means that the folder could not be
  // made.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::nullopt;
  if (!core::write_file_atomic(path, text)) return std::nullopt;
  return path;
}

// Fills one slot per place in the table, in table order. That order is the contract with
// apps_context, which reads the slots by index: 4 is the length of a description paragraph and 5
// the number of paragraphs, 6 the number of keywords and 7 the length of one. A new place needs
// its matching placeholder there.
ManifestLimits default_manifest_limits() {
  // The places the how-to names, each a path of the schema and whether it is a length (or a count).
  static constexpr std::pair<std::string_view, bool> kPlaces[] = {
      {"name", true},          {"summary", true},        {"category", true},  {"whatsNew", true},
      {"description[]", true}, {"description", false},   {"keywords", false}, {"keywords[]", true},
      {"screenshots", false},  {"videos", false},        {"screenshots[].caption", true},
      {"copyright", true},     {"publisher.name", true}, {"permissions[].reason", true}};
  const auto rules = packages::schema_length_rules();
  ManifestLimits out;
  for (const auto& [path, text] : kPlaces) {
    // Stays empty when no rule matches or the matching rule has no maximum. The empty slot is
    // still pushed, or each later limit would move up one place and be printed for the wrong
    // field.
    std::optional<std::size_t> max;
    for (const auto& rule : rules)
      if (rule.path == path && rule.of_characters == text) {
        if (rule.max) max = static_cast<std::size_t>(*rule.max);
        break;
      }
    out.limits.push_back(max);
  }
  out.genres = packages::schema_game_genres();
  return out;
}

// Assembles the guide from fixed text and three values that vary: the distribution, the publisher
// and the limits. The steps refer to each other by number ("steps 1 to 5", "steps 6 and 7"), so
// adding or moving one means correcting those mentions too.
std::string apps_context(const AppsGuideInputs& in) {
  std::string distribution = R"({"visibility":"public"})";
  if (in.store_org) {
    // An organization called "Garden Apps" goes into the manifest as "Garden"; the loop also takes
    // off a repeated ending.
    std::string name = in.store_org->second;
    while (name.ends_with(" Apps")) name.resize(name.size() - 5);
    // Built as JSON and then dumped, so a quote or backslash in the organization's name is escaped
    // properly.
    core::json::Json d = {{"visibility", "organization"}, {"org", {{"id", in.store_org->first}, {"name", name}}}};
    distribution = d.dump();
  }
  // Fourteen slots, as many as the limits table has places. A slot without a limit stays an empty
  // string, and a shorter list from the caller is not read past its end.
  std::array<std::string, 14> l;
  for (std::size_t i = 0; i < l.size(); ++i)
    if (i < in.limits.limits.size() && in.limits.limits[i]) l[i] = core::grouped_number(*in.limits.limits[i]);
  std::string genres;
  for (const auto& g : in.limits.genres) genres += (genres.empty() ? "" : ", ") + g;
  // The first fourteen placeholders take the slots in order; the last two take the screenshot
  // sample and the genres. The sample is passed as an argument because its braces would be read as
  // placeholders inside the format string.
  const std::string limits = fmt::format(
      "The App Store's packer refuses a manifest past these (characters): name {}, summary {}, category {}, whatsNew {}, "
      "each description paragraph {} (at most {} paragraphs), keywords {} of {} each, screenshots {} and videos {} "
      "(captions {}), copyright {}, publisher.name {}, a permission's reason {}. whatsNew is this version's notes only, a "
      "few short lines, never the whole changelog; each screenshot is {} (a PNG or JPEG under store/; `[]` is fine); "
      "`check_app` and Submit name any field over its limit. A game's category is its genre, exactly one of: {}; the App "
      "Store refuses a game with any other, so pick the closest.",
      l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9], l[10], l[11], l[12], l[13],
      R"({"image": "store/screenshots/1.png", "caption": "<what it shows, 80 characters at most>"})", genres);
  // Joined with `+` rather than formatted, again because of the braces. `publisher_json` goes in
  // as it is, so it must already be a complete JSON value.
  const std::string manifest =
      R"({"format":"tamlix.app/1","id":"<id>","name":"<30 chars at most>","version":"1.0.0","build":1,"kind":"agent","category":"Team agent","summary":"<one line, 80 chars at most>","description":["<what it answers, from which documents>"],"publisher":)" +
      in.publisher_json + R"(,"distribution":)" + distribution +
      R"(,"price":{"amount":0,"currency":"USD"},"ageRating":"4+","languages":["en"],"icon":"store/icon.svg","screenshots":[],"agent":{"folder":"agent"},"permissions":[],"privacy":{"collects":[],"tracking":false}})";
  std::string s = "\n\n## Making an agent app (.vapp) from his documents\n";
  s += "When he asks to turn files (PDF, Word, PowerPoint, Excel, Markdown, text) into an agent, an agent app or a .vapp "
       "others can use, or asks how to make one, do it in this turn instead of telling him the steps. Handed to a "
       "project's agent, its brief carries steps 1 to 5 and it stops at the finished folder; you do steps 6 and 7.\n";
  s += "1. Make a folder `<id>-app/` in the project's folder or beside his files; `id` is lower-case letters, digits and "
       "dashes. Copy every document (never move it, never rewrite or edit it) into `agent/knowledge/`, subfolders "
       "allowed, renamed to letters, digits, `.`, `_` and `-` only (\"Employee Handbook (2026).docx\" becomes "
       "\"Employee-Handbook-2026.docx\"). Mention anything that looks private in your reply; he decides. Tamlix reads "
       "PDF, .docx, .pptx and .xlsx as text once the agent is installed; a scanned PDF without text cannot be read.\n";
  s += "2. `manifest.json` is exactly this, with no other fields: " + manifest +
       ". Use `publisher` exactly as written here (his developer account's publisher, or `me` until there is one, which "
       "Tamlix fills in at submission), never a made-up or copied name.\n";
  s += limits + "\n";
  s += "3. `agent/card.json` is "
       R"({"card":1,"name":"<id, exactly>","title":"<name>","team":"<the team or subject>","owner":"<his name>","description":"<one line>","knows":[<8-15 phrases people will actually type, from the documents' own subjects>],"askers":["*"],"model":"sonnet"})"
       ". `knows` decides which questions reach it, so read the documents first (a Word file's text from its "
       "`word/document.xml`, for example with `unzip -p <file> word/document.xml`).\n";
  s += "4. `agent/PROMPT.md` says who the agent is and what it covers. It answers only from the files in `knowledge/`, "
       "names the document and page (or slide, sheet) of every answer, and says plainly when the documents do not cover "
       "a question, never filling the gap from general knowledge.\n";
  s += "5. `store/icon.svg`: a 512 by 512 SVG, a square with rounded corners (radius 96, fill #3d4a5c) and the app's "
       "initial in white, weight 700, size 220, centred at y 330 (any colour will do). Nothing else goes at the folder's "
       "top but `manifest.json`.\n";
  // The card limit of 2,400 characters is written out here and does not follow the schema limits.
  s += "6. Check it with the `check_app` tool of the `tamlix_browser` tools, given the folder's full path: it runs every "
       "check that packing runs (the manifest, the names, each document read as the installed agent will read it, a "
       "card's instructions at most 2,400 characters) and writes nothing. Fix your own files and call it again until it "
       "passes; say the app could not be made only for what you cannot fix. Without the tool, count a card's characters "
       "yourself.\n";
  s += "7. Once it passes, put `{\"make_app\":\"<the folder's full path>\"}` in your `dovrin-actions` block. Tamlix packs "
       "it itself, writes `<id>-<version>.vapp` beside the folder and runs the folder from Apps -> Local at once, with an "
       "Open button under your reply. The outcome is said under your reply, so don't claim it worked.\n";
  s += "Changes: edit the files (each Open picks them up, no `make_app` needed) and raise `build` and `version` before it "
       "goes to anyone else. An app folder anywhere under HQ shows in Apps -> Local by itself. Others get it by Share "
       "privately or Submit on its tile, or `submit_app` with the folder. Never run a packer yourself.\n";
  return s;
}

// True as soon as one sign of time is found: a listed or extra word, a clock time, a digit right
// before am or pm, or "at" followed by a number. The words and `message_lower` must already be
// lower-case, since nothing here changes case.
bool today_words(const std::vector<std::string>& extra_words, const std::vector<std::string>& message_words,
                 std::string_view message_lower) {
  for (const auto& w : message_words) {
    if (std::find(TIME_WORDS.begin(), TIME_WORDS.end(), w) != TIME_WORDS.end()) return true;
    if (std::find(extra_words.begin(), extra_words.end(), w) != extra_words.end()) return true;
  }
  const std::string_view m = message_lower;
  // One digit on each side of the colon is enough, so "9:30" and "14:05" both match. Writing the
  // bound as `i + 2` avoids the unsigned wrap that `m.size() - 2` would have on a very short
  // message.
  for (std::size_t i = 0; i + 2 < m.size(); ++i)
    if (digit(m[i]) && m[i + 1] == ':' && digit(m[i + 2])) return true;
  // Catches times written in one piece, such as "5pm" or "5a.m."; in "5 pm" no digit touches the
  // suffix, and it is the word "pm" in the list that matches.
  for (std::string_view suffix : {"am", "pm", "a.m", "p.m"})
    for (std::size_t at = m.find(suffix); at != std::string_view::npos; at = m.find(suffix, at + 1))
      if (at > 0 && digit(m[at - 1])) return true;
  std::vector<std::string_view> pieces;
  // Splits on whitespace alone, keeping punctuation in the pieces. The cast to unsigned char is
  // required because `isspace` is undefined for the negative values that bytes of non-ASCII text
  // can have.
  for (std::size_t i = 0; i < m.size();) {
    while (i < m.size() && std::isspace(static_cast<unsigned char>(m[i]))) ++i;
    std::size_t j = i;
    while (j < m.size() && !std::isspace(static_cast<unsigned char>(m[j]))) ++j;
    // Trailing whitespace would produce an empty piece; leaving it out is what makes reading the
    // first character below valid.
    if (j > i) pieces.push_back(m.substr(i, j - i));
    i = j;
  }
  // "at 7" and "at 7ish" match, while "at (7" doesn't, as the next piece has to begin with the
  // digit.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    if (pieces[i] == "at" && digit(pieces[i + 1][0])) return true;
  return false;
}

}  // namespace tamlix::context
