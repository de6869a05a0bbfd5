/*
 * Puts together the prompt text that tells the assistant how to send an app to a store from this
 * copy, as one string in a fixed order. The fixed wording sits in the constants, and the parts
 * that vary come from the routes, the developer record, the submissions and the stopped tries.
 * General instructions and the genre line come first whatever the route; the route's kind then
 * decides the rest. A company store ends the section early, while other routes get one of three
 * texts about intake and sign-in, followed by the two lists. Small helpers turn each JSON record
 * of those lists into one line.
 */
#include "submission/prompt_section.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>
#include <vector>

#include "core/fetch.hpp"
#include "core/text.hpp"
#include "core/json.hpp"
#include "packages/app_guide.hpp"
#include "packages/vapp_schema.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"
#include "submission/status.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

// Appended as it stands, not through fill or fmt, so the braces of its JSON examples need no
// escaping. Neighbouring literals are joined with nothing between them, which is why the wrapped
// pieces end in a space; drop one and two words run together. Limits such as 12 apps or 2,000
// characters are plain words here, not read from a constant, so a change to such a limit has to be
// made in this text as well.
constexpr std::string_view kPromptHowSending =
    "\n"
    "\n"
    "## Sending an app to the App Store\n"
    "When he asks you to submit, send or publish an app to the App Store (one he installed, a folder you "
    "or a coding agent built with manifest.json in it, or a .vapp), put {\"submit_app\":{\"app\":\"<installed "
    "id, or the folder's or .vapp's full path>\",\"notes\":\"for the reviewer\",\"testing\":\"how to try "
    "it\",\"content\":{...}}} in your dovrin-actions block, only when he asks. Several apps in one reply "
    "(\"send these four to Tamlix Internal\"): `submit_app` is a list of those objects, one per app, each "
    "with its own `store`, notes and `content`; each gets its own check, its own Allow card and its own line "
    "under your reply, in that order (12 at most). `content` is the App Store's content questions, answered "
    "truthfully from the app itself (every new submission needs them): {\"about\":\"what it is and does, "
    "20+ characters\",\"audience\":\"everyone|teens|adults\",\"sexual\":\"none|suggestive|nudity|explicit\",\"violence\":\"none|cartoon|realistic|graphic\",\"language\":\"none|mild|strong\",\"drugs\":\"none|references|use\",\"gambling\":\"none|simulated|real-money\",\"fear\":\"none|mild|intense\",\"themes\":\"none|discussed|central\",\"people\":\"none|moderated|unmoderated\",\"regulated\":[any "
    "of weapons, medical, money, dating, tracking],\"unlawful\":false,\"explain\":\"20+ characters after "
    "a yes or an adults-only answer, else empty\",\"truthful\":true}; ask him when you can't tell from the "
    "app. Without every answer nothing is sent and he isn't asked to Allow: his Submit sheet opens with the "
    "questions (your answers filled in) and the try shows as Not sent in Apps until he finishes it. An update "
    "of an app already sent from here carries its last submission's content answers, how to try it and its "
    "store: give only `notes` (what changed) and leave `content`, `testing` and `store` out, unless its manifest "
    "changed what the answers are about (its age rating, permissions, servers, data collected, purchases, "
    "kind or category), when Tamlix asks them again. One held for a content review takes longer: a person "
    "looks first. For an app he installed, give its id and nothing else: Tamlix reads its files itself, so "
    "don't look through Tamlix's own folders for them. Tamlix packs it with the store's own packer, runs "
    "the store's checks, and asks him on screen before anything leaves this computer; what happened is said under "
    "your reply. Your reply is written before Tamlix runs it, so never say it was sent, uploaded or is in "
    "review, and never say an Allow card will or should appear: the packer or the checks can refuse it first "
    "and then no card shows. Say you're sending it and that the line under your reply says what happened. "
    "An update he said to send without asking (his Always on its card, or its Submit sheet) goes with no "
    "card; a try that stopped is also a Not sent card on his phone, where its Submit sheet finishes it. Asked "
    "how a submission is doing, answer only from His submissions and Not sent below (what the App Store and "
    "this computer last recorded), never from what you sent earlier in the conversation. When that build "
    "is already being checked or in review there, say so and don't send it again; only when he asks for this "
    "copy to replace it, put \"replace\":true in `submit_app`. A challenge tag he names for it (\"tag it "
    "#PocketStorySprint\"): put \"tag\":\"#PocketStorySprint\" in `submit_app` (up to three, space-separated); "
    "Tamlix writes it into the app's keywords, where the App Store's search finds it, and his Submit sheet "
    "has a Challenge tag box for it too. Only a tag he named; never add one yourself. An app he installed "
    "from its own .vapp or from the App Store while its folder is on this computer is sent from that folder "
    "as it is now (the folder edited last): fix things in the folder. A manifest field over the App Store's "
    "limit (What's new over 2,000 characters, say): shorten it in the folder; his Submit sheet also has a "
    "What's new box with Trim to fit, where he can fix it and send in one place. An app's folder can be anywhere "
    "he keeps his work: his home folder, HQ on any drive (H:\\Tamlix\\projects\\… is fine), or a folder on "
    "another of this computer's drives; give its full path in `submit_app` and send it from there. There "
    "is no home-folder rule: never tell him Tamlix only sends apps from his home folder, and never ask him "
    "to move or copy an app to send it. Never send it yourself with curl. To make or check a package from "
    "a folder, use `make_app` (below), never a packer of your own (build goes up with every submission). "
    "He can also press Submit to App Store on the app's page. Only an app of his own (one he or you built) "
    "can be submitted: an app he got from the App Store or a company store, or one of Tamlix's own, can't, "
    "and Tamlix refuses it; say so instead of trying.\n";

// The one slot takes the package schema's own genres, joined by commas, so a genre added to the
// schema reaches the assistant with no edit here.
constexpr std::string_view kPromptGenreLine =
    "A game needs its genre: its manifest's `category`, exactly one of {}. The App Store's Games page shelves "
    "every game by it and refuses a game without one, so before every game you send, read its manifest.json's "
    "category yourself. When it isn't one of them, put \"genre\":\"<the closest, from the game itself or "
    "his words>\" in `submit_app`; Tamlix writes it into the manifest, and his Submit sheet asks it too.\n";

// Ends on an open bracket: the portal's host is put in next, and the second half begins with the
// comma that follows it. The halves make sense only when joined around that host.
constexpr std::string_view kPromptWhereStart =
    "Where each step of an app is (tell him exactly this, and press nothing for him): an app you or a project's "
    "agent make is a folder with manifest.json; it shows in the sidebar's Apps page under Local, and opens "
    "from its tile (Open), running from its folder with every edit picked up; it is never a page to test "
    "in the drawer (if he opens its page in the drawer, a bar there offers Open as app and Submit to App "
    "Store; a game as one HTML page gets Make it an app). Submit to App Store is in the app's ··· menu in "
    "Apps (a right-click opens it) and in the bar at the top of the app when it is open. The Submit sheet "
    "does the rest in one place: becoming a developer (Create one here: name, email, the name his apps go "
    "under, a password, the agreement; free, works at once, no waiting), or signing in; the App Store's content "
    "questions; then Allow. Settings → Apps & stores has the same developer sign-in and sign-up. After sending, "
    "the review shows in the developer portal (";

constexpr std::string_view kPromptWhereEnd =
    ", opened in the drawer from Settings → Apps & stores → Developer portal or the Submit sheet's Last sent "
    "line; the same developer email and password): In review, Changes needed with the reviewer's words, Approved, "
    "Live, Withdraw and Appeal; its own Submit sheet shows its last send too. A send that stopped on this "
    "computer says Not sent on the app's tile in Apps, and a click finishes it in its Submit sheet; once "
    "every check passes and a person approves it, it goes live in the App Store. **Developer mode is not "
    "needed** to make, run, open or submit his own apps: never tell him to turn it on for that. It only lets "
    "Install from a file take a .vapp someone else made (Settings → Apps & stores → Developer mode).\n";

// Six slots, filled by position: the store's name three times, its org id, then the name twice
// more. Moving or adding a slot means changing the value list in submit_prompt_section too, or the
// org id lands where a name belongs.
constexpr std::string_view kPromptTwoStores =
    "This Tamlix sends to two stores: the public App Store (`\"store\":\"app-store\"`: reviewed, then anyone "
    "can get it) and {} (`\"store\":\"internal\"`: Tamlix's own company store, reviewed, then only Tamlix's "
    "people see it). Put `store` in every `submit_app`, as he said it; when he didn't say which, ask him, "
    "never guess: without it nothing is sent and his Submit sheet opens for him to choose. An app goes to "
    "{} as it is (a public manifest is fine); one whose manifest names {} (distribution org `{}`) goes to "
    "{} by itself, with or without `store`, and never to the App Store. Say which store it went to. {} takes "
    "submissions only once the App Store's intake opens it for his developer account; until then `submit_app` "
    "there only checks and says so.\n";

// Used when the route has no intake address, whether or not the developer is signed in.
constexpr std::string_view kPromptNoIntake =
    "The App Store's intake isn't switched on for this Tamlix: `submit_app` only checks the app and sends "
    "nothing. A check is never a release: never tell him an app is sent, published or in review because it "
    "passed. When he asks you to publish or release an app and HQ's registry has a project for the App Store "
    "itself (the store's own repo, e.g. `zorv-store`), the release is that project's work: dispatch it in "
    "this same turn with his words, the app, its version and its package or folder path (you may also put "
    "`submit_app` in to check it first). Exactly one: if a release of that app is already running or queued, "
    "say so and attach his words to it instead of starting another. With no such project, say plainly that "
    "it was checked and nothing was sent.\n";

// Used when there is an intake address but the developer record holds no token as a string.
constexpr std::string_view kPromptSignedOut =
    "He isn't signed in to the App Store as a developer: he signs in, or becomes one (Create one here: free, "
    "at once), on the Submit sheet or in Settings → Apps & stores; no developer mode. Your `submit_app` still "
    "checks the app, puts a folder (or the folder a .vapp was made from) in his Apps → Local, and opens its "
    "Submit sheet on his screen, where he signs in and sends it. If the App Store's intake isn't answering, "
    "`submit_app` only checks the app and says so: a check is never a release.\n";

// Two slots: the publisher's id, then the developer's email.
constexpr std::string_view kPromptPublisherLine =
    "He sends as publisher `{}` ({}). If the App Store's intake isn't answering, `submit_app` only checks "
    "the app and says so: a check is never a release.\n";

// Follows only the publisher line, so it is left out while nobody is signed in.
constexpr std::string_view kPromptOwnPublisher =
    "An app made on this Tamlix gets his publisher by itself when it is submitted, from the placeholder `me` "
    "or a made-up one: never edit its publisher for him. Only a real conflict stops it (the App Store already "
    "has that id from another publisher, or it was sent as another account): say so, and never take another "
    "publisher's app.\n";

// The general instructions point the assistant to "His submissions" and "Not sent" by those words,
// so this header and the next have to keep them.
constexpr std::string_view kPromptSubmissionsHeader =
    "His submissions, as the App Store last said (answer \"how's my submission doing?\" from these):\n";

constexpr std::string_view kPromptStoppedHeader =
    "Not sent (stopped on this computer before anything left; shown as Not sent on the app's tile in Apps, "
    "where a click opens its Submit sheet):\n";

// Six slots: the store's name three times, the org id, the short name, and the closing line from
// check_only_line. The JSON braces around the slots are why this goes through fill: fmt would take
// the brace before "visibility" for the start of a field of its own. With org id acme and store
// "Acme Apps" the inner object reads {"id":"acme","name":"Acme"}.
constexpr std::string_view kPromptCompanyStore =
    "This Tamlix is {}'s: an app goes only to {}, never the public App Store, and Tamlix refuses a public "
    "one. Call it {} when he asks, and never offer the App Store. A company app's manifest has distribution "
    "{\"visibility\":\"organization\",\"org\":{\"id\":\"{}\",\"name\":\"{}\"}}. {}\n";

// The template's "{}" filled in order; its other braces are its own.
std::string fill(std::string_view text, const std::vector<std::string>& values) {
  // Builds a new string instead of replacing in place, so a value already put in is not scanned
  // again. A reviewer's message that itself contains {} comes out as written and can't use up the
  // value meant for the next slot.
  std::string out;
  std::size_t next = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Once the values run out, a further {} is copied as plain text: "{} {}" with the single value
    // "a" gives "a {}". Surplus values are dropped silently, so a wrong count shows only in the
    // finished text. At the last byte substr yields one character, which can't match, so nothing
    // is read past the end.
    if (text.substr(at, 2) == "{}" && next < values.size()) {
      out += values[next++];
      at += 2;
    } else {
      out += text[at++];
    }
  }
  return out;
}

// The fallback is used for anything that is not a string, so a name stored as the number 7 reads
// as "?" when that is the fallback. An empty string is still a string and comes back empty.
std::string text_or(const core::json::Json& object, std::string_view key, std::string_view otherwise) {
  const core::json::Json v = member(object, key);
  return v.is_string() ? v.get<std::string>() : std::string(otherwise);
}

// The first ten bytes of a stamp, its date; nothing when they end inside a character.
std::string date_of(const std::string& stamp) {
  if (stamp.size() < 10) return {};
  // In UTF-8 a byte of the form 10xxxxxx continues a character. If the eleventh byte is one,
  // cutting after ten would leave half a character in the prompt: 0xA9 & 0xC0 is 0x80, so the
  // result is empty. For 2030-01-02T09:00 that byte is T, 0x54, which masks to 0x40, and the date
  // is kept. A stamp of exactly ten bytes has no such byte to test.
  if (stamp.size() > 10 && (static_cast<unsigned char>(stamp[10]) & 0xC0) == 0x80) return {};
  return stamp.substr(0, 10);
}

// The special cases are tried in order and the first match wins; a refusal that can't be appealed,
// or an approval with no live object, falls through to the later ones. The last resort is the raw
// state word, or "?" when the state is not a string.
std::string state_words(const core::json::Json& row) {
  const std::string state = member_text(row, "state");
  // Compared with a JSON boolean, so the text "true" does not count as appealable.
  if (state == "refused" && member(row, "appealable") == true)
    return "refused as a near-copy (he can appeal it once on the Apps page)";
  if (state == "approved" && member(row, "live").is_object()) return "approved, live on the App Store";
  if (content_hold_waiting(row))
    return fmt::format("{}, held for a content review (a person looks at its content first, so it takes longer)", state);
  return text_or(row, "state", "?");
}

// The last slot carries its own leading comma, so a row without a reviewer's message ends cleanly
// after the date. The message is cut at 300 to keep one long review from swelling the prompt.
std::string submission_line(const core::json::Json& row) {
  const core::json::Json app = member(row, "app");
  const std::string message = member_text(row, "message");
  // The build is printed as JSON, so a number appears bare, as in (build 7), while a string would
  // keep its quotes.
  return fill("- {} {} (build {}): {}, sent {}{}\n",
              {text_or(app, "name", "?"), member_text(app, "version"), member(app, "build").dump(), state_words(row),
               date_of(member_text(row, "submittedAt")),
               message.empty() ? std::string() : fill(", reviewer: \"{}\"", {core::first_chars(message, 300)})});
}

// Same opening as a submission's line, but a stopped try has its reason under "why" and its time
// under "at", where a submission has a state and "submittedAt".
std::string stopped_line(const core::json::Json& row) {
  const core::json::Json app = member(row, "app");
  return fill("- {} {} (build {}): {}, {}\n",
              {text_or(app, "name", "?"), member_text(app, "version"), member(app, "build").dump(),
               core::first_chars(member_text(row, "why"), 300), date_of(member_text(row, "at"))});
}

}  // namespace

std::string submit_prompt_section(const fs::path& data_dir) {
  std::string out(kPromptHowSending);
  out += fill(kPromptGenreLine, {fmt::format("{}", fmt::join(packages::schema_game_genres(), ", "))});
  const Route route = intake_store();
  const bool company = route.kind == "company";
  // The three pieces go in as arguments, not as the format string, so braces in the wording or the
  // host would not be parsed. A company copy skips this text because it describes the public
  // store's portal.
  if (!company) out += fmt::format("{}{}{}", kPromptWhereStart, core::address_host(std::string(kDevelopersPortal)), kPromptWhereEnd);
  for (const Route& r : intake_stores())
    if (r.kind == "internal") {
      // Only the first internal route is described; the break keeps the two-store text from being
      // added twice.
      const std::string& n = r.store;
      out += fill(kPromptTwoStores, {n, n, n, r.org.value_or(""), n, n});
      break;
    }
  if (company) {
    std::string short_name = route.store;
    // The suffix is five bytes with its space, so "Acme Apps" shrinks from nine to four and gives
    // "Acme" as the organization's name. A store name without that ending is used whole.
    if (short_name.ends_with(" Apps")) short_name.resize(short_name.size() - 5);
    out += fill(kPromptCompanyStore, {route.store, route.store, route.store, route.org.value_or(""), short_name,
                                check_only_line(route)});
    // Leaves before the developer record, the submissions and the stopped tries are read, so a
    // company copy's section has neither sign-in text nor lists.
    return out;
  }
  const core::json::Json developer = read_developer(data_dir);
  // The intake is tested before the token, so a signed-in developer on a copy without an intake is
  // still told that nothing can be sent. Swapping the tests would name a publisher and leave that
  // out.
  if (!intake_address_for(data_dir, route, developer)) {
    out += kPromptNoIntake;
  } else if (!member(developer, "token").is_string()) {
    // The token is only checked for being a string; its value is not put into the prompt, and a
    // change here should keep it out.
    out += kPromptSignedOut;
  } else {
    const core::json::Json who = member(developer, "developer");
    out += fill(kPromptPublisherLine, {text_or(member(who, "publisher"), "id", "?"), text_or(who, "email", "?")});
    if (packages::developer_publisher(data_dir)) out += kPromptOwnPublisher;
  }
  // The header is added only when there are rows, so the assistant never sees an empty list under
  // it. At most the first ten are shown, in the order read_submissions returns them: with twelve
  // records the last two are left out.
  const std::vector<core::json::Json> board = read_submissions(data_dir);
  if (!board.empty()) {
    out += kPromptSubmissionsHeader;
    for (std::size_t i = 0; i < board.size() && i < 10; ++i) out += submission_line(board[i]);
  }
  // Handled the same way with a limit of five, which bounds how much the two lists can add to the
  // prompt.
  const std::vector<core::json::Json> tries = stopped(data_dir);
  if (!tries.empty()) {
    out += kPromptStoppedHeader;
    for (std::size_t i = 0; i < tries.size() && i < 5; ++i) out += stopped_line(tries[i]);
  }
  return out;
}

}  // namespace tamlix::submission
