/*
 * Turns an invitation into a single line of text and back, and carries it through the account
 * server. Inviting somebody first commits them into the hub's plan and only then builds the code
 * and posts it, so the code is still returned when posting fails. The inbox hands the same decoder
 * to the server's entries, so one set of rules decides what counts as a code both when one is
 * given directly and when it arrives by the server.
 */
#include "collab/invites.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "account/account_client.hpp"
#include "collab/acts.hpp"
#include "collab/hub_address.hpp"
#include "collab/plan.hpp"
#include "core/hq_text.hpp"
#include "core/text.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kCodePrefix = "tamlix-together:";
constexpr std::string_view kNotACode = "that isn't a Tamlix invite code (it starts tamlix-together:)";

// An object, or an array of the values in field order, as the object.
std::optional<Json> as_object(const Json& value, std::initializer_list<const char*> keys) {
  // An object is returned as it is, whatever its keys; only an array is checked, and it must have
  // exactly as many values as there are keys.
  if (value.is_object()) return value;
  if (!value.is_array() || value.size() != keys.size()) return std::nullopt;
  Json object = Json::object();
  std::size_t i = 0;
  for (const char* key : keys) object[key] = value[i++];
  return object;
}

// Gives nothing when the body isn't an object or its "error" isn't a string, so callers supply
// their own sentence with value_or.
std::optional<std::string> error_of(const Json& body) {
  if (body.is_object())
    if (auto it = body.find("error"); it != body.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string make_invite_code(const Invite& invite) {
  return std::string(kCodePrefix) + core::base64url_encode(core::json::write_compact(invite));
}

Result<Invite> hub_invite_code(std::string_view code) {
  code = core::trim_text(code);
  if (code.size() < kCodePrefix.size() || !code.starts_with(kCodePrefix)) return fail(std::string(kNotACode));
  std::string_view rest = code.substr(kCodePrefix.size());
  // Checked before decoding, so an oversized paste costs no base64 or JSON work.
  if (rest.size() > 4000) return fail(std::string(kNotACode));
  auto bytes = core::base64url_decode(core::trim_text(rest));
  if (!bytes) return fail(std::string(kNotACode));
  // Parsed without a type first, because the fallback below needs the raw value to see whether
  // arrays were used.
  auto value = core::json::parse_text(*bytes);
  if (!value) return fail(std::string(kNotACode));
  // The object form is read from the text itself, so a key given twice is caught.
  Result<Invite> invite = core::json::read_text<Invite>(*bytes);
  // The short form writes the fields as arrays: [1, "game", hub, "main", [email, name]] becomes an
  // object with v 1, project "game" and so on. This path opens only when the whole value or its
  // "from" is an array. An invite made of objects throughout that failed the strict read stays
  // refused; otherwise a repeated key would slip in here.
  if (!invite) {
    auto object = as_object(*value, {"v", "project", "hub", "main", "from"});
    auto from = object ? object->find("from") : Json::iterator{};
    if (!object || from == object->end() || !(value->is_array() || from->is_array()))
      return fail(std::string(kNotACode));
    auto me = as_object(*from, {"email", "name"});
    if (!me) return fail(std::string(kNotACode));
    *from = *me;
    invite = core::json::read_value<Invite>(*object);
  }
  // Both forms meet here. Good JSON isn't enough: the version must be 1, the project name must
  // leave something after slugging, main must be usable as a ref name and the hub must not be
  // blank.
  if (!invite || invite->v != 1 || core::lower_alnum_slug(invite->project).empty() || !safe_ref_name(invite->main) ||
      core::trim_text(invite->hub).empty())
    return fail(std::string(kNotACode));
  return *invite;
}

Result<Json> collab_invite(const fs::path& data, const fs::path& folder, const fs::path& home, std::string_view email) {
  const std::int64_t now = core::unix_now_secs();
  const Me me = TAMLIX_TRY(account_sign_in_needed(collab_identity(data, folder)));
  const std::string to = core::ascii_lower(core::trim_text(email));
  if (!account::looks_like_email(to)) return fail("that doesn't look like an email address");
  const GitContext ctx{folder, me};
  const Plan in_force = TAMLIX_TRY(require_shared(ctx));
  // The plan comes before the code: if this commit fails, nothing is sent. The lambda may run
  // several times, each time on a freshly read plan, and an error from it ends the commit without
  // a push.
  const Plan plan = TAMLIX_TRY(commit_collab_record(ctx, in_force.main, fmt::format("Tamlix: {} invited", to), [&](Plan& p) -> Result<void> {
    if (core::ascii_lower(p.owner.email) == to) return fail("that's the one who shared it");
    for (Member& m : p.members)
      if (core::ascii_lower(m.email) == to) {
        // Inviting the same address again, in any letter case, renews the time on the existing
        // entry instead of adding a second one; "joined" is left alone.
        m.invited = now;
        return {};
      }
    p.members.push_back(Member{to, "", now, 0});
    return {};
  }));
  const auto hub = git_output(ctx, {"remote", "get-url", std::string(HUB_REMOTE)});
  if (!hub) return fail("the hub is gone from this repo");
  const std::string code = make_invite_code(Invite{1, plan.project, tilde_path(fs::path(*hub), home), plan.main, me});
  // From here on nothing fails the call, since the plan is already on the hub. Trouble with the
  // server ends up in "why", which stays null when the invitation was sent.
  bool sent = false;
  Json why = nullptr;
  auto answer = account::account_session_request(data, "POST", "/v1/invites",
                                                  Json{{"to", to}, {"project", plan.project}, {"code", code}});
  if (!answer) why = answer.error();
  else if (answer->status >= 200 && answer->status < 300) sent = true;
  else if (answer->status == 404) why = "Tamlix's invite inbox isn't switched on yet: send them the code";
  else why = error_of(answer->body).value_or("the account server said no");
  return Json{{"code", code}, {"sent", sent}, {"why", why}, {"state", state_reply(folder, me)}};
}

Json collab_inbox(const fs::path& data) {
  Json items = Json::array();
  auto answer = account::account_session_request(data, "GET", "/v1/invites", std::nullopt);
  if (!answer || answer->status != 200 || !answer->body.is_object()) return items;
  const auto invites = answer->body.find("invites");
  if (invites == answer->body.end() || !invites->is_array()) return items;
  // A code is tested by decoding it fully, not by its prefix alone.
  const auto is_invite_code = [](std::string_view code) { return hub_invite_code(code).has_value(); };
  std::size_t pos = 0;
  while (auto invite = core::next_pending_invite(*invites, pos, is_invite_code))
    items.push_back(Json{{"id", invite->id}, {"project", invite->project}, {"from", invite->from},
                         {"sent", invite->sent}, {"code", invite->code}});
  return items;
}

Result<void> delete_invite(const fs::path& data_folder, const std::string& id) {
  // The id is pasted into the request path, so anything that could alter the path is refused
  // before a request is made: "ab-1_2" passes, while "", "a/b" and ".." do not.
  const bool plain = !id.empty() && id.size() <= 64 &&
                     std::all_of(id.begin(), id.end(), [](char c) { return core::is_ascii_alnum(c) || c == '-' || c == '_'; });
  if (!plain) return fail("no such invite");
  const auto answer =
      TAMLIX_TRY(account::account_session_request(data_folder, "DELETE", fmt::format("/v1/invites/{}", id), std::nullopt));
  if (answer.status >= 200 && answer.status < 300) return {};
  return fail(error_of(answer.body).value_or("the account server said no"));
}

}  // namespace tamlix::collab
