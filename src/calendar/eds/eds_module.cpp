// The desktop calendar module: libecal behind the table of calls the
// program finds with dlsym. It links nothing of the program's own.
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "build_info.hpp"
#include "calendar/desktop_calendars.hpp"

namespace {

using tamlix::calendar::DesktopCalendar;
using tamlix::calendar::DesktopCalendarCalls;
using tamlix::calendar::DesktopEvent;
using tamlix::calendar::DesktopEventKey;
using tamlix::calendar::DesktopNewEvent;

// Gives back one reference, so a Ref may hold only a pointer whose reference belongs to the
// caller. Wrapping a borrowed one, such as a client out of the map below, would release it twice.
struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// For text that GLib allocated and handed over; it has to go back through g_free.
struct GFreeText {
  void operator()(gchar* p) const { g_free(p); }
};
using Text = std::unique_ptr<gchar, GFreeText>;

// One lock for all work on the service, as for one store object.
std::mutex& service_lock() {
  // The mutex is not recursive. The calls in the table at the end take it, and the helpers between
  // expect it to be held already, so a helper that called one of those entries would block for
  // good.
  static std::mutex m;
  return m;
}

// Kept once made: the registry of calendar sources, and one client per
// calendar. A client whose call fails is dropped, so that the next call
// connects afresh (its backend may have been restarted).
ESourceRegistry* registry = nullptr;
// Keyed by the source's uid. The map owns one reference to each client; what client_for returns is
// borrowed from it.
std::map<std::string, ECalClient*> clients;

// Takes over the error and frees it, so the caller must not read it afterwards. The message is
// copied first, and the given wording serves when there is no error or no message.
std::string take_error(GError* error, const char* otherwise) {
  std::string text = error && error->message ? error->message : otherwise;
  if (error) g_error_free(error);
  return text;
}

// Returning false lets a caller store the reason and leave in one statement.
bool fail(std::string* out, std::string text) {
  *out = std::move(text);
  return false;
}

bool open_registry(std::string* error) {
  // A failed attempt leaves the pointer null, so the next call tries again. The helpers that use
  // the registry directly rely on their caller having come through here first.
  if (registry) return true;
  GError* e = nullptr;
  registry = e_source_registry_new_sync(nullptr, &e);
  if (!registry) return fail(error, take_error(e, "the calendar service didn't answer"));
  return true;
}

// The local zone: TZ when set (as the C library reads it), else the system's.
ICalTimezone* local_zone() {
  const char* tz = std::getenv("TZ");
  if (tz && *tz) {
    // The C library allows a leading colon: ":Europe/Rome" is looked up as "Europe/Rome". The UTC
    // names are answered directly, and a value that is not the name of a built-in zone falls
    // through to the system's zone.
    std::string name = *tz == ':' ? tz + 1 : tz;
    if (name == "UTC" || name == "UTC0" || name == "Etc/UTC" || name == "GMT") return i_cal_timezone_get_utc_timezone();
    if (ICalTimezone* zone = i_cal_timezone_get_builtin_timezone(name.c_str())) return zone;
  }
  if (ICalTimezone* zone = e_cal_util_get_system_timezone()) return zone;
  return i_cal_timezone_get_utc_timezone();
}

// The result stays valid until drop_client is called for the same uid. On failure nothing is
// stored, so a calendar that didn't open is tried again the next time it is needed.
ECalClient* client_for(ESource* source, std::string* error) {
  const std::string uid = e_source_get_uid(source);
  if (auto it = clients.find(uid); it != clients.end()) return it->second;
  GError* e = nullptr;
  // Not waiting for an online account to connect: its events are read from
  // the copy the service keeps.
  EClient* made = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr, &e);
  if (!made) {
    fail(error, take_error(e, "the calendar didn't open"));
    return nullptr;
  }
  // The map takes over the reference that the connect call returned. The default zone is set once
  // here, for the client's whole life, and not again when the client is found in the map.
  auto* client = E_CAL_CLIENT(made);
  e_cal_client_set_default_timezone(client, local_zone());
  clients[uid] = client;
  return client;
}

// Pointers that client_for gave out for this uid are dead after this. Callers either clear theirs
// or return at once.
void drop_client(const std::string& uid) {
  if (auto it = clients.find(uid); it != clients.end()) {
    g_object_unref(it->second);
    clients.erase(it);
  }
}

// The account is the display name of the parent source; it is empty when there is no parent or the
// registry doesn't know it.
std::string account_of(ESource* source) {
  Text parent(e_source_dup_parent(source));
  if (!parent) return {};
  Ref<ESource> up(e_source_registry_ref_source(registry, parent.get()));
  return up ? e_source_get_display_name(up.get()) : std::string();
}

// The client may be null, for a calendar that didn't open: it is still described, but as not
// writable.
DesktopCalendar calendar_of(ESource* source, ECalClient* client) {
  DesktopCalendar c;
  c.id = e_source_get_uid(source);
  c.title = e_source_get_display_name(source);
  auto* ext = static_cast<ESourceSelectable*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
  if (Text color{e_source_selectable_dup_color(ext)}) c.color = color.get();
  c.account = account_of(source);
  c.writable = client && !e_client_is_readonly(E_CLIENT(client));
  return c;
}

// Keeps a missing property apart from an empty one: null gives no value, "" gives an empty string.
std::optional<std::string> text_of(const char* value) {
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> url_of(ICalComponent* comp) {
  Ref<ICalProperty> url(i_cal_component_get_first_property(comp, I_CAL_URL_PROPERTY));
  if (!url) return std::nullopt;
  return text_of(i_cal_property_get_url(url.get()));
}

std::int64_t unix_of(ICalTime* t) {
  // A date is its local midnight; a floating time is local too.
  if (i_cal_time_is_date(t)) return i_cal_time_as_timet_with_zone(t, local_zone());
  // A time that carries its own zone is converted with it; the local zone steps in when there is
  // none.
  ICalTimezone* zone = i_cal_time_get_timezone(t);
  return i_cal_time_as_timet_with_zone(t, zone ? zone : local_zone());
}

// Leaves start, end and all_day at their defaults: the callers fill them in, since an occurrence's
// times come from the unrolling and not from the component.
DesktopEvent event_of(ICalComponent* comp, const std::string& calendar, const std::string& rid) {
  DesktopEvent e;
  const char* uid = i_cal_component_get_uid(comp);
  e.id = tamlix::calendar::desktop_event_id({calendar, uid ? uid : "", rid});
  e.title = text_of(i_cal_component_get_summary(comp));
  e.location = text_of(i_cal_component_get_location(comp));
  e.notes = text_of(i_cal_component_get_description(comp));
  e.url = url_of(comp);
  e.calendar_id = calendar;
  return e;
}

// What add_instance needs for one calendar, passed through the C callback's data pointer. The
// limit is checked against the whole of out, which may already hold events of calendars read
// earlier.
struct Gathered {
  std::string calendar;
  std::size_t most;
  std::vector<DesktopEvent>* out;
};

gboolean add_instance(ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**) {
  auto* g = static_cast<Gathered*>(data);
  // FALSE ends the unrolling, so a rule that repeats without end stops at the limit.
  if (g->out->size() >= g->most) return FALSE;
  std::string rid;
  // An event that doesn't repeat keeps an empty rid, and its id then names the event itself. For a
  // repeating one the component's own recurrence id is preferred; without it the start in UTC
  // stands in, such as 20261006T150000Z, a form that desktop_event_key recognizes again after the
  // "#".
  if (e_cal_util_component_has_recurrences(comp) || e_cal_util_component_is_instance(comp)) {
    Text made(e_cal_util_component_get_recurid_as_string(comp));
    if (made && *made.get()) rid = made.get();
    if (rid.empty()) {
      Ref<ICalTime> utc(i_cal_time_convert_to_zone(start, i_cal_timezone_get_utc_timezone()));
      rid = Text(i_cal_time_as_ical_string(utc.get())).get();
    }
  }
  DesktopEvent e = event_of(comp, g->calendar, rid);
  e.all_day = i_cal_time_is_date(start);
  e.start = unix_of(start);
  // An occurrence without an end is given no length.
  e.end = end ? unix_of(end) : e.start;
  g->out->push_back(std::move(e));
  return TRUE;
}

// One calendar's occurrences in the range. The service's range query misses
// an occurrence changed on its own until the calendar is next loaded, while
// the event it belongs to is found and unrolled with its changed
// occurrences applied: so each event found is unrolled by itself.
bool read_calendar(ECalClient* client, const std::string& calendar, std::int64_t from, std::int64_t to, std::size_t most,
                   std::vector<DesktopEvent>* out, std::string* error) {
  // The query takes its bounds as UTC text: a from of 0 becomes "19700101T000000Z".
  Text start(isodate_from_time_t(static_cast<time_t>(from)));
  Text end(isodate_from_time_t(static_cast<time_t>(to)));
  Text query(g_strdup_printf("(occur-in-time-range? (make-time \"%s\") (make-time \"%s\"))", start.get(), end.get()));
  GSList* found = nullptr;
  GError* e = nullptr;
  if (!e_cal_client_get_object_list_sync(client, query.get(), &found, nullptr, &e))
    return fail(error, take_error(e, "the calendar didn't answer"));
  std::map<std::string, Ref<ICalComponent>> events;  // by uid: the event itself, not one occurrence
  std::vector<std::string> occurrence_only;
  for (GSList* l = found; l; l = l->next) {
    auto* comp = static_cast<ICalComponent*>(l->data);
    const char* uid = i_cal_component_get_uid(comp);
    if (!uid) continue;
    // A changed occurrence only notes its uid here, because the event it came from may turn up
    // later in the same list. The event is cloned, since the list and its components are freed
    // right after the loop.
    if (e_cal_util_component_is_instance(comp)) occurrence_only.emplace_back(uid);
    else events[uid].reset(i_cal_component_clone(comp));
  }
  g_slist_free_full(found, g_object_unref);
  // Fetches the repeating event for changed occurrences that matched the range when the event
  // itself did not. Asking without a recurrence id is what requests the event as a whole. A uid
  // noted twice is fetched once, as the first fetch puts it in the map.
  for (const std::string& uid : occurrence_only) {
    if (events.count(uid)) continue;
    ICalComponent* comp = nullptr;
    if (e_cal_client_get_object_sync(client, uid.c_str(), nullptr, &comp, nullptr, nullptr)) events[uid].reset(comp);
  }
  Gathered g{calendar, most, out};
  // Goes by uid, so the results are not in order of time. The only failure reported comes from the
  // query above, before anything is added to out: a calendar that fails leaves no half-read events
  // behind.
  for (auto& [uid, comp] : events) {
    if (out->size() >= most) break;
    e_cal_client_generate_instances_for_object_sync(client, comp.get(), static_cast<time_t>(from), static_cast<time_t>(to),
                                                    nullptr, add_instance, &g);
  }
  return true;
}

bool reach(std::string* error) {
  const std::lock_guard held(service_lock());
  return open_registry(error);
}

bool calendars(std::vector<DesktopCalendar>* out, std::string* error) {
  const std::lock_guard held(service_lock());
  if (!open_registry(error)) return false;
  GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
  for (GList* l = sources; l; l = l->next) {
    auto* source = static_cast<ESource*>(l->data);
    // A calendar that doesn't open is still listed, and its reason is dropped; calendar_of shows
    // it as not writable.
    std::string ignored;
    out->push_back(calendar_of(source, client_for(source, &ignored)));
  }
  g_list_free_full(sources, g_object_unref);
  return true;
}

bool events(std::int64_t from, std::int64_t to, std::size_t most, std::vector<DesktopEvent>* out,
            std::vector<std::string>* unread, std::string* error) {
  const std::lock_guard held(service_lock());
  if (!open_registry(error)) return false;
  GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
  // One calendar that does not open or answer leaves the others read, and is
  // named, so that the list does not look whole.
  bool any_read = false;
  std::vector<std::string> failed;
  // The limit is shared by all the calendars, so reading stops at the first one reached with out
  // already full.
  for (GList* l = sources; l && out->size() < most; l = l->next) {
    auto* source = static_cast<ESource*>(l->data);
    const std::string uid = e_source_get_uid(source);
    std::string why;
    ECalClient* client = client_for(source, &why);
    // The reason comes from client_for or from read_calendar, whichever failed. The client is
    // cleared along with the drop, because the pointer no longer holds a live object.
    if (client && !read_calendar(client, uid, from, to, most, out, &why)) {
      drop_client(uid);
      client = nullptr;
    }
    if (!client) {
      failed.push_back(std::string(e_source_get_display_name(source)) + ": " + why);
      continue;
    }
    any_read = true;
  }
  g_list_free_full(sources, g_object_unref);
  // Having no calendars at all is not a failure: it returns true with nothing read. Only when
  // calendars were tried and none could be read do the reasons become the error, joined by "; ".
  if (!any_read && !failed.empty()) {
    std::string all;
    for (const std::string& f : failed) all += (all.empty() ? "" : "; ") + f;
    return fail(error, all);
  }
  *unread = std::move(failed);
  return true;
}

// The calendar of an id and its open client.
struct Opened {
  // The source is owned here, while the client is borrowed from the map and must not be used once
  // drop_client has run for this calendar.
  DesktopEventKey key;
  Ref<ESource> source;
  ECalClient* client = nullptr;
};

constexpr const char* kGone = "that event isn't on his calendars any more";

// An id that doesn't parse and a calendar that is no longer registered get the same answer, as the
// event can't be found either way. A calendar that is there but doesn't open keeps its own reason.
bool open_event(const std::string& id, Opened* o, std::string* error) {
  if (!open_registry(error)) return false;
  auto key = tamlix::calendar::desktop_event_key(id);
  if (!key) return fail(error, kGone);
  o->key = *key;
  o->source.reset(e_source_registry_ref_source(registry, key->calendar.c_str()));
  if (!o->source) return fail(error, kGone);
  o->client = client_for(o->source.get(), error);
  return o->client != nullptr;
}

Ref<ICalComponent> get_object(const Opened& o, const char* rid, std::string* error) {
  ICalComponent* comp = nullptr;
  GError* e = nullptr;
  if (!e_cal_client_get_object_sync(o.client, o.key.uid.c_str(), rid, &comp, nullptr, &e)) {
    // The kind of error has to be tested before take_error frees it. Not found is told in our
    // words; other failures, such as a lost connection, keep the service's message.
    const bool gone = e && g_error_matches(e, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
    std::string why = take_error(e, kGone);
    fail(error, gone ? kGone : why);
    return nullptr;
  }
  return Ref<ICalComponent>(comp);
}

// The event, or the one occurrence its id names: an occurrence that was
// never changed on its own is made from the repeating event.
// An occurrence changed on its own repeats no more: what repeats is the event it came from.
Ref<ICalComponent> without_repeats(Ref<ICalComponent> comp) {
  // Removing a property changes the list being searched, so the first of its kind is asked for
  // again until none is left.
  for (ICalPropertyKind kind : {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_EXRULE_PROPERTY, I_CAL_EXDATE_PROPERTY})
    while (Ref<ICalProperty> p{i_cal_component_get_first_property(comp.get(), kind)})
      i_cal_component_remove_property(comp.get(), p.get());
  return comp;
}

// With an empty rid this is the event itself. Otherwise the changed occurrence is tried first; if
// the service has none, or answers with the repeating event, the occurrence is built from that
// event. A text left in error by the first try means nothing when the second one succeeds.
Ref<ICalComponent> fetch(const Opened& o, std::string* error) {
  if (o.key.rid.empty()) return get_object(o, nullptr, error);
  Ref<ICalComponent> comp = get_object(o, o.key.rid.c_str(), error);
  if (comp && e_cal_util_component_is_instance(comp.get())) return without_repeats(std::move(comp));
  if (!comp) comp = get_object(o, nullptr, error);
  if (!comp) return nullptr;
  Ref<ICalTime> rid(i_cal_time_new_from_string(o.key.rid.c_str()));
  if (o.key.rid.ends_with('Z')) i_cal_time_set_timezone(rid.get(), i_cal_timezone_get_utc_timezone());
  Ref<ICalComponent> instance(e_cal_util_construct_instance(comp.get(), rid.get()));
  // No instance could be made for this recurrence id, so the event counts as gone.
  if (!instance) {
    fail(error, kGone);
    return nullptr;
  }
  return without_repeats(std::move(instance));
}

// A time as the event stores it: a date (its local day) or a UTC time.
Ref<ICalTime> stored_time(std::int64_t t, bool date) {
  if (date) return Ref<ICalTime>(i_cal_time_new_from_timet_with_zone(static_cast<time_t>(t), TRUE, local_zone()));
  return Ref<ICalTime>(i_cal_time_new_from_timet_with_zone(static_cast<time_t>(t), FALSE, i_cal_timezone_get_utc_timezone()));
}

void set_times(ICalComponent* comp, std::int64_t start, std::int64_t end, bool all_day) {
  // An all-day event runs from its first day's midnight to the midnight
  // after its last day.
  const std::int64_t last = all_day ? end - 1 : end;
  Ref<ICalTime> s = stored_time(start, all_day);
  Ref<ICalTime> e = stored_time(last, all_day);
  if (all_day) i_cal_time_adjust(e.get(), 1, 0, 0, 0);
  // A duration would stand beside the new end.
  while (Ref<ICalProperty> d{i_cal_component_get_first_property(comp, I_CAL_DURATION_PROPERTY)})
    i_cal_component_remove_property(comp, d.get());
  i_cal_component_set_dtstart(comp, s.get());
  i_cal_component_set_dtend(comp, e.get());
}

bool readonly(ECalClient* client) { return e_client_is_readonly(E_CLIENT(client)); }

bool add(const DesktopNewEvent* event, DesktopEvent* out, std::string* error) {
  const std::lock_guard held(service_lock());
  if (!open_registry(error)) return false;
  Ref<ESource> source(e_source_registry_ref_default_calendar(registry));
  ECalClient* client = source ? client_for(source.get(), error) : nullptr;
  // Having no default calendar, one that doesn't open and one that is read-only all end in the
  // same advice, which replaces any reason client_for gave.
  if (!client || readonly(client))
    return fail(error, "there's no calendar to add events to (mark a calendar as the default in Evolution)");
  Ref<ICalComponent> comp(i_cal_component_new_vevent());
  Text uid(e_util_generate_uid());
  i_cal_component_set_uid(comp.get(), uid.get());
  Ref<ICalTime> stamp(i_cal_time_new_current_with_zone(i_cal_timezone_get_utc_timezone()));
  i_cal_component_set_dtstamp(comp.get(), stamp.get());
  i_cal_component_set_summary(comp.get(), event->title.c_str());
  if (event->location) i_cal_component_set_location(comp.get(), event->location->c_str());
  set_times(comp.get(), event->start, event->end, event->all_day);
  gchar* made_uid = nullptr;
  GError* e = nullptr;
  const std::string calendar = e_source_get_uid(source.get());
  if (!e_cal_client_create_object_sync(client, comp.get(), E_CAL_OPERATION_FLAG_NONE, &made_uid, nullptr, &e)) {
    drop_client(calendar);
    return fail(error, take_error(e, "the new event didn't save"));
  }
  Text kept(made_uid);
  // The service may have saved the event under another uid. The id handed back must carry that
  // one, or a later move or remove would not find the event.
  if (kept) i_cal_component_set_uid(comp.get(), kept.get());
  *out = event_of(comp.get(), calendar, "");
  out->start = event->start;
  out->end = event->end;
  out->all_day = event->all_day;
  return true;
}

bool move(const std::string* id, std::int64_t start, std::int64_t end, DesktopEvent* out, std::string* error) {
  const std::lock_guard held(service_lock());
  Opened o;
  if (!open_event(*id, &o, error)) return false;
  Ref<ICalComponent> comp = fetch(o, error);
  if (!comp) return false;
  Ref<ICalTime> was(i_cal_component_get_dtstart(comp.get()));
  // Whether it is all-day is read from the stored start, not asked of the caller, and decides how
  // set_times writes the new times.
  const bool all_day = was && i_cal_time_is_date(was.get());
  set_times(comp.get(), start, end, all_day);
  GError* e = nullptr;
  // An id with a recurrence id changes that one occurrence; without it the whole event changes,
  // repeats included. The same choice is made in remove.
  const ECalObjModType mod = o.key.rid.empty() ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_THIS;
  if (!e_cal_client_modify_object_sync(o.client, comp.get(), mod, E_CAL_OPERATION_FLAG_NONE, nullptr, &e)) {
    drop_client(o.key.calendar);
    return fail(error, take_error(e, "the event didn't move"));
  }
  *out = event_of(comp.get(), o.key.calendar, o.key.rid);
  out->all_day = all_day;
  // The times are read back from the component, as set_times turns those of an all-day event into
  // whole days: the caller gets what was stored, not what it asked for.
  Ref<ICalTime> s(i_cal_component_get_dtstart(comp.get()));
  Ref<ICalTime> en(i_cal_component_get_dtend(comp.get()));
  out->start = unix_of(s.get());
  out->end = en ? unix_of(en.get()) : out->start;
  return true;
}

bool remove(const std::string* id, std::string* error) {
  const std::lock_guard held(service_lock());
  Opened o;
  if (!open_event(*id, &o, error)) return false;
  // The component isn't needed; fetching it first makes an event or occurrence that has gone
  // answer with kGone before anything is deleted.
  if (!fetch(o, error)) return false;
  GError* e = nullptr;
  const ECalObjModType mod = o.key.rid.empty() ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_THIS;
  if (!e_cal_client_remove_object_sync(o.client, o.key.uid.c_str(), o.key.rid.empty() ? nullptr : o.key.rid.c_str(), mod,
                                       E_CAL_OPERATION_FLAG_NONE, nullptr, &e)) {
    drop_client(o.key.calendar);
    return fail(error, take_error(e, "the event wasn't deleted"));
  }
  return true;
}

// A new source under `parent`, its calendar read by `backend`, saved in the registry.
bool commit_calendar(const char* parent, const char* backend, const std::string& title, const std::string& color,
                     const std::function<void(ESource*)>& more, DesktopCalendar* out, std::string* error) {
  // Expects the registry open and the lock held, as both callers see to.
  GError* e = nullptr;
  Ref<ESource> source(e_source_new(nullptr, nullptr, &e));
  if (!source) return fail(error, take_error(e, "the new calendar didn't build"));
  e_source_set_parent(source.get(), parent);
  e_source_set_display_name(source.get(), title.c_str());
  // The calendar extension is a selectable one, which in turn is a backend one, so the same object
  // takes both the backend's name and the color.
  auto* ext = static_cast<ESourceBackend*>(e_source_get_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR));
  e_source_backend_set_backend_name(ext, backend);
  if (!color.empty()) e_source_selectable_set_color(E_SOURCE_SELECTABLE(ext), color.c_str());
  // Runs ahead of the commit, so that the settings it adds are saved together with the rest of the
  // source.
  if (more) more(source.get());
  if (!e_source_registry_commit_source_sync(registry, source.get(), nullptr, &e))
    return fail(error, take_error(e, "the new calendar didn't save"));
  // The registry's own object for the new uid is preferred for the description and the client; the
  // local one serves if the registry doesn't have it yet.
  Ref<ESource> kept(e_source_registry_ref_source(registry, e_source_get_uid(source.get())));
  std::string ignored;
  *out = calendar_of(kept ? kept.get() : source.get(), client_for(kept ? kept.get() : source.get(), &ignored));
  return true;
}

bool make_calendar(const std::string* title, const std::string* color, DesktopCalendar* out, std::string* error) {
  const std::lock_guard held(service_lock());
  if (!open_registry(error)) return false;
  // The new calendar goes under the parent for calendars kept on this computer, and needs no
  // further settings.
  return commit_calendar("local-stub", "local", *title, *color, nullptr, out, error);
}

bool subscribe(const std::string* address, const std::string* title, DesktopCalendar* out, std::string* error) {
  const std::lock_guard held(service_lock());
  if (!open_registry(error)) return false;
  GError* e = nullptr;
  GUri* parsed = g_uri_parse(address->c_str(), G_URI_FLAGS_PARSE_RELAXED, &e);
  if (!parsed) return fail(error, take_error(e, "that address doesn't read"));
  // The source keeps a port of its own, taken as 80 when the address names
  // none: the scheme's port is written out.
  const bool secure = g_str_equal(g_uri_get_scheme(parsed), "https");
  // An address without a port gets 443 for https and 80 otherwise; a port it names is kept.
  GUri* uri = g_uri_build(G_URI_FLAGS_NONE, g_uri_get_scheme(parsed), g_uri_get_userinfo(parsed), g_uri_get_host(parsed),
                          g_uri_get_port(parsed) > 0 ? g_uri_get_port(parsed) : secure ? 443 : 80, g_uri_get_path(parsed),
                          g_uri_get_query(parsed), g_uri_get_fragment(parsed));
  g_uri_unref(parsed);
  // The callback uses uri by reference while commit_calendar runs, so uri is released only after
  // that call returns.
  const bool ok = commit_calendar(
      "webcal-stub", "webcal", *title, "",
      [&](ESource* source) {
        e_source_webdav_set_uri(static_cast<ESourceWebdav*>(e_source_get_extension(source, E_SOURCE_EXTENSION_WEBDAV_BACKEND)),
                                uri);
        auto* refresh = static_cast<ESourceRefresh*>(e_source_get_extension(source, E_SOURCE_EXTENSION_REFRESH));
        e_source_refresh_set_enabled(refresh, TRUE);
        auto* offline = static_cast<ESourceOffline*>(e_source_get_extension(source, E_SOURCE_EXTENSION_OFFLINE));
        e_source_offline_set_stay_synchronized(offline, TRUE);
      },
      out, error);
  g_uri_unref(uri);
  return ok;
}

// Filled by position, so the order must follow the fields of DesktopCalendarCalls. make_calendar
// and subscribe have the same signature: swapping them would still compile.
const DesktopCalendarCalls kCalls{reach, calendars, events, add, move, remove, make_calendar, subscribe};

}  // namespace

extern "C" {

// A const at namespace scope is private to its file in C++, even inside extern "C". This
// declaration with extern gives it outside linkage, without which dlsym would not find it. The
// name must match the one in kEdsModule.
[[gnu::visibility("default")]] extern const char tamlix_eds_stamp[];
const char tamlix_eds_stamp[] = TAMLIX_BUILD_STAMP;

// The table is static and stays the module's: the caller doesn't free it, and the pointer holds
// for as long as the module is loaded.
[[gnu::visibility("default")]] const DesktopCalendarCalls* tamlix_eds_calls() { return &kCalls; }

}  // extern "C"
