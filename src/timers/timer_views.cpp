/*
 * Turns timers into JSON arrays of small objects for display, one from ready-made briefs and one
 * from the stored file; with no timers the result is an empty array, not null.
 */
#include "timers/timer_views.hpp"

namespace tamlix::timers {

using core::json::Json;

Json timer_ui_json(const std::vector<TimerBrief>& timers) {
  Json out = Json::array();
  for (const TimerBrief& t : timers)
    out.push_back(Json{{"id", t.id}, {"label", t.label}, {"name", t.name}, {"firesAt", t.fires_at}});
  return out;
}

Json running_timers_json(const TimersFile& file) {
  Json out = Json::array();
  for (const Timer* t : active_timers(file.timers))
    out.push_back(Json{{"id", t->id}, {"kind", core::json::word_of(t->kind)}, {"label", t->label}, {"firesAt", t->fires_at}});
  return out;
}

}  // namespace tamlix::timers
