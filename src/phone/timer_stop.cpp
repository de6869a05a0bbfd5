#include "phone/timer_stop.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone_apns/phone_apns.hpp"
#include "phone/test_requests.hpp"
#include "timers/timer_ops.hpp"

namespace tamlix::phone {

void handle_api_timer_stop(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  const Json body = Json::parse(request.body, nullptr, false);
  // A test stops nothing and, unlike the other tests, leaves no line in the log.
  if (auto why = request_source(request.headers, context.from_this_mac, body))
    return json_reply(reply, 200, Json{{"test", true}, {"why", *why}, {"stopped", 0}});
  std::optional<std::uint64_t> id;
  bool banner = false;
  if (body.is_object()) {
    if (auto it = body.find("id"); it != body.end() && it->is_number_unsigned()) id = it->get<std::uint64_t>();
    if (auto it = body.find("from"); it != body.end() && it->is_string() && *it == "banner") banner = true;
  }
  auto stopped = timers::stop_timer(context.config_dir, id, banner ? "iphone banner" : "phone", core::unix_now_secs());
  if (!stopped) return error_reply(reply, 500, stopped.error());
  json_reply(reply, 200, Json{{"stopped", stopped->size()}});
}

void handle_api_timer_alarms(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  const Json body = Json::parse(request.body, nullptr, false);
  // A test changes nothing and leaves no line in the log.
  if (auto why = request_source(request.headers, context.from_this_mac, body))
    return json_reply(reply, 200, Json{{"test", true}, {"why", *why}});
  if (!body.is_object() || !body.contains("apns") || !body["apns"].is_string())
    return error_reply(reply, 400, "apns missing");
  const std::string token = body["apns"].get<std::string>();
  const auto devices = phone_apns::apns_devices(dispatch::read_phone_config(context.config_dir).apns);
  if (std::none_of(devices.begin(), devices.end(), [&](const phone_apns::ApnsDevice& d) { return d.token == token; }))
    return error_reply(reply, 404, "not a registered phone");
  std::vector<std::uint64_t> ids;
  if (auto it = body.find("ids"); it != body.end() && it->is_array())
    for (const Json& id : *it) {
      if (ids.size() == 64) break;
      if (id.is_number_unsigned()) ids.push_back(id.get<std::uint64_t>());
    }
  core::debug_linef("timer alarms on {}…: {}", token.substr(0, 8), ids);
  phone_apns::set_timer_alarms(token, ids);
  json_reply(reply, 200, Json{{"held", ids}});
}

}  // namespace tamlix::phone
