#include "phone_apns/apns_notes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/state_words.hpp"
#include "timers/timer_views.hpp"

namespace tamlix::phone_apns {
namespace {

using Json = nlohmann::ordered_json;

Json object() { return Json::object(); }

Json ids_json(const std::vector<std::uint64_t>& ids) {
  Json out = Json::array();
  for (auto id : ids) out.push_back(id);
  return out;
}

Json alert_of(const std::string& title, const std::string& body) {
  Json alert = object();
  alert["title"] = title;
  alert["body"] = body;
  return alert;
}

Json with_tamlix(Json aps, Json tamlix) {
  Json body = object();
  body["aps"] = std::move(aps);
  body["tamlix"] = std::move(tamlix);
  return body;
}

Json background(Json tamlix) {
  return with_tamlix(Json{{"content-available", 1}}, std::move(tamlix));
}

struct PayloadOf {
  const std::string& ws;

  std::vector<ApnsPush> operator()(const Line& n) const {
    Json aps = object();
    aps["alert"] = alert_of(n.title, n.body);
    aps["sound"] = "pavok-ding-rolled.wav";
    aps["badge"] = n.unread;
    aps["thread-id"] = "dovrin";
    Json tamlix = object();
    tamlix["open"] = "chat";
    tamlix["id"] = n.id;
    tamlix["workspace"] = ws;
    return {{"alert", 10, compact_json(with_tamlix(std::move(aps), std::move(tamlix)))}};
  }
  std::vector<ApnsPush> operator()(const Read& n) const {
    Json badge = object();
    badge["aps"] = Json{{"badge", n.unread}};
    std::vector<ApnsPush> out{{"alert", 5, compact_json(badge)}};
    if (n.unread == 0) out.push_back({"background", 5, compact_json(background(Json{{"clear", true}}))});
    return out;
  }
  std::vector<ApnsPush> operator()(const TimerRing& n) const {
    Json aps = object();
    aps["alert"] = alert_of(n.title, n.body);
    aps["sound"] = "timer-ring-long.wav";
    aps["thread-id"] = "dovrin-timer";
    aps["category"] = "TAMLIX_TIMER";
    aps["interruption-level"] = "time-sensitive";
    Json tamlix = object();
    tamlix["open"] = "chat";
    tamlix["timer"] = n.id;
    tamlix["workspace"] = ws;
    return {{"alert", 10, compact_json(with_tamlix(std::move(aps), std::move(tamlix)))}};
  }
  std::vector<ApnsPush> operator()(const TimerStop& n) const {
    Json tamlix = object();
    tamlix["timer_stop"] = ids_json(n.ids);
    tamlix["workspace"] = ws;
    return {{"background", 5, compact_json(background(std::move(tamlix)))}};
  }
  std::vector<ApnsPush> operator()(const TimerSync& n) const {
    Json tamlix = object();
    tamlix["timers"] = timers::timer_ui_json(n.timers);
    tamlix["ringing"] = ids_json(n.ringing);
    tamlix["workspace"] = ws;
    return {{"background", 5, compact_json(background(std::move(tamlix)))}};
  }
};

struct DebugOf {
  std::string operator()(const Line& n) const {
    return fmt::format("Line {{ title: {}, body: {}, unread: {}, id: {} }}", core::quoted_state_text(n.title),
                       core::quoted_state_text(n.body), n.unread, core::quoted_state_text(n.id));
  }
  std::string operator()(const Read& n) const { return fmt::format("Read {{ unread: {} }}", n.unread); }
  std::string operator()(const TimerRing& n) const {
    return fmt::format("TimerRing {{ id: {}, title: {}, body: {} }}", n.id, core::quoted_state_text(n.title),
                       core::quoted_state_text(n.body));
  }
  std::string operator()(const TimerStop& n) const {
    return fmt::format("TimerStop {{ ids: [{}] }}", fmt::join(n.ids, ", "));
  }
  std::string operator()(const TimerSync& n) const {
    std::vector<std::string> briefs;
    for (const auto& t : n.timers)
      briefs.push_back(core::state_text(core::Ringing{std::to_string(t.id), t.label, t.name, t.fires_at}));
    return fmt::format("TimerSync {{ timers: [{}], ringing: [{}] }}", fmt::join(briefs, ", "),
                       fmt::join(n.ringing, ", "));
  }
};

}  // namespace

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string note_debug_text(const ApnsNote& note) { return std::visit(DebugOf{}, note); }

std::vector<ApnsPush> apns_payload(const ApnsNote& note, const std::string& workspace) {
  return std::visit(PayloadOf{workspace}, note);
}

ApnsPush timer_stopped_alert(const std::vector<std::uint64_t>& ids, const std::string& workspace) {
  Json aps = object();
  aps["alert"] = Json{{"title", "Timer stopped"}};
  aps["mutable-content"] = 1;
  aps["thread-id"] = "dovrin-timer";
  Json tamlix = object();
  tamlix["timer_stop"] = ids_json(ids);
  tamlix["workspace"] = workspace;
  return {"alert", 10, compact_json(with_tamlix(std::move(aps), std::move(tamlix)))};
}

}  // namespace tamlix::phone_apns
