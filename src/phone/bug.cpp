/*
 * Runs the steps of a bug report, chosen by the "op" of the posted body. A preview builds the
 * report from the description and the phone's details and answers with it; a send looks up a kept
 * report by id and takes no new text, so the preview has to come first. The contact step only
 * reads the address on the account. Wrongly shaped fields mostly fall back to empty values, and
 * the checks on op, description and id then decide the answer.
 */
#include "phone/bug.hpp"

#include <fmt/format.h>

#include "account/bug_report.hpp"
#include "core/text.hpp"
#include "phone/test_requests.hpp"

namespace tamlix::phone {
namespace {

// A missing key, a value that is no string and a body that is no object all read as "", so callers
// need only one check for empty.
std::string text_of(const Json& body, const char* key) {
  if (!body.is_object()) return "";
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// The phone's details; a value of the wrong shape gives empty ones, and the
// report is still built.
account::PhoneInfo phone_info(const Json& given) {
  account::PhoneInfo info;
  // The order must match the first four names in kKeys, since both are reached by the same index;
  // the fifth, the log, is read apart because it may be null.
  std::string* texts[] = {&info.platform, &info.app_version, &info.os_version, &info.model};
  const auto read = [&](std::size_t at, const Json& value) {
    if (at < 4) {
      if (!value.is_string()) return false;
      *texts[at] = value.get<std::string>();
      return true;
    }
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    info.log = value.get<std::string>();
    return true;
  };
  constexpr std::array<const char*, 5> kKeys = {"platform", "app_version", "os_version", "model", "log"};
  bool good = true;
  if (given.is_object()) {
    // An absent key is skipped and leaves its field empty; the first value of a wrong type ends
    // the loop.
    for (std::size_t at = 0; at < kKeys.size() && good; ++at)
      if (auto it = given.find(kKeys[at]); it != given.end()) good = read(at, *it);
  } else if (given.is_array() && given.size() <= kKeys.size()) {
    // An array fills the fields from the front: two strings set platform and app_version and leave
    // the rest. More than five values are refused.
    for (std::size_t at = 0; at < given.size() && good; ++at) good = read(at, given[at]);
  } else {
    good = false;
  }
  // Fields read before a bad value are thrown away too, so the details are never half filled.
  return good ? info : account::PhoneInfo{};
}

}  // namespace

void handle_api_bug(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  Json body = Json::parse(request.body, nullptr, false);
  // An unreadable body becomes an empty object, whose op is "", and so ends at the 400 below.
  if (body.is_discarded()) body = Json::object();
  const auto home = context.host->phone_home_folder ? context.host->phone_home_folder() : std::nullopt;
  if (!home) return error_reply(reply, 500, "no home folder");
  const std::string op = text_of(body, "op");
  if (op == "send") {
    // Only a send is held back as a test; a test preview or contact request runs as usual.
    if (auto why = request_source(request.headers, context.from_this_mac, body))
      return json_reply(reply, 200, log_test_request(context.config_dir, "api/bug", "send", *why));
    const auto report = account::find_kept_report(text_of(body, "id"));
    if (!report) return error_reply(reply, 409, account::kNotReviewed);
    auto sent = account::bug_report_send_result(*report, context.config_dir);
    // The failed send also hands back the report's JSON, so its text isn't lost to the phone.
    if (!sent)
      return json_reply(reply, 502, Json{{"error", sent.error()}, {"body", account::write_bug_report_json(*report)}});
    return json_reply(reply, 200, Json{{"id", *sent}});
  }
  if (op == "preview") {
    const std::string description = text_of(body, "description");
    if (core::trim_text(description).empty()) return error_reply(reply, 400, "say what happened first");
    const Json phone = body.is_object() && body.contains("phone") ? body["phone"] : Json(nullptr);
    // No phone key, or a null one, means no details at all, while a wrongly shaped one gives a
    // present but empty PhoneInfo.
    const std::optional<account::PhoneInfo> info =
        phone.is_null() ? std::nullopt : std::optional<account::PhoneInfo>(phone_info(phone));
    std::optional<std::string> contact;
    if (body.contains("contact") && body["contact"].is_string()) contact = body["contact"].get<std::string>();
    // Only a JSON false leaves the log out.
    const bool include_logs = !(body.contains("include_logs") && body["include_logs"].is_boolean() &&
                                !body["include_logs"].get<bool>());
    const account::BugReport report =
        account::build_bug_report(context.config_dir, *home, description, contact, include_logs, info);
    return json_reply(reply, 200, account::report_preview(report));
  }
  if (op == "contact") {
    const auto email = account::account_contact(context.config_dir);
    return json_reply(reply, 200, Json{{"email", email ? Json(*email) : Json(nullptr)}});
  }
  error_reply(reply, 400, fmt::format("not a bug report step: {}", op));
}

}  // namespace tamlix::phone
