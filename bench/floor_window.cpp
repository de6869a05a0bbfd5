// The floor for the window's start-up: a bare GTK window with one WebKit view
// that loads one small page from a custom scheme, and nothing else. It prints
// the milliseconds from process start to the page's load finished, the
// wall-clock time of the page's load event, and its resident memory some
// seconds later (5, or the first argument), then quits.
// With "pulse" as the second argument the page holds one dot that pulses as
// a waiting light does (4 s in 12 steps): what that motion costs a bare view;
// "pulse:N" holds N of them, each on a row of its own as the Queue's are.
// "software" as the third turns WebKit's compositing off, as the program
// does on a machine without a GPU.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const char page[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Floor</title></head>"
    "<body><p>floor</p></body></html>";

double process_age_ms() {
  // Start time of this process in clock ticks since boot, field 22 of stat.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  unsigned long long start_ticks = 0;
  if (close != std::string::npos) {
    const char* p = text.c_str() + close + 2;
    for (int field = 3; field < 22 && p != nullptr; ++field) {
      p = std::strchr(p, ' ');
      if (p != nullptr) ++p;
    }
    if (p == nullptr) return 0;
    start_ticks = std::strtoull(p, nullptr, 10);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return now_ms - start_ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

std::string pulse_page(int lights) {
  std::string rows;
  for (int i = 0; i < lights; ++i) rows += "<p>floor <i></i></p>";
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Floor</title><style>"
         "@keyframes pulse { 50% { transform: scale(.82); opacity: .75; } }"
         "p { margin: 0; padding: 9px 12px; }"
         "i { display: inline-block; width: 8px; height: 8px; border-radius: 50%; background: #7a808c;"
         " animation: pulse 4s steps(6) infinite; }"
         "</style></head><body>" +
         rows + "</body></html>";
}

std::string served = page;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const gssize size = static_cast<gssize>(served.size());
  GInputStream* body = g_memory_input_stream_new_from_data(served.data(), size, nullptr);
  webkit_uri_scheme_request_finish(request, body, size, "text/html");
  g_object_unref(body);
}

gboolean report_memory(gpointer) {
  std::printf("rss_kib %ld\n", resident_kib());
  std::fflush(stdout);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

guint stay_seconds = 5;

// The wall-clock time of the page's own load event, which the view's load
// finished need not wait for; 0 while it has not come.
const char load_event_script[] =
    "(() => { const n = performance.getEntriesByType('navigation')[0];"
    " return n && n.loadEventStart > 0 ? performance.timeOrigin + n.loadEventStart : 0; })()";

gboolean ask_load_event(gpointer view);

void on_load_event(GObject* object, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  double at = 0;
  if (value != nullptr) {
    at = jsc_value_to_double(value);
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  if (at > 0) {
    std::printf("load_event_epoch_ms %.1f\n", at);
    std::fflush(stdout);
  } else {
    g_timeout_add(5, ask_load_event, object);
  }
}

gboolean ask_load_event(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), load_event_script, -1, nullptr, nullptr, nullptr,
                                      on_load_event, nullptr);
  return G_SOURCE_REMOVE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded_ms %.1f\n", process_age_ms());
  std::fflush(stdout);
  ask_load_event(view);
  g_timeout_add_seconds(stay_seconds, report_memory, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (argc > 1) stay_seconds = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
  if (argc > 2 && std::strncmp(argv[2], "pulse", 5) == 0)
    served = pulse_page(argv[2][5] == ':' ? std::max(1, std::atoi(argv[2] + 6)) : 1);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (argc > 3 && std::strcmp(argv[3], "software") == 0)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
