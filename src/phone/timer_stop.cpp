#include "phone/timer_stop.hpp"

#include "core/text.hpp"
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

std::string phone_team_display_name(std::string_view team) { return team == "HQ" ? "Dovrin" : std::string(team); }

}  // namespace tamlix::phone
