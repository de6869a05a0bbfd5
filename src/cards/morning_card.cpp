/*
 * Builds the morning review card from a digest. morning_review_card reads the JSON and gives
 * nothing when that fails; morning_review_card_of then fills in title, badges, weather and
 * sections. Totals are settled first by total_of, because the badges and the sections' "more"
 * counts must agree.
 */
#include "cards/morning_card.hpp"

#include <fmt/format.h>

#include "cards/card_fields.hpp"
#include "cards/card_words.hpp"
#include "core/text.hpp"

namespace tamlix::cards {

namespace {

struct Items {
  std::vector<std::string> items;
  std::uint64_t more = 0;
};

// `more` counts what the card leaves out, measured against the total and not the list: a total of
// 7 with 5 listed and `most` 3 shows 3 and leaves 4. The test before the subtraction keeps the
// unsigned result from wrapping.
Items review_items(const std::vector<std::string>& list, std::uint64_t total, std::size_t most, std::size_t width) {
  Items out;
  for (std::size_t i = 0; i < list.size() && i < most; ++i) out.items.push_back(clip_text(core::split_words(list[i]), width));
  out.more = total > out.items.size() ? total - out.items.size() : 0;
  return out;
}

// A stated count below the number listed is ignored: 2 with three items listed gives 3.
std::uint64_t total_of(const std::optional<std::uint64_t>& count, std::size_t listed) {
  return count && *count >= listed ? *count : listed;
}

}  // namespace

Card morning_review_card_of(const curiosity::DigestCard& d) {
  Card card;
  card.title = iso_date_words(d.date).value_or("This morning");
  // More than 15 minutes counts as late; exactly 900 seconds does not.
  card.subtitle = d.late_secs > 900 ? "Good morning · a little late" : "Good morning";
  const std::uint64_t decisions = total_of(d.decisions_count, d.decisions.size());
  const std::uint64_t actions = total_of(d.action_items_count, d.action_items.size());
  // Running and queued always get a badge, even at zero; decisions and action items get one just
  // when there are some.
  card.badges.push_back(d.working.empty() ? std::string("nothing running") : fmt::format("{} running", d.working.size()));
  card.badges.push_back(d.queue_open > 0 ? fmt::format("{} queued", d.queue_open) : std::string("queue empty"));
  if (decisions > 0) card.badges.push_back(fmt::format("{} {}", decisions, decisions == 1 ? "decision" : "decisions"));
  if (actions > 0) card.badges.push_back(fmt::format("{} {}", actions, actions == 1 ? "action item" : "action items"));
  if (d.weather) {
    const calendar::WeatherReading& r = *d.weather;
    CardWeather w;
    w.temp = calendar::round_half_away(r.temp);
    // A missing high, low, wind or place stays unset, so it cannot be taken for a real zero.
    if (r.high) w.high = calendar::round_half_away(*r.high);
    if (r.low) w.low = calendar::round_half_away(*r.low);
    w.unit = r.unit;
    w.description = clip_text(r.description, 40);
    w.icon = calendar::icon_for(r.code, r.is_day);
    w.is_day = r.is_day;
    w.rain = r.precip_probability;
    if (r.wind) w.wind = fmt::format("{} {}", calendar::round_half_away(*r.wind), r.wind_unit);
    if (r.place) w.place = clip_text(*r.place, 40);
    card.weather = std::move(w);
  }
  CardSection recap;
  if (!d.recap_title) {
    recap.label = "Overnight";
    recap.text = "No recap yet.";
  } else {
    recap.label = d.recap_fresh ? "Overnight" : "Last recap";
    recap.title = clip_text(*d.recap_title, 120);
    // An old recap shows its title alone under "Last recap"; the lead is added just for a fresh
    // one.
    if (d.recap_fresh && d.recap_lead) recap.text = clip_text(*d.recap_lead, 420);
  }
  card.sections.push_back(std::move(recap));
  auto section = [&](const char* label, const std::vector<std::string>& list, std::uint64_t total, std::size_t most,
                     std::size_t width, const char* empty) {
    CardSection s;
    s.label = label;
    Items items = review_items(list, total, most, width);
    s.items = std::move(items.items);
    s.more = items.more;
    if (s.items.empty()) s.text = empty;
    card.sections.push_back(std::move(s));
  };
  // Running work comes without a separate count, so the list's own size is the total: six entries
  // show four and leave two as `more`.
  section("Working on", d.working, d.working.size(), 4, 60, "Nothing running right now.");
  section("Decisions", d.decisions, decisions, 3, 140, "None waiting on you.");
  section("Action items", d.action_items, actions, 4, 120, "None open.");
  card.first_page_copy = false;
  return card;
}

std::optional<Card> morning_review_card(const nlohmann::ordered_json& value) {
  auto digest = curiosity::read_digest_card(value);
  if (!digest) return std::nullopt;
  return morning_review_card_of(*digest);
}

}  // namespace tamlix::cards
