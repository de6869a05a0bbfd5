/*
 * Sends one email for an app, either composed from the call's fields or an existing draft named by
 * `draftId`. A first request fetches the sending identities, the mailboxes and, if asked for, the
 * draft; then one of two paths checks the message, picks the identity and builds a preview. The
 * request that sends is made only after the owner agrees to that preview, so every check that can
 * refuse the message itself comes before the question. Both paths read the server's verdict the
 * same way and answer with the same fields.
 */
#include "mail/mail_send.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "mail/jmap.hpp"

namespace tamlix::mail {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

constexpr std::size_t kMaxSubjectChars = 998;
constexpr std::size_t kMaxHtmlBytes = 400000;
constexpr std::size_t kMaxTextBytes = 200000;
constexpr std::size_t kMaxIds = 50;
constexpr std::size_t kPreviewBodyChars = 400;
constexpr std::size_t kPreviewFiles = 12;

// Returns a reference into `call`, or to a static null when the key is absent, so callers can pass
// a missing field on without testing for it.
const Json& field(const Json& call, const char* key) {
  static const Json null_value;
  if (!call.is_object()) return null_value;
  auto it = call.find(key);
  return it == call.end() ? null_value : *it;
}

bool is_blank(std::string_view text) { return core::trim_text(text).empty(); }

// An identity such as *@example.com, which stands for every address of its domain; a bare *@
// doesn't count.
bool wildcard(const MailIdentity& identity) { return identity.email.starts_with("*@") && identity.email.size() > 2; }

// A refusal by the owner is an ordinary answer with its own status, not an error.
Json cancelled() { return Json{{"status", "cancelled"}}; }

Json sent_answer(std::string_view id, std::string_view email_id, std::string_view from) {
  Json out = Json::object();
  out["status"] = "sent";
  out["id"] = std::string(id);
  out["emailId"] = std::string(email_id);
  out["from"] = std::string(from);
  return out;
}

// Takes the server's description, then its error type, then the caller's word: a refusal holding
// only the type "forbidden" reads as "forbidden".
std::string detail_of(const Json& refusal, const char* otherwise) {
  return text_at(refusal, "description").value_or(text_at(refusal, "type").value_or(otherwise));
}

// Walks nested objects key by key and gives a static null as soon as a step is missing or isn't an
// object. The result points into `value`, so callers must keep that value in a named variable
// while they use it.
const Json& at_path(const Json& value, std::initializer_list<const char*> keys) {
  static const Json null_value;
  const Json* at = &value;
  for (const char* k : keys) {
    if (!at->is_object()) return null_value;
    auto it = at->find(k);
    if (it == at->end()) return null_value;
    at = &*it;
  }
  return *at;
}

// What the first request brought back, shared read-only by both sending paths. The raw responses
// are kept because the draft path still has to read the draft out of them.
struct FirstAnswer {
  MailSession session;
  std::string token;
  Json responses;
  std::vector<MailIdentity> identities;
  std::optional<std::string> drafts;
  std::optional<std::string> sent;
};

Result<Json> send_composed(const AppMailCaller& app, const Json& call, const AskOwner& ask,
                           const FirstAnswer& first) {
  AppMailMessage message;
  message.to = TAMLIX_TRY(parse_address_list(field(call, "to")));
  message.cc = TAMLIX_TRY(parse_address_list(field(call, "cc")));
  message.bcc = TAMLIX_TRY(parse_address_list(field(call, "bcc")));
  // Counts entries over all three lists, so an address in both To and Cc counts twice towards the
  // limit.
  const std::size_t people = message.to.size() + message.cc.size() + message.bcc.size();
  if (people == 0) return fail("who is it to? (to)");
  if (people > kMaxRecipients) return fail(fmt::format("at most {} people in one email", kMaxRecipients));
  std::string subject = text_at(call, "subject").value_or("");
  // Line breaks become spaces so that the subject stays on one line; this comes before the trim,
  // which then drops those left at the ends.
  for (char& c : subject)
    if (c == '\r' || c == '\n') c = ' ';
  message.subject = std::string(core::trim_text(subject));
  if (core::char_count(message.subject) > kMaxSubjectChars) return fail("the subject is too long");
  if (auto html = text_at(call, "html"); html && !is_blank(*html)) message.html = std::move(*html);
  if (message.html && message.html->size() > kMaxHtmlBytes) return fail("the email's HTML is too long to send from here");
  message.text = text_at(call, "text").value_or("");
  // An email given only as HTML gets its text part from that HTML. The text is needed in any case,
  // as the preview shows it, so HTML that yields no text is refused just below.
  if (is_blank(message.text) && message.html) message.text = html_to_text(message.html).value_or("");
  if (is_blank(message.text)) return fail("the email has no text");
  if (message.text.size() > kMaxTextBytes) return fail("the email is too long to send from here");
  std::optional<std::string> asked_name = clean_from_name(text_at(call, "fromName"));
  // A name that cleans down to nothing counts as not given; otherwise value_or below would pick
  // the empty name over the identity's own.
  if (asked_name && asked_name->empty()) asked_name.reset();
  const std::optional<std::string> asked_from = text_at(call, "from");
  message.inReplyTo = message_ids(field(call, "inReplyTo"));
  message.references = message_ids(field(call, "references"));
  const MailIdentity identity = TAMLIX_TRY(
      identity_or_error(pick_identity(first.identities, asked_from, first.session.username), asked_from));
  MailAddress from;
  // A wildcard identity has no address of its own to send from, so a real one must be found: the
  // address asked for, which pick_identity has already matched to the domain, or else the
  // username. For *@example.com the username must end in @example.com.
  if (identity.email.starts_with('*')) {
    from.email = asked_from ? std::string(core::trim_text(*asked_from)) : std::string();
    // Nothing asked of a wildcard address: the account's own name, when it is
    // one of that domain's addresses.
    if (from.email.empty() && core::ascii_lower(first.session.username).ends_with(core::ascii_lower(identity.email.substr(1))))
      from.email = first.session.username;
    if (from.email.empty()) return fail("this Fastmail account has no sending address");
  } else {
    from.email = identity.email;
  }
  from.name = asked_name.value_or(identity.name);
  // The new email is first created in Drafts, so that folder is required here; a missing Sent
  // folder is passed on as it is.
  if (!first.drafts) return fail("Fastmail has no Drafts folder to send from");
  const MailPreview preview = mail_preview_text(app.name, from, message.to, message.cc, message.bcc, message.subject,
                                                message.text, message.html.has_value(), {});
  // With no way to ask, the answer is the same as a no: nothing is sent without the owner's yes.
  if (!ask || !ask(preview.title, preview.detail, "Send")) return cancelled();
  const Json calls =
      build_jmap_email(first.session.account_id, identity.id, from, message, *first.drafts, first.sent);
  const Json responses = TAMLIX_TRY(jmap_response(first.session.api_url, first.token, calls));
  const std::string submission = TAMLIX_TRY(check_send_result(responses));
  // By now the submission is confirmed, so a missing email id no longer fails the call; it is
  // answered as an empty string.
  const Json created = find_response(responses, "e");
  const Json& email_id = at_path(created, {"created", "draft", "id"});
  core::debug_linef("mail: {} sent an email ({} people)", app.id, people);
  return sent_answer(submission, email_id.is_string() ? email_id.get<std::string>() : std::string(), from.email);
}

Result<Json> send_draft(const AppMailCaller& app, const Json& call, const AskOwner& ask,
                        const FirstAnswer& first, const std::string& draft_id) {
  // `found` must outlive `list`, `draft` and `from`, which all point into it.
  const Json found = find_response(first.responses, "d");
  const Json& list = at_path(found, {"list"});
  if (!list.is_array() || list.empty()) return fail("that draft isn't in Fastmail any more");
  const Json& draft = list[0];
  const std::vector<MailAddress> froms = draft_addresses(at_path(draft, {"from"}));
  if (froms.empty()) return fail("the draft has no From");
  // Only the first From address is shown and used to choose the identity.
  const MailAddress& from = froms.front();
  std::optional<MailIdentity> identity;
  // An `identityId` that matches none of the account's identities leaves `identity` empty and is
  // refused below, with no falling back on the draft's From.
  if (const auto wanted = text_at(call, "identityId")) {
    for (const MailIdentity& i : first.identities)
      if (i.id == *wanted) {
        identity = i;
        break;
      }
  } else {
    identity = pick_identity(first.identities, from.email, first.session.username);
  }
  if (!identity) return fail(fmt::format("{} isn't one of this Fastmail account's sending addresses", from.email));
  const auto to = draft_addresses(at_path(draft, {"to"}));
  const auto cc = draft_addresses(at_path(draft, {"cc"}));
  const auto bcc = draft_addresses(at_path(draft, {"bcc"}));
  const std::size_t people = to.size() + cc.size() + bcc.size();
  if (people == 0) return fail("the draft isn't to anyone yet");
  // The text shown is the server's short `preview` of the draft, since the first request doesn't
  // ask for the body.
  const MailPreview preview =
      mail_preview_text(app.name, from, to, cc, bcc, text_at(draft, "subject").value_or(""),
                        text_at(draft, "preview").value_or(""), false, draft_attachments(at_path(draft, {"attachments"})));
  if (!ask || !ask(preview.title, preview.detail, "Send")) return cancelled();
  Json args = Json::object();
  args["accountId"] = first.session.account_id;
  args["create"] = Json{{"send", Json{{"emailId", draft_id}, {"identityId", identity->id}}}};
  // `#send` refers to the submission created under the key "send" above, so the server applies the
  // patch to the draft only if that submission succeeds.
  args["onSuccessUpdateEmail"] = Json{{"#send", sent_patch(first.drafts, first.sent)}};
  const Json calls = Json::array({Json::array({"EmailSubmission/set", std::move(args), "s"})});
  const Json responses = TAMLIX_TRY(jmap_response(first.session.api_url, first.token, calls));
  const std::string submission = TAMLIX_TRY(check_send_result(responses));
  core::debug_linef("mail: {} sent a draft ({} people)", app.id, people);
  return sent_answer(submission, draft_id, identity->email);
}

}  // namespace

// Each step needs the one before: the token opens the session, and the session gives the account
// id and API address for the requests. A token that can't send is turned away before anything is
// fetched or the owner is asked.
Result<Json> send_app_mail(const fs::path& data_dir, const AppMailCaller& app, const Json& call, const AskOwner& ask) {
  FirstAnswer first;
  first.token = TAMLIX_TRY(mail_token_for_call(data_dir, call));
  first.session = TAMLIX_TRY(fastmail_session(first.token));
  if (!first.session.can_send) return fail("this Fastmail token can't send mail: make one with Email submission access");
  std::string draft_id;
  if (auto d = text_at(call, "draftId")) draft_id = std::string(core::trim_text(*d));
  const std::string& account = first.session.account_id;
  // The short last strings are call ids by which the answers are found again. Mailboxes are asked
  // only for their role because JMAP returns the id whether or not it is listed.
  Json calls = Json::array({Json::array({"Identity/get", Json{{"accountId", account}}, "i"}),
                            Json::array({"Mailbox/get", Json{{"accountId", account}, {"properties", Json::array({"role"})}}, "m"})});
  // The draft is fetched in the same request as the rest, saving a round trip.
  if (!draft_id.empty())
    calls.push_back(Json::array(
        {"Email/get",
         Json{{"accountId", account},
              {"ids", Json::array({draft_id})},
              {"properties", Json::array({"from", "to", "cc", "bcc", "subject", "preview", "keywords", "attachments"})}},
         "d"}));
  first.responses = TAMLIX_TRY(jmap_response(first.session.api_url, first.token, calls));
  first.identities = read_identities(first.responses);
  const Json mailboxes = find_response(first.responses, "m");
  first.drafts = mailbox_by_role(mailboxes, "drafts");
  first.sent = mailbox_by_role(mailboxes, "sent");
  if (draft_id.empty()) return send_composed(app, call, ask, first);
  return send_draft(app, call, ask, first, draft_id);
}

// With an address asked for, only an identity covering it will do, and none is returned otherwise,
// so mail never leaves from an address the app didn't ask for. With none asked for, the identity
// matching the username wins, then the first in the list.
std::optional<MailIdentity> pick_identity(const std::vector<MailIdentity>& identities,
                                          const std::optional<std::string>& asked_from, std::string_view username) {
  const std::string asked = asked_from ? core::ascii_lower(core::trim_text(*asked_from)) : std::string();
  if (!asked.empty()) {
    for (const MailIdentity& i : identities)
      if (core::ascii_lower(i.email) == asked) return i;
    for (const MailIdentity& i : identities) {
      if (!wildcard(i)) continue;
      const std::string ending = core::ascii_lower(std::string_view(i.email).substr(1));
      if (asked.size() > ending.size() && asked.ends_with(ending)) return i;
    }
    return std::nullopt;
  }
  const std::string user = core::ascii_lower(username);
  for (const MailIdentity& i : identities)
    if (core::ascii_lower(i.email) == user) return i;
  if (identities.empty()) return std::nullopt;
  return identities.front();
}

// Takes null, a single address or an array. One address that fails the check fails the whole list,
// so a composed email is never sent to only some of the people named.
Result<std::vector<MailAddress>> parse_address_list(const Json& value) {
  std::vector<MailAddress> out;
  if (value.is_null()) return out;
  if (value.is_array()) {
    for (const Json& v : value) out.push_back(TAMLIX_TRY(check_address(v)));
    return out;
  }
  out.push_back(TAMLIX_TRY(check_address(value)));
  return out;
}

std::vector<MailAddress> draft_addresses(const Json& value) {
  auto list = parse_address_list(value);
  return list ? std::move(*list) : std::vector<MailAddress>();
}

std::string format_addresses(const std::vector<MailAddress>& addresses) {
  std::string out;
  for (const MailAddress& a : addresses) {
    if (!out.empty()) out += ", ";
    out += a.name.empty() ? a.email : fmt::format("{} <{}>", a.name, a.email);
  }
  return out;
}

// Reads ids from a string, split at white space, or from an array. Entries that aren't valid ids
// are dropped instead of failing the send, and any other type gives an empty list.
std::vector<std::string> message_ids(const Json& value) {
  std::vector<std::string> out;
  if (value.is_string()) {
    for (std::string_view piece : core::split_runs(value.get_ref<const std::string&>(), core::is_unicode_space))
      if (auto id = clean_message_id(piece)) out.push_back(std::move(*id));
  } else if (value.is_array()) {
    for (const Json& v : value) {
      // The limit counts ids kept, so skipped entries don't use it up.
      if (out.size() >= kMaxIds) break;
      if (!v.is_string()) continue;
      if (auto id = clean_message_id(v.get_ref<const std::string&>())) out.push_back(std::move(*id));
    }
  }
  return out;
}

MailPreview mail_preview_text(std::string_view app_name, const MailAddress& from, const std::vector<MailAddress>& to,
                              const std::vector<MailAddress>& cc, const std::vector<MailAddress>& bcc,
                              std::string_view subject, std::string_view body, bool has_html,
                              const std::vector<AttachmentSummary>& attachments) {
  MailPreview out;
  out.title = fmt::format("{} wants to send an email", app_name);
  std::string& d = out.detail;
  d += fmt::format("From: {}\n", format_addresses({from}));
  // The lists are paired by pointer, so they aren't copied; an empty one gets no line.
  for (const auto& [label, list] : {std::pair{"To", &to}, std::pair{"Cc", &cc}, std::pair{"Bcc", &bcc}})
    if (!list->empty()) d += fmt::format("{}: {}\n", label, format_addresses(*list));
  d += fmt::format("Subject: {}\n", subject.empty() ? std::string_view("(no subject)") : subject);
  if (!attachments.empty()) {
    std::uint64_t total = 0;
    for (const AttachmentSummary& a : attachments) total += a.size;
    d += fmt::format("Attached ({}):\n", attachments.size() == 1
                                             ? std::string("1 file")
                                             : fmt::format("{} files, {}", attachments.size(), mail_size_text(total)));
    // With 15 attachments, 12 are named and the last line says "and 3 more"; the total above still
    // covers all 15.
    for (std::size_t i = 0; i < attachments.size() && i < kPreviewFiles; ++i)
      d += fmt::format("\u2022 {} ({})\n", core::first_chars(attachments[i].name, 80), mail_size_text(attachments[i].size));
    if (attachments.size() > kPreviewFiles) d += fmt::format("\u2022 and {} more\n", attachments.size() - kPreviewFiles);
  }
  d += '\n';
  const std::string_view trimmed = core::trim_text(body);
  d += core::first_chars(trimmed, kPreviewBodyChars);
  // Length is counted in characters, not bytes: a text of 400 is shown whole, one of 401 is cut to
  // 400 and marked with the ellipsis.
  if (core::char_count(trimmed) > kPreviewBodyChars) d += "\u2026";
  if (has_html) d += "\n\n(Sent formatted, with its HTML version.)";
  return out;
}

// Succeeds only with a submission id in hand. The email's own refusal is looked at first, since a
// submission can't go through without its email and would report only the consequence.
Result<std::string> check_send_result(const Json& responses) {
  const Json e = find_response(responses, "e");
  const Json s = find_response(responses, "s");
  if (const Json& refused = at_path(e, {"notCreated", "draft"}); refused.is_object())
    return fail(fmt::format("Fastmail didn't take the email ({})", detail_of(refused, "refused")));
  if (const Json& refused = at_path(s, {"notCreated", "send"}); refused.is_object())
    return fail(fmt::format("Fastmail didn't send it ({})", detail_of(refused, "refused")));
  if (const Json& id = at_path(s, {"created", "send", "id"}); id.is_string()) return id.get<std::string>();
  // Neither a refusal nor an id came back, so the email may or may not have gone out; the message
  // sends the owner to look instead of calling it unsent.
  return fail("Fastmail didn't confirm the send: check Drafts and Sent");
}

// The first mailbox with the role decides; none is returned when no mailbox has it or the answer
// holds no list.
std::optional<std::string> mailbox_by_role(const Json& mailbox_get, std::string_view role) {
  const Json& list = at_path(mailbox_get, {"list"});
  if (!list.is_array()) return std::nullopt;
  for (const Json& m : list) {
    const auto r = text_at(m, "role");
    if (!r || *r != role) continue;
    return text_at(m, "id");
  }
  return std::nullopt;
}

std::vector<AttachmentSummary> draft_attachments(const Json& value) {
  std::vector<AttachmentSummary> out;
  if (!value.is_array()) return out;
  for (const Json& a : value) out.push_back(attachment_summary(a));
  return out;
}

}  // namespace tamlix::mail
