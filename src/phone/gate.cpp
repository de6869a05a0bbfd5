/*
 * Passes the owner's answer on a waiting request to whichever side asked. The id alone tells the
 * two apart: ids below kFirstBrowserCardId go to the host's gate, the rest to the browser's
 * confirmation. Both sides can refuse, which is answered with 409 and their own sentence.
 */
#include "phone/gate.hpp"

#include <fmt/format.h>

#include "browser_tools/browser_confirm.hpp"
#include "core/app_log.hpp"
#include "phone/test_requests.hpp"

namespace tamlix::phone {
namespace {

// Used for the log lines; whatever is neither allow nor always reads as "Deny".
std::string_view decision_name(GateWord word) {
  switch (word) {
    case GateWord::allow: return "Allow";
    case GateWord::always: return "Always";
    case GateWord::dont: break;
  }
  return "Deny";
}

}  // namespace

// The match is exact, so "Allow" or an empty word gives none and the handler answers 400.
std::optional<GateWord> gate_answer_word(std::string_view word) {
  if (word == "allow") return GateWord::allow;
  if (word == "always") return GateWord::always;
  if (word == "deny") return GateWord::dont;
  return std::nullopt;
}

void handle_api_gate(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  const Json body = Json::parse(request.body, nullptr, false);
  const bool id_ok = body.is_object() && body.contains("id") && body["id"].is_number_unsigned();
  const std::optional<GateWord> word = body.is_object() && body.contains("decision") && body["decision"].is_string()
                                           ? gate_answer_word(body["decision"].get_ref<const std::string&>())
                                           : std::nullopt;
  if (!id_ok || !word) return error_reply(reply, 400, R"(send {"id": n, "decision": "allow"|"always"|"deny"})");
  const auto id = body["id"].get<std::uint64_t>();
  const std::string decision = body["decision"].get<std::string>();
  // Stops before either side is asked, so a test answer is logged and decides nothing.
  if (auto why = request_source(request.headers, context.from_this_mac, body))
    return json_reply(reply, 200,
                      log_test_request(context.config_dir, "api/gate", fmt::format("{}: {}", id, decision_name(*word)), *why));
  if (id < kFirstBrowserCardId) {
    if (!context.host->decide_gate) return error_reply(reply, 503, kNotReadySentence);
    const auto home = context.host->phone_home_folder ? context.host->phone_home_folder() : std::nullopt;
    // The host gets the word as it was sent, not the enum. An unknown home folder is passed as an
    // empty path and does not stop the decision.
    auto said = context.host->decide_gate(id, decision, context.hq_root, home.value_or(std::filesystem::path()));
    if (!said) return error_reply(reply, 409, said.error());
    core::debug_linef("phone gate {}: {}", id, decision_name(*word));
    // The host may decide without a sentence; "said" is then null.
    return json_reply(reply, 200, Json{{"decided", id}, {"said", *said ? Json(**said) : Json(nullptr)}});
  }
  // The browser side takes only yes or no, so "always" counts here as a plain allow for this one
  // id.
  const bool allowed = *word != GateWord::dont;
  if (auto decided = browser_tools::decide_browser_confirm(id, allowed); !decided)
    return error_reply(reply, 409, decided.error());
  core::debug_linef("phone browser confirm {}: {}", id, allowed ? "allowed" : "not allowed");
  json_reply(reply, 200, Json{{"decided", id}, {"said", nullptr}});
}

}  // namespace tamlix::phone
