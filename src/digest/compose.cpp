/*
 * Builds the morning digest as one string in two stages: gather_digest collects the facts into a
 * DigestCard, then card_message or curiosity::digest_text turns that record into a message.
 * compose_card joins the stages, picks the form and appends the mail block. The sources are read
 * independently, so one that gives nothing leaves its field unset and the rest still go out. The
 * weather step may go to the network, and it writes what it fetched back to disk.
 */
#include "digest/compose.hpp"

#include <cmath>

#include <fmt/format.h>

#include "cards/chat_cards.hpp"
#include "cards/morning_card.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/registry_text.hpp"
#include "core/text.hpp"
#include "curiosity/recap.hpp"
#include "lists/ask_brief.hpp"
#include "lists/asks.hpp"
#include "lists/queue.hpp"
#include "lists/todo.hpp"
#include "mail/mail_card.hpp"
#include "mail/mail_triage.hpp"
#include "reports/registry.hpp"
#include "runs/work_board.hpp"

namespace tamlix::digest {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// These ages are in seconds: 18 hours for a recap, 6 hours for a usable weather reading, and 1
// hour before a refresh is tried.
constexpr std::int64_t kFreshRecapSecs = 64800;
constexpr std::int64_t kPhoneFreshSecs = 21600;
constexpr std::int64_t kRefreshSecs = 3600;
constexpr double kApartKm = 5.0;

// A failed read, an absent file and malformed JSON all end as "no reading". Parsing runs with
// exceptions off, so a damaged file cannot throw out of the digest.
std::optional<calendar::WeatherReading> read_reading(const fs::path& file) {
  auto text = core::read_regular_file(file);
  if (!text || !*text) return std::nullopt;
  auto value = ordered_json::parse(**text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return calendar::read_weather_value(value);
}

// Great-circle distance by the haversine formula, with 12742 km as the Earth's diameter. One
// degree of latitude gives about 111 km, so the 5 km threshold is roughly 0.045 degrees north or
// south.
double km_apart(const calendar::WeatherReading& a, const calendar::WeatherReading& b) {
  constexpr double rad = 0.017453292519943295;
  const double dlat = (b.lat - a.lat) * rad;
  const double dlon = (b.lon - a.lon) * rad;
  const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(a.lat * rad) * std::cos(b.lat * rad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  // Rounding can push the root slightly above 1, where asin gives NaN, hence the clamp.
  return 12742.0 * std::asin(std::min(1.0, std::sqrt(h)));
}

// Walks the blank-line-separated paragraphs and returns the first that is plain prose. For "#
// Monday\n\nFixed the parser.\n\nMore" it gives "Fixed the parser.". A heading with text on the
// very next line is one piece with that text, so both are skipped.
std::optional<std::string> recap_lead(std::string_view body) {
  std::size_t at = 0;
  // The bound is inclusive because a body ending in a blank line leaves at equal to size(), where
  // substr is still valid and gives an empty piece.
  while (at <= body.size()) {
    const std::size_t end = body.find("\n\n", at);
    std::string_view piece = core::trim_text(body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (!piece.empty() && !piece.starts_with('#') && !piece.starts_with('*') && !piece.starts_with("- "))
      return core::split_words(piece);
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  return std::nullopt;
}

// Rows without a project, or with project "hq", are named by their team. Others are looked up in
// REGISTRY.md and fall back to the project key when it has no entry. Order follows the rows.
std::vector<std::string> working_names(const fs::path& hq) {
  const std::string registry =
      core::read_file_or_empty(core::teams_dir(hq) / "REGISTRY.md").value_or(std::string());
  std::vector<std::string> names;
  for (const auto& row : runs::compute_work(hq).rows) {
    if (row.state != core::CardState::working) continue;
    std::string name;
    if (!row.project || *row.project == "hq") name = reports::phone_team_display_name(row.team);
    else name = reports::registry_team_lookup(registry, *row.project, reports::LookupBy::key).value_or(*row.project);
    // Several rows can share one display name, so it is listed once, at its first place.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

std::string squeeze_and_shorten(std::string_view text, std::size_t n) {
  return curiosity::shorten_text(core::split_words(text), n);
}

std::vector<std::string> first_eight_squeezed(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items.size() && i < 8; ++i) out.push_back(squeeze_and_shorten(items[i], 160));
  return out;
}

// The two vectors run in parallel, index by index; if their lengths differ, the extra entries are
// ignored.
std::vector<std::string> open_decision_questions(const std::vector<std::string>& states,
                                                 const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < states.size() && i < texts.size(); ++i)
    if (states[i] == "open") out.push_back(lists::split_why_recommend(texts[i]).question);
  return out;
}

std::optional<calendar::WeatherReading> digest_weather(const fs::path& data, std::int64_t now) {
  const fs::path phone_file = data / "weather-phone.json";
  const fs::path cache_file = calendar::weather_cache_path(data);
  const auto phone = read_reading(phone_file);
  const auto cache = read_reading(cache_file);
  std::optional<calendar::WeatherReading> chosen;
  fs::path from;
  // The phone's reading wins only when it is at most 6 hours old and at least 5 km from the cached
  // place. Nearer than that, the cache is used even if the phone's reading is newer.
  if (phone && now - phone->fetched_unix <= kPhoneFreshSecs && (!cache || km_apart(*phone, *cache) >= kApartKm)) {
    chosen = phone;
    from = phone_file;
  } else if (cache) {
    chosen = cache;
    from = cache_file;
  }
  // This also returns the empty case, so the code below can rely on a chosen reading that is at
  // least an hour old.
  if (!chosen || now - chosen->fetched_unix < kRefreshSecs) return chosen;
  // The old reading's unit goes to both the URL and the parser; the two must agree, or the numbers
  // would be labelled with the wrong unit.
  const bool fahrenheit = chosen->unit == "F";
  if (auto url = calendar::open_meteo_url(chosen->lat, chosen->lon, fahrenheit)) {
    if (auto body = core::http_fetch(*url, 8, "Tamlix", 500000, {})) {
      if (auto fresh = calendar::parse_open_meteo(core::lossy_utf8(*body), fahrenheit, now, chosen->lat,
                                                  chosen->lon, chosen->place)) {
        (void)core::write_file_atomic(from, calendar::weather_value(*fresh).dump(2) + "\n");
        return *fresh;
      }
    }
  }
  // Reached when no URL, body or parsed reading came back. A 3-hour-old reading is still shown, a
  // 7-hour-old one is dropped.
  if (now - chosen->fetched_unix <= kPhoneFreshSecs) return chosen;
  return std::nullopt;
}

curiosity::DigestCard gather_digest(const fs::path& data, const fs::path& hq, std::int64_t now, std::int64_t offset) {
  curiosity::DigestCard d;
  std::int64_t local = now + offset;
  // Division truncates toward zero, so negative times need the shift to round down: local = -1
  // gives day -1, not 0.
  std::int64_t day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const auto c = core::civil_from_days(day);
  d.date = fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
  d.weather = digest_weather(data, now);
  // No HQ set yet: only the weather (an empty path would read from the working folder).
  if (hq.empty()) return d;
  // Two checks are needed: the parse can fail, and it can succeed without finding a recap.
  if (auto recap = curiosity::parse_recap(hq); recap && *recap) {
    d.recap_title = (*recap)->title;
    d.recap_lead = recap_lead((*recap)->body);
    d.recap_fresh = (*recap)->written && now - *(*recap)->written <= kFreshRecapSecs;
    // A recap without a title borrows the first 80 or so characters of its lead, so this must
    // follow the lead's assignment.
    if (!d.recap_title && d.recap_lead) d.recap_title = curiosity::shorten_text(*d.recap_lead, 80);
  }
  d.working = working_names(hq);
  if (auto counts = lists::read_queue_counts(hq)) d.queue_open = counts->open;
  if (auto asks = lists::read_asks_rows(hq, 50, lists::default_asks_sources())) {
    std::vector<std::string> states, texts;
    for (const auto& a : asks->items) {
      states.push_back(a.state);
      texts.push_back(a.text);
    }
    d.decisions = open_decision_questions(states, texts);
  }
  // Items without a checkbox have no checked value and are left out, as are ticked ones.
  if (auto todo = lists::read_todo_items(hq))
    for (const auto& item : todo->items)
      if (item.checked.has_value() && !*item.checked) d.action_items.push_back(item.text);
  return d;
}

// Takes the card by value because it trims the record for display.
std::string card_message(curiosity::DigestCard card, std::int64_t late_secs) {
  card.late_secs = late_secs;
  if (card.recap_lead) card.recap_lead = curiosity::shorten_text(*card.recap_lead, 420);
  // The full counts must be taken before the lists are cut below. With 12 decisions the count
  // becomes 12 and 8 remain; with 8 or fewer it stays as it was.
  if (card.decisions.size() > 8) card.decisions_count = card.decisions.size();
  if (card.action_items.size() > 8) card.action_items_count = card.action_items.size();
  card.decisions = first_eight_squeezed(card.decisions);
  card.action_items = first_eight_squeezed(card.action_items);
  // Stays an empty object if the record cannot be turned into JSON, so the card block still holds
  // valid JSON.
  std::string json = "{}";
  if (auto value = curiosity::digest_card_value(card)) {
    ordered_json object = *value;
    // Adds the drawn title, lines and checks on top of the record's own fields. If nothing is
    // drawn, the plain record is sent.
    if (auto drawn = cards::morning_review_card(object)) {
      object["title"] = drawn->title;
      if (drawn->subtitle) object["subtitle"] = *drawn->subtitle;
      ordered_json lines = ordered_json::array();
      if (card.weather) lines.push_back(calendar::weather_words(*card.weather));
      if (card.recap_title) lines.push_back(squeeze_and_shorten(*card.recap_title, 160));
      lines.push_back(fmt::format("{}", fmt::join(drawn->badges, " · ")));
      object["lines"] = lines;
      ordered_json checks = ordered_json::array();
      for (std::size_t i = 0; i < card.action_items.size() && i < 4; ++i)
        checks.push_back({{"text", card.action_items[i]}, {"done", false}});
      object["checks"] = checks;
    }
    // Invalid UTF-8 in gathered text is replaced instead of making dump throw.
    json = object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
  std::string opening = "morning. here's your review.";
  if (late_secs > 600) opening += " (a little late: the computer wasn't awake at the time.)";
  return fmt::format("{}\n\n```card morning\n{}\n```", opening, json);
}

std::string compose_card(const fs::path& data, const fs::path& hq, std::int64_t now, std::int64_t offset,
                         std::int64_t late_secs, bool card_wanted) {
  curiosity::DigestCard d = gather_digest(data, hq, now, offset);
  bool card = card_wanted;
  // An installed app that offers a "morning" card type turns the card on even when the caller did
  // not ask for it.
  if (!card)
    for (const auto& t : cards::installed_card_types(data))
      if (t.type.type == "morning") card = true;
  std::string digest = card ? card_message(std::move(d), late_secs) : curiosity::digest_text(d, late_secs);
  const mail::Kept triage = mail::read_mail_triage(data);
  // Triage results count only if a check has happened (0 means none) and was at most 24 hours ago,
  // so old mail is not presented as current.
  if (triage.last_check != 0 && now - triage.last_check <= 86400) {
    const auto items = mail::pending_mail_items(triage, now);
    if (!items.empty()) {
      const std::string mail_block = mail::mail_card(items, now, offset, "Email · needs you");
      digest = fmt::format("{}\n\nemail: {} {} you.\n\n{}", digest, items.size(), items.size() == 1 ? "needs" : "need",
                           mail_block);
    }
  }
  return digest;
}

}  // namespace tamlix::digest
