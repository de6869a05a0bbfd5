/*
 * Answers a request for one day's journal page in the diary app: it hands back the stored page as
 * a card, or has day_story_log write one, stores it and shows that. The page is a single object in
 * the app's storage under the key of its day, read before the run and again after it. Text that
 * isn't marked as by dovrin is left as it is; a new story then goes beside it as a draft, as it
 * also does below level 3.
 */
#include "day_story/journal.hpp"

#include <fmt/format.h>

#include "app_runtime/bridge.hpp"
#include "apps/installed.hpp"
#include "calendar/time_words.hpp"
#include "core/text.hpp"
#include "curiosity/maker_apps.hpp"

namespace tamlix::day_story {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string text_in(const ordered_json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_text(const ordered_json& object, const char* key) { return !core::trim_text(text_in(object, key)).empty(); }

}  // namespace

// Kept text goes before a draft, and with neither there is no card. That test also proves stored
// is an object before its other fields are looked up. place_count is a fallback for when no place
// names are stored.
std::optional<std::string> journal_day_card(std::string_view day, const ordered_json& stored, std::size_t place_count) {
  const std::string app(curiosity::DIARY_APP_TITLE);
  std::string title, text, label;
  if (has_text(stored, "text")) {
    title = text_in(stored, "title");
    text = text_in(stored, "text");
    label = text_in(stored, "by") == "dovrin" ? "Written by Dovrin" : app;
  } else if (stored.is_object() && stored.contains("draft") && has_text(stored["draft"], "text")) {
    title = text_in(stored["draft"], "title");
    text = text_in(stored["draft"], "text");
    label = fmt::format("A draft from Dovrin: keep it or edit it in {}", app);
  } else {
    return std::nullopt;
  }
  auto range = day_range(day);
  if (!range) return std::nullopt;
  const std::string when = calendar::short_day_month(range->first);
  std::vector<std::string> subtitle = {when};
  if (auto p = stored.find("photos"); p != stored.end() && p->is_number_integer() && p->get<std::int64_t>() > 0)
    subtitle.push_back(fmt::format("{} photo{}", p->get<std::int64_t>(), p->get<std::int64_t>() == 1 ? "" : "s"));
  std::vector<std::string> places;
  if (auto p = stored.find("places"); p != stored.end() && p->is_array())
    for (const auto& v : *p)
      if (v.is_string() && !v.get<std::string>().empty()) places.push_back(v.get<std::string>());
  const std::size_t count = places.empty() ? place_count : places.size();
  if (count > 0) subtitle.push_back(fmt::format("{} place{}", count, count == 1 ? "" : "s"));
  ordered_json card = {{"title", title.empty() ? when : title},
                       {"subtitle", fmt::format("{}", fmt::join(subtitle, " · "))},
                       {"body_label", label},
                       {"body", cut_text(text, 3900)},
                       {"actions", ordered_json::array({{{"label", "Open " + app}, {"say", "open " + app}}})}};
  if (!places.empty()) {
    // Only the badges are cut: the count in the subtitle was taken before, so five places show “5
    // places” and three badges.
    if (places.size() > 3) places.resize(3);
    card["badges"] = places;
  }
  // Line breaks in the body are escaped by the dump, so the JSON stays on one line inside its
  // fence.
  return fmt::format("```card journal-day\n{}\n```", card.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

Result<JournalAnswer> journal_call(const fs::path& data, const ordered_json& action, const PhotoSource& source) {
  const std::string app(curiosity::DIARY_APP_TITLE);
  const std::string id(curiosity::DIARY_APP_ID);
  if (!apps::find_installed_app(data, id)) return fail(fmt::format("{} isn't installed, so nothing was written", app));
  const std::string day(core::trim_text(action.is_string() ? action.get<std::string>() : text_in(action, "date")));
  if (!is_iso_day(day)) return fail(fmt::format("the journal needs a day like 2026-10-09, not “{}”", cut_text(day, 40)));
  const bool rewrite = action.is_object() && action.value("rewrite", false) == true;
  const std::string key = "day:" + day;
  ordered_json stored = app_runtime::app_storage_call(data, id, key);
  if (!stored.is_object()) stored = ordered_json::object();
  // Without rewrite, a day that already has text or a draft is answered from storage, with no run
  // and no need for the photo grant.
  if (!rewrite)
    if (auto card = journal_day_card(day, stored, 0)) return JournalAnswer{"", card};
  if (!app_runtime::grant_given(data, id, "photos"))
    return fail(fmt::format("{} can't read your photos yet: open it and press Connect", app));
  const ordered_json settings = app_runtime::app_storage_call(data, id, "settings");
  bool direct = false;
  std::uint32_t words = 180;
  if (settings.is_object()) {
    if (auto l = settings.find("level"); l != settings.end() && l->is_number_integer()) direct = l->get<std::int64_t>() >= 3;
    // Negative or fractional counts leave the default of 180. The cap at 100000 comes before the
    // narrowing to 32 bits, which could otherwise wrap; day_story_log then brings the value into
    // 60 to 600.
    if (auto w = settings.find("words"); w != settings.end() && w->is_number_unsigned())
      words = static_cast<std::uint32_t>(std::min<std::uint64_t>(w->get<std::uint64_t>(), 100000));
  }
  auto story = day_story_log(data, day, false, text_in(stored, "notes"), words, source);
  if (!story) return fail(fmt::format("the journal entry wasn't written: {}", story.error()));
  // Right before writing, the day is read again: the owner may have written meanwhile.
  ordered_json fresh = app_runtime::app_storage_call(data, id, key);
  if (fresh.is_object()) stored = fresh;
  const std::int64_t now = std::max<std::int64_t>(core::unix_now_secs(), 0);
  // A page with text but no by field counts as the owner's, so it too gets a draft and keeps its
  // words.
  const bool his = has_text(stored, "text") && text_in(stored, "by") != "dovrin";
  if (!direct || his) {
    stored["draft"] = {{"title", story->title}, {"text", story->text}, {"at", now}};
  } else {
    stored["title"] = story->title;
    stored["text"] = story->text;
    stored["by"] = "dovrin";
    // Clears an older draft now overtaken by the new text; the null also keeps the note about a
    // draft from being written below.
    stored["draft"] = nullptr;
  }
  stored["places"] = story->places;
  stored["photos"] = story->photos;
  stored["updated"] = now;
  if (auto kept = app_runtime::app_storage_op(data, id, "storage.set", {{"key", key}, {"value", stored}}); !kept)
    return fail(fmt::format("the entry was written but not kept: {}", kept.error()));
  std::string note;
  if (!stored["draft"].is_null()) note = fmt::format("i kept it as a draft in {}, beside anything you wrote.", app);
  return JournalAnswer{note, journal_day_card(day, stored, story->places.size())};
}

}  // namespace tamlix::day_story
