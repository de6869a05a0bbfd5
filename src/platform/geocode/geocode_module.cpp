// The place-name module: geocode-glib's reverse lookup behind one entry the
// program finds with dlsym. It links nothing of the program's own.
#include <geocode-glib/geocode-glib.h>

#include <mutex>
#include <string>
#include <vector>

#include "build_info.hpp"
#include "platform/place_names.hpp"

namespace {

// One lookup and everything it holds, freed once its answer has come.
struct Lookup {
  GMainContext* context = nullptr;
  GeocodeLocation* location = nullptr;
  GeocodeReverse* reverse = nullptr;
  GCancellable* cancellable = nullptr;
  bool done = false;
  bool timed_out = false;
  GeocodePlace* place = nullptr;
  GError* error = nullptr;

  ~Lookup() {
    if (place) g_object_unref(place);
    if (error) g_error_free(error);
    g_object_unref(cancellable);
    g_object_unref(reverse);
    g_object_unref(location);
    g_main_context_unref(context);
  }
};

// Lookups given up on: their answers still arrive, in their own contexts,
// which the next call looks at so that what they hold is freed.
std::mutex& late_lock() {
  static std::mutex m;
  return m;
}
std::vector<Lookup*>& late() {
  static std::vector<Lookup*> list;
  return list;
}

void reap_late() {
  const std::lock_guard held(late_lock());
  auto& list = late();
  for (auto it = list.begin(); it != list.end();) {
    Lookup* l = *it;
    while (g_main_context_iteration(l->context, FALSE)) {
    }
    if (l->done) {
      delete l;
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

void finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  lookup->place = geocode_reverse_resolve_finish(GEOCODE_REVERSE(source), result, &lookup->error);
  lookup->done = true;
}

gboolean time_is_up(gpointer data) {
  static_cast<Lookup*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

std::string text_of(const char* value) { return value ? value : ""; }

}  // namespace

extern "C" {

[[gnu::visibility("default")]] extern const char tamlix_geocode_stamp[];
const char tamlix_geocode_stamp[] = TAMLIX_BUILD_STAMP;

[[gnu::visibility("default")]] bool tamlix_geocode_reverse(double lat, double lon, const std::string* server, int wait_ms,
                                                           tamlix::platform::PlaceParts* out, std::string* error) {
  reap_late();
  // A context of this call's own: the answer and the time limit are waited
  // for here, whatever loop the calling thread belongs to.
  auto* lookup = new Lookup;
  lookup->context = g_main_context_new();
  g_main_context_push_thread_default(lookup->context);
  lookup->location = geocode_location_new(lat, lon, GEOCODE_LOCATION_ACCURACY_UNKNOWN);
  lookup->reverse = geocode_reverse_new_for_location(lookup->location);
  if (server && !server->empty()) {
    GeocodeNominatim* backend = geocode_nominatim_new(server->c_str(), "");
    geocode_reverse_set_backend(lookup->reverse, GEOCODE_BACKEND(backend));
    g_object_unref(backend);
  }
  lookup->cancellable = g_cancellable_new();
  geocode_reverse_resolve_async(lookup->reverse, lookup->cancellable, finished, lookup);
  GSource* timer = g_timeout_source_new(static_cast<guint>(wait_ms > 0 ? wait_ms : 1));
  g_source_set_callback(timer, time_is_up, lookup, nullptr);
  g_source_attach(timer, lookup->context);
  while (!lookup->done && !lookup->timed_out) g_main_context_iteration(lookup->context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(lookup->context);
  if (!lookup->done) {
    // A late answer is dropped: the lookup is called off and left to end.
    g_cancellable_cancel(lookup->cancellable);
    *error = "no answer in time";
    const std::lock_guard held(late_lock());
    late().push_back(lookup);
    return false;
  }
  bool ok = false;
  if (lookup->place) {
    out->locality = text_of(geocode_place_get_town(lookup->place));
    out->area = text_of(geocode_place_get_state(lookup->place));
    ok = true;
  } else {
    *error = lookup->error && lookup->error->message ? lookup->error->message : "no place there";
  }
  delete lookup;
  return ok;
}

}  // extern "C"
