/*
 * Takes one app from the assistant's request to a submission: finds its source, applies the
 * listing edits, prepares the package, then runs a row of checks that can each end the call with a
 * sentence for the reply. Past the checks, the send needs either a standing yes or the owner's
 * answer to a card. The prepared package travels as a JSON record whose token is what the send and
 * the final cancel work on. The Submit sheet shares the edit and prepare steps but none of the
 * later ones. The last part compares a reply's wording with the result lines, so how those lines
 * begin matters.
 */
#include "submission/agent_send.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <variant>

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "packages/local_apps.hpp"
#include "submission/appeal.hpp"
#include "submission/board.hpp"
#include "submission/held.hpp"
#include "submission/media.hpp"
#include "submission/rules.hpp"
#include "submission/send.hpp"
#include "submission/standing.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"
#include "submission/upload.hpp"
#include "submission/account.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

// A value of another kind counts as not given, but an empty text counts as given.
std::optional<std::string> item_text(const core::json::Json& item, const char* key) {
  const core::json::Json v = member(item, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// ["chess", "board"] becomes "chess board"; an empty list still counts as given and yields an
// empty text.
std::optional<std::string> item_words(const core::json::Json& item, const char* key) {
  const core::json::Json v = member(item, key);
  if (!v.is_array()) return std::nullopt;
  return fmt::format("{}", fmt::join(core::json_string_list(&v), " "));
}

// The tags as she gave them: a text first, then a list joined by spaces.
std::optional<std::string> item_tags(const core::json::Json& item) {
  // All four are read before the loop starts, and the first one present wins even when it is an
  // empty text, so "tag": "" hides a list under "tags".
  for (auto read : {item_text(item, "tag"), item_text(item, "tags"), item_words(item, "tag"), item_words(item, "tags")})
    if (read) return read;
  return std::nullopt;
}

// Unlike the tags, a genre of nothing but spaces is treated as not given, so it makes no edit.
std::optional<std::string> item_genre(const core::json::Json& item) {
  auto genre = item_text(item, "genre");
  if (!genre) return std::nullopt;
  std::string trimmed(core::trim_text(*genre));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string app_label(const core::json::Json& p) {
  // The build is printed as JSON, since it is a number rather than a text: "Chess 1.2 (build 7)".
  return fmt::format("{} {} (build {})", member_text(p, "name"), member_text(p, "version"), member(p, "build").dump());
}

core::json::Json app_of(const core::json::Json& p) {
  return {{"id", member(p, "id")}, {"name", member(p, "name")}, {"version", member(p, "version")},
          {"build", member(p, "build")}};
}

std::string store_name(const core::json::Json& p) { return member_text(member(p, "route"), "store"); }

std::string joined(const std::vector<std::string>& items, std::string_view by) {
  return fmt::format("{}", fmt::join(items, by));
}

std::vector<std::string> text_list(const core::json::Json& v) { return core::json_string_list(v.is_array() ? &v : nullptr); }

// The answers an update carries, where she left gaps.
Listing filled_listing(Listing listing, const core::json::Json& carry) {
  // Absent answers, answers that aren't an object and an empty object all count as a gap. One
  // answer of her own is enough to keep hers whole: the carried answers are never merged in
  // question by question.
  const bool no_answers = !listing.content || !listing.content->is_object() || listing.content->empty();
  // A non-empty "changed" list blocks the carried answers, so the gap stays open and the content
  // check in ask_and_send_submission can still stop on it. Testing and notes are carried either
  // way.
  const core::json::Json changed = member(carry, "changed");
  if (no_answers && member(carry, "content").is_object() && !(changed.is_array() && !changed.empty()))
    listing.content = carry["content"];
  // Text of spaces alone is a gap too. The contact is not filled from the carried values.
  if (core::trim_text(listing.testing).empty()) listing.testing = member_text(carry, "testing");
  if (core::trim_text(listing.notes).empty()) listing.notes = member_text(carry, "notes");
  return listing;
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ", sent Jan 31": the day in the stamp's own offset, which is the date it writes.
std::string sent_on(const core::json::Json& row) {
  // Reads the digits straight from the text instead of converting the time:
  // "2026-01-31T23:30:00-05:00" gives month 01 and day 31, so ", sent Jan 31", although it is
  // already February 1 in UTC. A stamp that doesn't parse gives an empty text, which lets the
  // caller append the result without a check.
  const std::string at = member_text(row, "submittedAt");
  if (!core::parse_rfc3339_ms(at) || at.size() < 10) return {};
  unsigned month = 0, day = 0;
  for (char c : at.substr(5, 2)) month = month * 10 + static_cast<unsigned>(c - '0');
  for (char c : at.substr(8, 2)) day = day * 10 + static_cast<unsigned>(c - '0');
  // Keeps the index into kMonths in range; month 0 would wrap around when 1 is taken from it.
  if (month < 1 || month > 12) return {};
  return fmt::format(", sent {} {}", kMonths[month - 1], day);
}

// The board's row of this very build while the store still looks at it.
std::optional<core::json::Json> with_the_store(const fs::path& data_dir, const core::json::Json& p) {
  // A row matches on app id, build and store together, and the first match in the order of
  // read_submissions is the answer. Another build of the same app does not count, nor does the
  // same build at another store.
  const core::json::Json route = member(p, "route");
  const bool internal = member_text(route, "kind") == "internal";
  for (const core::json::Json& row : read_submissions(data_dir)) {
    const core::json::Json app = member(row, "app");
    if (member_text(app, "id") != member_text(p, "id")) continue;
    const core::json::Json build = member(app, "build");
    // The integer test comes first so that a row without a build can't match a package that has
    // none either: two nulls would compare equal.
    if (!build.is_number_integer() || build != member(p, "build")) continue;
    const core::json::Json store_id = member(member(row, "store"), "id");
    // For an internal route the row must carry that route's org as its store id; for the public
    // store it must carry no text there at all.
    if (internal ? store_id != member(route, "org") : store_id.is_string()) continue;
    const std::string state = member_text(row, "state");
    if (state == "in-review" || state == "checking") return row;
  }
  return std::nullopt;
}

// Whatever the outcome, the prepared package goes once the call is done.
struct Forget {
  // Cancels in its destructor, so each return after the object is made is covered. A copy would
  // cancel too when it goes away, so keep a single one and don't pass it by value.
  std::string token;
  ~Forget() {
    if (!token.empty()) cancel_held(token);
  }
};

// For outcomes that aren't errors, including those where nothing was sent. The app id is set only
// when the package has one.
AgentSend said(const core::json::Json& p, std::string line) {
  AgentSend out;
  out.text = std::move(line);
  if (const std::string id = member_text(p, "id"); !id.empty()) out.app_id = id;
  return out;
}

// For errors. The first steps of a send fail before there is a prepared package to take an id
// from, hence the optional app id.
AgentSend failed(std::string sentence, std::optional<std::string> app_id = std::nullopt) {
  AgentSend out;
  out.failed = true;
  out.text = std::move(sentence);
  out.app_id = std::move(app_id);
  return out;
}

AgentSend stopped_at(AgentSend out, SheetStop stop, std::vector<std::string> content = {}) {
  out.stop = stop;
  out.content_problems = std::move(content);
  return out;
}

// Her word for the app as a source to pack: an installed app is packed from
// its own folder when that is here, a folder she names is put in Apps → Local.
Result<AppSource> source_of(const AgentSendCall& call) {
  // Ends the call here with the check's own error when the key names nothing usable.
  const auto checked = TAMLIX_TRY(packages::check_source_folder(call.data_dir, call.home, call.item.key));
  if (const auto* installed = std::get_if<packages::SourceInstalled>(&checked))
    return app_to_pack(call.data_dir, call.home, installed->id);
  if (const auto* folder = std::get_if<packages::SourceFolder>(&checked)) {
    // Being listed in Apps → Local is a side effect, not a condition: when adding fails, the
    // folder is still packed.
    if (auto added = packages::add_local_app(call.data_dir, call.home, folder->path, "dovrin"); !added)
      core::debug_linef("submit: {} isn't in Apps → Local: {}", folder->path, added.error());
    return AppSource{AppSource::Kind::folder, folder->path};
  }
  // What remains after the two cases above must be a package. A further alternative in the variant
  // needs its own branch, or std::get throws here.
  return AppSource{AppSource::Kind::package, std::get<packages::SourcePackage>(checked).path};
}

// The edits applied, the app prepared, and a throw-away copy removed again.
struct EditedPrepare {
  // Kept as a Result inside the outer one: the outer error means the edits couldn't be applied,
  // this one that preparing failed. Callers have to look at both.
  Result<core::json::Json> prepared;
  std::optional<EditCopy> copy;
};
Result<EditedPrepare> edit_and_prepare(const fs::path& data_dir, const fs::path& home, const AppSource& source,
                                       const std::optional<Route>& route, const ListingEdits& edits,
                                       const OriginCheck& origin, bool shown_as_copy) {
  // Nothing needs removing when this fails, as no copy has been handed over yet.
  const EditedSource edited = TAMLIX_TRY(apply_listing_edits(data_dir, source, edits, origin));
  std::optional<std::string> shown;
  if (edited.copy && shown_as_copy)
    shown = fmt::format("your installed {}, with {} as you set it here", edited.copy->name, edited_parts(edits));
  // The error of prepare_submission is stored rather than returned at once, so that the copy below
  // is removed on failure as well.
  EditedPrepare out{prepare_submission(data_dir, home, edited.source, route, origin, shown), edited.copy};
  // The removal must follow the preparation, which reads the edited source. With the error code it
  // doesn't throw, and a folder that can't be deleted leaves the result as it was. From here on
  // copy->folder is only a name.
  std::error_code ignored;
  if (edited.copy) fs::remove_all(edited.copy->folder, ignored);
  return out;
}

std::string sent_line(const core::json::Json& p, const core::json::Json& outcome) {
  // The kind of id picks the wording: an intake id means an upload the store has yet to check, any
  // other a submission already in review. Each of these sentences must begin with "uploaded " or
  // "sent ", because detect_false_submit_claim takes those openings as proof of a send.
  const std::string shown = item_id_text(member(outcome, "submission")).value_or("?");
  const std::string label = app_label(p);
  if (is_intake_id(shown)) {
    const std::string size = human_size(member(p, "bytes").get<std::uint64_t>());
    if (member_text(member(p, "route"), "kind") == "internal")
      return fmt::format("uploaded {} to {} ({}), not the public App Store: the store checks it, then it's in review "
                         "(upload {})",
                         label, store_name(p), size, shown);
    return fmt::format("uploaded {} to the App Store ({}): the store checks it, then it's in review (upload {})", label,
                       size, shown);
  }
  if (member(outcome, "content_hold") == true)
    return fmt::format("sent {} to the App Store: it's in review (submission {}). {}", label, shown,
                       "Content review: a person looks first, so it takes longer.");
  return fmt::format("sent {} to the App Store: it's in review (submission {})", label, shown);
}

// A send the store did not take: its problems say which stop it is.
AgentSend not_taken(const core::json::Json& p, const std::string& message, const std::vector<std::string>& problems) {
  const std::string label = app_label(p);
  // Either the message or a single problem starting with "content" makes this a content refusal.
  bool content = message.find("content questions") != std::string::npos;
  std::vector<std::string> about_content, others;
  for (const std::string& problem : problems) {
    (problem.starts_with("content") ? about_content : others).push_back(problem);
    content = content || problem.starts_with("content");
  }
  if (content) {
    // With problems of both kinds, the sentence names the others and no stop is set. "content:
    // age" with "icon too small" gives just "icon too small".
    if (!others.empty()) return said(p, fmt::format("the App Store didn't take {}: {}", label, joined(others, "; ")));
    return stopped_at(said(p, fmt::format("nothing was sent: the App Store wants its content questions answered "
                                          "first{}: press Submit to App Store on its page to answer them and send it",
                                          about_content.empty() ? std::string()
                                                                : fmt::format(" ({})", joined(about_content, "; ")))),
                      SheetStop::content, about_content);
  }
  // Signing in comes before the problems: a message that asks for it decides the stop even when
  // problems are listed, though the sentence below still shows them.
  const SheetStop stop = needs_sign_in(message) ? SheetStop::not_signed_in
                         : !problems.empty()    ? SheetStop::to_fix
                                                : SheetStop::other;
  return stopped_at(
      said(p, fmt::format("the App Store didn't take {}: {}", label, problems.empty() ? message : joined(problems, "; "))),
      stop);
}

}  // namespace

guards::GateQuestion send_question(const core::json::Json& p, const Listing& listing, std::uint64_t turn_id) {
  const core::json::Json route = member(p, "route");
  const bool internal = member_text(route, "kind") == "internal";
  guards::GateQuestion q;
  q.turn_id = turn_id;
  q.tool = "submit_app";
  q.action = internal ? fmt::format("send to {}", store_name(p)) : std::string("send to the App Store");
  q.target = app_label(p);
  // Notes of spaces alone add no line to the card; longer ones are cut to their first 200
  // characters.
  const std::string notes(core::trim_text(listing.notes));
  q.detail = fmt::format("{} ({}), from {}\nto {}, as {}{}", member_text(p, "file_name"),
                         human_size(member(p, "bytes").is_number_unsigned() ? p["bytes"].get<std::uint64_t>() : 0),
                         member_text(p, "from"), member_text(p, "intake_host"), member_text(p, "account"),
                         notes.empty() ? std::string() : fmt::format("\nnotes: {}", core::first_chars(notes, 200)));
  if (internal)
    q.fine = fmt::format("Dovrin wants to send this app off this computer to {}, Tamlix's own store: reviewed, then only "
                         "Tamlix's people see it, never the public App Store. Nothing is sent without your Allow.",
                         store_name(p));
  else if (intake_stores().size() >= 2)
    q.fine = "Dovrin wants to send this app off this computer to the public App Store for review, where anyone can get it "
             "once approved (not Tamlix Internal). Nothing is sent without your Allow.";
  else
    q.fine = "Dovrin wants to send this app off this computer to the App Store for review. Nothing is sent without your Allow.";
  const core::json::Json account = member(p, "account");
  // Does two jobs: its presence puts the always button on the card, and ask_send_permission later
  // reads from it which app, store and account the yes is kept for. Setting q.always without it
  // would offer a choice that is never stored.
  q.asker_value = standing_yes_details(standing_could_cover(p, listing), member_text(p, "id"), route_word(route),
                                       account.is_string() ? std::optional(account.get<std::string>()) : std::nullopt);
  if (q.asker_value) q.always = fmt::format("Always send {}'s updates", member_text(p, "name"));
  return q;
}

bool ask_send_permission(const fs::path& data_dir, const SendAsker& ask, guards::GateQuestion question) {
  // Copied out first, because the question is moved into the asker and can't be read afterwards.
  const std::optional<core::json::Json> standing = question.asker_value;
  const guards::GateOutcome outcome =
      ask ? ask(std::move(question)) : guards::tamlix_gate_ask(std::move(question), guards::gate_wait_app_submission);
  // An "always" without these details stores nothing and counts for this one send.
  if (outcome == guards::GateOutcome::allowed_always && standing) {
    const std::string id = member_text(*standing, "id");
    if (auto kept = set_standing(data_dir, id, member_text(*standing, "store"), member_text(*standing, "account"), true);
        !kept)
      core::debug_linef("submit: couldn't keep {}'s standing yes: {}", id, kept.error());
  }
  return guards::gate_outcome_allows(outcome);
}

// The order of the stops decides which sentence the owner gets when several apply. All of them
// come before the permission step, so a card is shown only for a package that could go out as it
// stands.
AgentSend ask_and_send_submission(const AgentSendCall& call) {
  const fs::path& data = call.data_dir;
  auto source = source_of(call);
  if (!source) return failed(source.error());

  const std::vector<Route> stores = intake_stores();
  auto named = intake_route_words(stores, item_text(call.item.item, "store"));
  if (!named) return failed(named.error());

  const ListingEdits edits{std::nullopt, item_tags(call.item.item), item_genre(call.item.item)};
  auto prepared = edit_and_prepare(data, call.home, *source, *named, edits, call.origin, false);
  if (!prepared) return failed(prepared.error());
  // The second level of error: the edits went in, but the preparation itself failed.
  if (!prepared->prepared) return failed(prepared->prepared.error());
  const core::json::Json p = std::move(*prepared->prepared);
  // Lives to the end of the function, past the send, which needs the token. Made any later, the
  // returns above that point would leave the package held.
  const Forget forget{member_text(p, "token")};
  const std::string label = app_label(p);
  const core::json::Json carry = member(p, "carry");

  // Asks for a store only when there is a real choice: she named none, at least two exist, the
  // prepared route has no org, and the carried values don't settle it.
  if (!*named && stores.size() >= 2 && member(member(p, "route"), "org").is_null() &&
      store_not_named(carry)) {
    std::vector<std::string> names;
    for (const Route& r : stores) names.push_back(r.store);
    const std::string which = joined(names, " or ");
    note_stopped(data, app_of(p), fmt::format("say which store, {}", which), false);
    return stopped_at(said(p, fmt::format("{} wasn't sent: say which store, {}: press Submit on its page to choose and "
                                          "send it",
                                          label, which)),
                      SheetStop::no_store);
  }

  // Her own values go in first and the carried ones fill the gaps. This has to precede the content
  // check, the standing yes and the card, which all read the finished listing.
  Listing listing{call.item.notes, call.item.testing, call.item.contact, call.item.content};
  listing = filled_listing(std::move(listing), carry);

  // Its checks were already noted as its stopped try when it was prepared.
  if (const auto problems = text_list(member(p, "problems")); !problems.empty())
    return stopped_at(said(p, fmt::format("{} didn't pass {}'s checks, so nothing was sent: {}", label, store_name(p),
                                          joined(problems, "; "))),
                      SheetStop::to_fix);

  // Only a JSON true under "replace" gets past this; a missing value or the text "true" does not.
  if (const auto row = with_the_store(data, p); row && member(call.item.item, "replace") != true) {
    const std::string words = member_text(*row, "state") == "checking" ? "being checked" : "in review";
    return said(p, fmt::format("{} is with {} already ({}{}): nothing was sent again and no card was shown. To send "
                               "this copy in its place, he says so",
                               label, store_name(p), words, sent_on(*row)));
  }

  // Without an intake host there is nowhere to send to, so a package that passed ends here as
  // checked only, with no stop set.
  if (member(p, "intake_host").is_null()) {
    const auto warnings = text_list(member(p, "warnings"));
    return said(p, fmt::format("{} passes {}'s checks{}. Checked only: nothing was sent or published. {}", label,
                               store_name(p),
                               warnings.empty() ? std::string() : fmt::format(" (to look at: {})", joined(warnings, "; ")),
                               member_text(p, "check_only")));
  }

  if (member(p, "account").is_null()) {
    note_stopped(data, app_of(p), "you aren't signed in to the App Store as a developer", false);
    return stopped_at(said(p, fmt::format("{} passes the checks, but you aren't signed in to the App Store as a "
                                          "developer: press Submit to App Store on its page to sign in and send it",
                                          label)),
                      SheetStop::not_signed_in);
  }

  // If the questions can't be fetched or there are none, the send goes on; a refusal over content
  // is then caught by not_taken after the send.
  if (auto questions = content_questions(data); questions && *questions) {
    const core::json::Json answers = listing.content ? *listing.content : core::json::Json::object();
    if (const auto missing = content_missing(**questions, answers); !missing.empty()) {
      note_stopped(data, app_of(p), "the App Store's content questions aren't answered", true);
      // Names at most two and counts the rest: with 5 missing it ends in "and 3 more", with 2
      // nothing is added. The min keeps the range inside a list of one.
      const std::vector<std::string> first(missing.begin(), missing.begin() + std::min<std::size_t>(2, missing.size()));
      return stopped_at(said(p, fmt::format("{} passes the checks, but nothing was sent: the App Store's content "
                                            "questions aren't answered ({}{}): press Submit to App Store on its page to "
                                            "answer them and send it",
                                            label, joined(first, "; "),
                                            missing.size() >= 3 ? fmt::format(" and {} more", missing.size() - 2)
                                                                : std::string())),
                        SheetStop::content);
    }
  }

  bool no_card = false;
  // The standing yes is tried first, and a card is put up only when it doesn't cover this update.
  if (quiet_update(data, p, listing)) {
    core::debug_linef("submit: {} goes without a card (his standing yes for {}'s updates)", label, member_text(p, "id"));
    no_card = true;
  } else if (!ask_send_permission(data, call.ask, send_question(p, listing, call.turn_id))) {
    // detect_false_submit_claim recognises a refused card by the opening "you said no", so keep
    // those words first.
    return said(p, fmt::format("you said no, so {} wasn't sent", label));
  }

  auto outcome = send_and_note(data, forget.token, listing, [](std::uint64_t, std::uint64_t) {});
  AgentSend out;
  // An error that speaks of content questions is treated as the store's refusal, not as a failed
  // call; it goes to not_taken with no problems, where the message alone leads to the content
  // stop.
  if (!outcome && outcome.error().find("content questions") == std::string::npos) {
    out = failed(outcome.error(), member_text(p, "id"));
    out.stop = needs_sign_in(outcome.error()) ? SheetStop::not_signed_in : SheetStop::other;
  } else if (!outcome) {
    out = not_taken(p, outcome.error(), {});
  } else if (member(*outcome, "sent") == true) {
    out = said(p, sent_line(p, *outcome));
  } else {
    // The call worked but the store declined, so its message and problems choose the stop.
    out = not_taken(p, member_text(*outcome, "message"), text_list(member(*outcome, "problems")));
  }
  out.no_card = no_card;
  return out;
}

Result<core::json::Json> prepare_for_sheet(const fs::path& data_dir, const fs::path& home, std::string_view id,
                                           const std::optional<Route>& route, const ListingEdits& edits,
                                           const OriginCheck& origin) {
  // The true makes the preparation describe an edited copy as the installed app with its changes.
  // No Forget is made here, so the package isn't cancelled on return.
  EditedPrepare done = TAMLIX_TRY(edit_and_prepare(data_dir, home, TAMLIX_TRY(app_to_pack(data_dir, home, id)), route, edits, origin, true));
  return std::move(done.prepared);
}

namespace {

// Matched as plain pieces of text against the output of her_words, so write phrases in lower case
// with straight apostrophes. Change the array's size along with the list: an entry left unfilled
// is an empty phrase, which is found in every text.
constexpr std::array<std::string_view, 11> kCardPhrases = {
    "allow card",    "card should appear", "card that appears", "card will appear", "card appears",
    "card to approve", "cards to approve", "press allow",       "tap allow",        "approve the card",
    "approve it on the card"};
// The space after "i sent" and "i uploaded" differs on purpose of matching: "i sent it" counts, "i
// sentenced" does not, while "i uploaded" has no such limit.
constexpr std::array<std::string_view, 11> kSendPhrases = {
    "i've sent",      "i have sent",   "i sent ",        "i've submitted", "i have submitted", "i've resubmitted",
    "i've uploaded",  "i uploaded",    "it's been sent", "has been submitted", "has been sent"};

// Her own words: curly apostrophes made plain, notes in parentheses left out.
std::string her_words(std::string_view reply) {
  std::string text(reply);
  for (std::string_view curly : {std::string_view("\u2018"), std::string_view("\u2019")})
    for (auto at = text.find(curly); at != std::string::npos; at = text.find(curly, at + 1)) text.replace(at, curly.size(), "'");
  std::string kept;
  std::size_t from = 0;
  // The loop ends at the piece with no blank line after it; when the text closes with one, that
  // last piece is empty and skipped.
  while (from <= text.size()) {
    const auto end = text.find("\n\n", from);
    const std::string_view piece = core::trim_text(std::string_view(text).substr(from, end == std::string::npos ? text.npos : end - from));
    if (!piece.empty() && !piece.starts_with("(")) kept += (kept.empty() ? "" : "\n") + std::string(piece);
    if (end == std::string::npos) break;
    from = end + 2;
  }
  return core::lower_text(kept);
}

template <std::size_t N>
bool says_any(const std::string& text, const std::array<std::string_view, N>& phrases) {
  for (std::string_view phrase : phrases)
    if (text.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace

std::optional<std::string> detect_false_submit_claim(std::string_view reply, const std::vector<std::string>& lines) {
  // No lines means there is no result to hold the reply against, so even a clear claim gets no
  // note.
  if (lines.empty()) return std::nullopt;
  // One real send among several lines silences the note for the whole reply, whichever app she was
  // speaking of.
  for (const std::string& line : lines)
    if (line.starts_with("uploaded ") || line.starts_with("sent ")) return std::nullopt;
  bool said_no = false;
  // A refusal proves that a card was shown, which makes her talk of a card true.
  for (const std::string& line : lines) said_no = said_no || line.starts_with("you said no");
  const std::string words = her_words(reply);
  const bool card = says_any(words, kCardPhrases);
  const bool send = says_any(words, kSendPhrases);
  constexpr std::string_view kNothingSent =
      "(Nothing was sent this time: the line above is what happened, not her words above it.)";
  constexpr std::string_view kNoCard =
      "(No Allow card was shown and nothing was sent: it stopped before that, as the line above says. That line is what "
      "happened, not her words above it.)";
  // A claimed send alone gets the first note. If she mentions a card as well, the second note
  // covers both, unless the owner said no: then a card did appear and only the send was false. A
  // card mentioned after a refusal, with no claimed send, needs no note.
  if (send && (!card || said_no)) return std::string(kNothingSent);
  if (card && !said_no) return std::string(kNoCard);
  return std::nullopt;
}

}  // namespace tamlix::submission
