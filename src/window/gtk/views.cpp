#include "window/gtk/views.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include <string_view>

#include "core/app_log.hpp"
#include "platform/gtk/webview.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/command_bridge.hpp"
#include "window/gtk/pages.hpp"
#include "window/gtk/rig_dialogs.hpp"
#include "window/gtk/schemes.hpp"
#include "window/gtk/watch.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {

Result<std::string> script_value_text(JSCValue* value, GError* error, const char* failed) {
  if (value == nullptr) {
    std::string why = error != nullptr ? error->message : failed;
    if (error != nullptr) g_error_free(error);
    return fail(why);
  }
  std::string text = "null";
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  g_object_unref(value);
  return text;
}
namespace {

struct ScriptCall {
  std::shared_ptr<core::AnswerChannel<Result<std::string>>> channel;
  const char* failed;
};

void script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  core::send_script_answer(call->channel, script_value_text(value, error, call->failed));
}

}  // namespace

void evaluate_into(WebKitWebView* view, const std::string& script,
                   std::shared_ptr<core::AnswerChannel<Result<std::string>>> channel, const char* failed) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, script_done, new ScriptCall{std::move(channel), failed});
}

namespace {

WebKitWebContext* own = nullptr;
WebKitWebContext* outside = nullptr;

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) { on_page_load(view, event); }

// Views of outside pages never reach our pages: not by a link, a redirect, a
// script or a new window.
gboolean decide_outside_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr || outside_view_may_load(uri)) return FALSE;
  core::debug_linef("views: refused a navigation of {} to one of Tamlix's own pages", label_of(view));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

constexpr double kMemoryPollSeconds = 300;

WebKitWebContext* data_context(const std::filesystem::path* data_dir) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (data_dir != nullptr) {
    std::string data = (*data_dir / "webkit" / "data").string();
    std::string cache = (*data_dir / "webkit" / "cache").string();
    manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                       data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  } else {
    core::debug_line("views: no data folder; our pages keep their storage in memory only");
    manager = webkit_website_data_manager_new_ephemeral();
  }
  // WebKit weighs a web process's memory by reading all of its
  // /proc/self/smaps, every 30 s unless told: some 25 ms with our pages'
  // mappings, a sixth of what their process spends at idle. Our own pages
  // are measured less often; the thresholds stay WebKit's.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  return context;
}

// The window layer's part in our pages' web process, in "web-process" beside
// the program (the heap there hands freed buffers back). Without the folder
// the pages run the same, holding a few megabytes more.
void load_our_part_in_the_web_process(WebKitWebContext* context) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    core::debug_linef("views: no web process part: could not find this program's own file: {}", ec.message());
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, (exe.parent_path() / "web-process").c_str());
}

WebKitWebView* labelled(WebKitWebView* view, const std::string& label) {
  g_object_set_data_full(G_OBJECT(view), "tamlix-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  return view;
}

WebKitWebView* labelled_view(WebKitWebContext* context, const std::string& label) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  platform::choose_compositing(webkit_web_view_get_settings(view));
  return labelled(view, label);
}

}  // namespace

void make_contexts(const std::filesystem::path* data_dir) {
  if (own != nullptr) return;
  own = data_context(data_dir);
  // Before the first view, which starts the web process.
  load_our_part_in_the_web_process(own);
  register_schemes(own);
  // Pages call the core through the command bridge, which also tells the
  // command handler our pages' origins.
  install_command_bridge(own);
}

WebKitWebView* new_page_view(const std::string& label) {
  // Our pages share one web process: the first page view's, while it lives.
  // A related view shares its settings and scripts too, so those are set once.
  static WebKitWebView* first = nullptr;
  WebKitWebView* view = nullptr;
  if (first != nullptr) {
    view = labelled(WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(first)), label);
  } else {
    view = labelled_view(own, label);
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
    // Our own pages get the page API; other web views never do.
    add_command_bridge_script(webkit_web_view_get_user_content_manager(view));
    first = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&first));
  }
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  // File inputs open their chooser through the program's dialog hook.
  connect_file_chooser(view);
  watch_web_process(view);
  return view;
}

WebKitWebView* new_outside_view(const std::string& label) {
  // Made with the first outside view: its network process is not started
  // (nor its memory taken) for a run that never shows an outside page.
  if (outside == nullptr) outside = webkit_web_context_new_ephemeral();
  WebKitWebView* view = labelled_view(outside, label);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_outside_policy), nullptr);
  return view;
}

namespace {

struct AgentCall {
  std::function<void(Result<std::string>)> done;
};

void agent_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AgentCall> call(static_cast<AgentCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) {
    std::string text = error->message != nullptr ? error->message : "the page's script failed";
    g_error_free(error);
    call->done(fail(std::move(text)));
    return;
  }
  const bool text = value != nullptr && jsc_value_is_string(value);
  std::string answer;
  if (text) {
    char* chars = jsc_value_to_string(value);
    answer = chars != nullptr ? chars : "";
    g_free(chars);
  }
  if (value != nullptr) g_object_unref(value);
  if (text)
    call->done(std::move(answer));
  else
    call->done(fail("the page answered nothing"));
}

}  // namespace

void evaluate_in_world(WebKitWebView* view, const std::string& script, const char* world,
                       std::function<void(Result<std::string>)> done) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), world, nullptr,
                                      nullptr, agent_script_done, new AgentCall{std::move(done)});
}

void evaluate_in_agent_world(WebKitWebView* view, const std::string& script,
                             std::function<void(Result<std::string>)> done) {
  evaluate_in_world(view, script, "tamlix-agent", std::move(done));
}

}  // namespace tamlix::window::gtk
