// The yardstick for the drawer's tabs: a bare GTK window that opens web views
// one after another, each loading the same address, as a browser with nothing
// of ours would. For each view it prints the milliseconds from making the
// view to its load finished, and, once every view has settled, the resident
// memory of the window's process and its web processes together.
//
// Usage: bare_tabs <address> <views> <settle seconds>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string address;
int views = 1;
int made = 0;
unsigned settle_s = 5;
GtkWidget* box = nullptr;
WebKitWebContext* context = nullptr;
double started_ms = 0;

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The summed VmRSS of this process's session (the window and its web processes).
long session_rss_kib() {
  const pid_t session = getsid(0);
  long total = 0;
  GDir* dir = g_dir_open("/proc", 0, nullptr);
  if (dir == nullptr) return -1;
  while (const char* name = g_dir_read_name(dir)) {
    if (name[0] < '0' || name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    int field = 3;
    const char* p = text.c_str() + close + 2;
    while (field < 6 && p != nullptr && *p != '\0') {
      p = std::strchr(p, ' ');
      if (p != nullptr) ++p;
      ++field;
    }
    if (p == nullptr || std::atol(p) != session) continue;
    std::ifstream status(std::string("/proc/") + name + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) total += std::strtol(line.c_str() + 6, nullptr, 10);
  }
  g_dir_close(dir);
  return total;
}

void open_next();

gboolean report_memory(gpointer) {
  std::printf("rss_kib %d %ld\n", made, session_rss_kib());
  std::fflush(stdout);
  if (made < views) open_next();
  else gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("open_ms %.2f\n", now_ms() - started_ms);
  std::fflush(stdout);
  g_timeout_add_seconds(settle_s, report_memory, nullptr);
}

void open_next() {
  ++made;
  started_ms = now_ms();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_widget_set_size_request(view, 640, 480);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_widget_show(view);
  // Only the newest view is on screen, as a drawer shows one tab.
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* c = children; c != nullptr; c = c->next)
    if (GTK_WIDGET(c->data) != view) gtk_widget_hide(GTK_WIDGET(c->data));
  g_list_free(children);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_tabs <address> [views] [settle seconds]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  address = argv[1];
  if (argc > 2) views = std::max(1, std::atoi(argv[2]));
  if (argc > 3) settle_s = static_cast<unsigned>(std::max(1, std::atoi(argv[3])));
  char* data = g_dir_make_tmp("bare-tabs-XXXXXX", nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data,
                                                                      "base-cache-directory", data, nullptr);
  context = webkit_web_context_new_with_website_data_manager(manager);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  open_next();
  gtk_main();
  g_free(data);
  return 0;
}
