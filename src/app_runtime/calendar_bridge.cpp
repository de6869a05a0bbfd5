/*
 * Answers an app's calendar calls by name: bridge_calendar picks the helper for an op, and
 * bridge_caldav hands its op on to calendar::caldav_call. Both go through require_calendar_grant
 * first, so no op runs before the owner has agreed to calendars. The helpers that change something
 * ask him again, with the event, name or address in the question, and check what they can of the
 * request before that. A no to the grant is an error, while a no to a single change is an ordinary
 * answer with status "cancelled".
 */
#include "app_runtime/calendar_bridge.hpp"

#include "calendar/caldav.hpp"

#include <ctime>

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "calendar/new_calendars.hpp"
#include "calendar/time_words.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "lists/due.hpp"

namespace tamlix::app_runtime {
namespace {

constexpr std::int64_t kYear = calendar::kMaxReadSpan;

// An error passes through as it is; only a value is turned into JSON.
template <class T>
Result<core::json::Json> as_json(Result<T> value) {
  if (!value) return fail(value.error());
  return core::json::to_value(*value);
}

// Both times become local day numbers, so the hour plays no part: 15:00 to 16:00 on one day asks
// for that one day. from may equal to, and the span may reach kYear exactly.
Result<core::json::Json> todos(const std::filesystem::path& data_dir, const core::json::Json& request) {
  const std::int64_t from = TAMLIX_TRY(read_time_argument(request, "from"));
  const std::int64_t to = TAMLIX_TRY(read_time_argument(request, "to"));
  if (to < from || to - from > kYear) return fail("from..to is at most a year");
  const core::Settings settings = core::load_settings(data_dir, core::home_dir());
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  core::json::Json out = core::json::Json::array();
  // With no hq_root set there are no lists to read, and the app gets an empty array, not an error.
  if (settings.hq_root.empty()) return out;
  for (const lists::DueItem& item : lists::due_items_today(settings.hq_root, lists::local_day_number(from),
                                                           lists::local_day_number(to), now))
    out.push_back(core::json::to_value(item));
  return out;
}

// The address is worked out before the question, so one that webcal_address refuses fails without
// troubling the owner. He is shown that form of the address, and nothing is handed over until he
// says yes.
Result<core::json::Json> subscribe(const apps::Installed& app, const core::json::Json& request, const BridgeHost& host) {
  const std::string address = TAMLIX_TRY(calendar::webcal_address(apps::text_at(request, {"url"})));
  const bool yes = host.ask_owner && host.ask_owner(fmt::format("{} wants to subscribe you to a calendar", app.name),
                                                    fmt::format("{}\nYour calendar program opens to add it.", address),
                                                    "Subscribe");
  if (!yes) return core::json::Json{{"status", "cancelled"}};
  // As the app gave it: its scheme says where the calendar is fetched from.
  const std::string handed = TAMLIX_TRY(calendar::calendar_subscribe(apps::text_at(request, {"url"})));
  return core::json::Json{{"status", "done"}, {"url", handed}};
}

// Shared by create and move. start and end are required, while an all_day that isn't a boolean or
// a location that isn't text is passed over and leaves NewEvent's default. Title and location are
// cut at 200 characters.
Result<calendar::NewEvent> new_event_of(const core::json::Json& request) {
  calendar::NewEvent e;
  e.title = core::first_chars(apps::text_at(request, {"title"}), 200);
  e.start = TAMLIX_TRY(read_time_argument(request, "start"));
  e.end = TAMLIX_TRY(read_time_argument(request, "end"));
  if (const core::json::Json* v = apps::json_at(request, {"all_day"}); v && v->is_boolean()) e.all_day = v->get<bool>();
  if (const core::json::Json* loc = apps::json_at(request, {"location"}); loc && loc->is_string())
    e.location = core::first_chars(loc->get<std::string>(), 200);
  return e;
}

// A host without ask_owner counts as a no, so nothing is changed where no question can be shown.
bool owner_agrees(const BridgeHost& host, const std::string& question, const std::string& text, const std::string& button) {
  return host.ask_owner && host.ask_owner(question, text, button);
}

const core::json::Json kCancelled = {{"status", "cancelled"}};

// The span is checked before the question, so he isn't asked about times that would be refused.
// The same e is worded in the question and handed to the store.
Result<core::json::Json> create(const std::filesystem::path& data_dir, const apps::Installed& app,
                                const core::json::Json& request, const BridgeHost& host) {
  const calendar::NewEvent e = TAMLIX_TRY(new_event_of(request));
  TAMLIX_TRY(calendar::check_event_span(e.start, e.end));
  const std::string where = e.location ? "\n" + *e.location : "";
  if (!owner_agrees(host, fmt::format("{} wants to add an event to your calendar", app.name),
                    fmt::format("{}\n{}{}", e.title, calendar::event_time_range(e.start, e.end, e.all_day), where), "Add it"))
    return kCancelled;
  const calendar::CalendarEvent saved = TAMLIX_TRY(calendar::new_event_checked(data_dir, e));
  return core::json::Json{{"status", "done"}, {"event", core::json::to_value(saved)}};
}

// Move and remove look the event up here before they ask, so the question shows the event as
// stored, not as the app describes it.
Result<calendar::CalendarEvent> event_named(const std::filesystem::path& data_dir, const core::json::Json& request,
                                            std::int64_t now) {
  const core::json::Json* id = apps::json_at(request, {"id"});
  if (!id || !id->is_string()) return fail("which event? (id)");
  auto found = calendar::find_calendar_event(data_dir, id->get<std::string>(), now);
  if (!found) return fail("that event isn't on your calendars any more");
  return std::move(*found);
}

Result<core::json::Json> move(const std::filesystem::path& data_dir, const apps::Installed& app,
                              const core::json::Json& request, const BridgeHost& host, std::int64_t now) {
  // The id is checked ahead of the times, so a request that lacks both hears about the id first;
  // event_named checks it again because remove relies on it for that.
  const core::json::Json* id = apps::json_at(request, {"id"});
  if (!id || !id->is_string()) return fail("which event? (id)");
  const calendar::NewEvent e = TAMLIX_TRY(new_event_of(request));
  TAMLIX_TRY(calendar::check_event_span(e.start, e.end));
  const calendar::CalendarEvent found = TAMLIX_TRY(event_named(data_dir, request, now));
  // The title, the old times and all_day come from the stored event; only the new start and end
  // are the app's.
  if (!owner_agrees(host, fmt::format("{} wants to move an event", app.name),
                    fmt::format("{}\nfrom {}\nto {}", found.title,
                                calendar::event_time_range(found.start, found.end, found.all_day),
                                calendar::event_time_range(e.start, e.end, found.all_day)),
                    "Move it"))
    return kCancelled;
  // Uses found.id and not the request's id, so the event moved is the one he was shown.
  const calendar::CalendarEvent moved = TAMLIX_TRY(calendar::move_event_checked(data_dir, found.id, e));
  return core::json::Json{{"status", "done"}, {"event", core::json::to_value(moved)}};
}

Result<core::json::Json> remove(const std::filesystem::path& data_dir, const apps::Installed& app,
                                const core::json::Json& request, const BridgeHost& host, std::int64_t now) {
  const calendar::CalendarEvent found = TAMLIX_TRY(event_named(data_dir, request, now));
  if (!owner_agrees(host, fmt::format("{} wants to delete an event", app.name),
                    fmt::format("{}\n{}", found.title, calendar::event_time_range(found.start, found.end, found.all_day)),
                    "Delete it"))
    return kCancelled;
  TAMLIX_TRY(calendar::calendar_remove_event(data_dir, found.id));
  return core::json::Json{{"status", "done"}};
}

Result<core::json::Json> add_calendar(const std::filesystem::path& data_dir, const apps::Installed& app,
                                      const core::json::Json& request, const BridgeHost& host) {
  const std::string title = core::first_chars(apps::text_at(request, {"title"}), 80);
  // trimmed is a view into title, so title has to stay alive and unchanged until the question is
  // built. A name of nothing but spaces is refused before he is asked.
  const std::string_view trimmed = core::trim_text(title);
  if (trimmed.empty()) return fail("give the calendar a name");
  if (!owner_agrees(host, fmt::format("{} wants to add a calendar", app.name),
                    fmt::format("A new calendar called \"{}\".", trimmed), "Add it"))
    return kCancelled;
  // A colour that isn't text counts as none given. c views the string inside request, so request
  // must outlive the call to calendar_make.
  const core::json::Json* colour = apps::json_at(request, {"color"});
  const std::optional<std::string_view> c =
      colour && colour->is_string() ? std::optional<std::string_view>(colour->get_ref<const std::string&>()) : std::nullopt;
  const calendar::CalendarInfo made = TAMLIX_TRY(calendar::calendar_make(data_dir, title, c));
  return core::json::Json{{"status", "done"}, {"calendar", core::json::to_value(made)}};
}

}  // namespace

Result<std::int64_t> read_time_argument(const core::json::Json& request, const char* name) {
  const core::json::Json* v = apps::json_at(request, {name});
  if (!v || v->is_null()) return fail(fmt::format("{} is missing", name));
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // Whole numbers have returned above, so what is left here is floating point: 1760000000 is
  // taken, but 1.5 and even 1760000000.0 are refused.
  if (v->is_number()) return fail(fmt::format("{}: a time", name));
  if (v->is_string())
    if (auto at = calendar::parse_local_time(v->get<std::string>())) return *at;
  // Text that parse_local_time can't read ends here, and so do booleans, arrays and objects.
  return fail(fmt::format("{}: a time like 2026-10-06T15:00", name));
}

// Runs ahead of each calendar call; a kept answer saves him from being asked each time. An error
// from ask_grant goes back as it is and is not read as a no.
Result<void> require_calendar_grant(const std::filesystem::path& data_dir, const apps::Installed& app,
                                    const core::json::Json& manifest, const BridgeHost& host) {
  const bool yes =
      TAMLIX_TRY(ask_grant(data_dir, app, manifest, "calendar", fmt::format("Let {} see your calendars?", app.name), host));
  if (!yes) return fail("you said no to calendars for this app (uninstall and install it again to be asked again)");
  return {};
}

Result<core::json::Json> bridge_caldav(const std::filesystem::path& data_dir, const apps::Installed& app,
                                       const core::json::Json& manifest, std::string_view op,
                                       const core::json::Json& request, const BridgeHost& host) {
  TAMLIX_TRY(require_calendar_grant(data_dir, app, manifest, host));
  return calendar::caldav_call(data_dir, app.id, apps::app_data_path(data_dir, app.id), op, request);
}

Result<core::json::Json> bridge_calendar(const std::filesystem::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                             std::string_view op, const core::json::Json& request, const BridgeHost& host) {
  TAMLIX_TRY(require_calendar_grant(data_dir, app, manifest, host));
  // Both ops give the same answer. The grant is settled by now, so calendar.connect comes down to
  // having the grant asked and reading the state.
  if (op == "calendar.access" || op == "calendar.connect") {
    const calendar::CalendarAccess access = calendar::calendar_access_words(data_dir);
    return core::json::Json{{"state", access.state}, {"why", access.message}, {"can_write", access.readable}};
  }
  if (op == "calendar.todos") return todos(data_dir, request);
  if (op == "calendar.subscribe") return subscribe(app, request, host);
  if (op == "calendar.calendars") return as_json(calendar::calendar_list(data_dir));
  if (op == "calendar.events") {
    const std::int64_t from = TAMLIX_TRY(read_time_argument(request, "from"));
    const std::int64_t to = TAMLIX_TRY(read_time_argument(request, "to"));
    return as_json(calendar::calendar_events(data_dir, from, to));
  }
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (op == "calendar.create") return create(data_dir, app, request, host);
  if (op == "calendar.move") return move(data_dir, app, request, host, now);
  if (op == "calendar.delete") return remove(data_dir, app, request, host, now);
  if (op == "calendar.add_calendar") return add_calendar(data_dir, app, request, host);
  // Reached only with the grant given, so an app without it hears of the refusal and not of the
  // unknown name.
  return fail(fmt::format("unknown call {}", op));
}

}  // namespace tamlix::app_runtime
