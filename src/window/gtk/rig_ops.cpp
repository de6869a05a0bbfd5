/*
 * Turns a JSON operation of the rig into work on a labelled window or web view and returns a JSON
 * answer or a failure. The operation is parsed and matched by type on the calling thread, which
 * then blocks while a step posted to the main thread does the GTK or WebKit part and answers
 * through a one-shot channel. Steps that finish at once answer directly; evals and snapshots
 * answer later, from a WebKit callback that carries the sending end. Windows and views are looked
 * up by label inside the step, so no widget pointer is kept between operations.
 */
#include "window/gtk/rig_ops.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <thread>
#include <type_traits>
#include <variant>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/threads.hpp"
#include "window/rig_channel.hpp"
#include "window/rig_ops.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/rig_dialogs.hpp"
#include "window/gtk/rig_drop.hpp"
#include "window/gtk/rig_input.hpp"
#include "window/gtk/rig_reports.hpp"
#include "window/gtk/views.hpp"

namespace tamlix::window::gtk {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Must stay longer than the waits inside a file drop: finish_drop may spend 1500 ms on the last
// move and 2500 ms on the drop, 4000 ms together, and still answer within these 5000.
constexpr auto main_wait = 5000ms;
constexpr auto eval_wait = 30000ms;
constexpr auto shot_wait = 20000ms;
constexpr auto panel_wait = 10000ms;
constexpr auto drop_pause = 400ms;

constexpr const char* loop_gone = "the event loop has ended";
constexpr const char* no_answer = "no answer from the main thread";
constexpr const char* no_native = "the window has no native window yet";

// T stands inside a nested name here and cannot be deduced from an argument, so callers spell it
// out, as in on_main<Json>.
template <class T>
using RigReply = typename window::OneShot<Result<T>>::Sender;

// Posts the step to the main thread with the sending end of a channel and
// waits up to `limit` for its answer. A wait without an answer fails with
// `no_value` (the channel's own text when none is given).
template <class T>
Result<T> on_main(std::function<void(const RigReply<T>&)> step, std::chrono::milliseconds limit,
                  std::optional<std::string> no_value = no_answer) {
  // The limit ends the wait, not the work: a step that was posted but not yet run can still run
  // after the caller got its failure. A timeout therefore does not mean that nothing happened.
  window::OneShot<Result<T>> channel;
  // A refused post means the step will not run, so this fails at once instead of sitting out the
  // limit.
  if (!post_to_main([step = std::move(step), reply = channel.sender()] { step(reply); })) return fail(loop_gone);
  auto got = channel.receive(limit);
  if (!got) return fail(no_value.value_or(got.error()));
  // Two results are nested: the outer one tells whether an answer came, the inner one is the
  // step's own success or failure, handed on unchanged.
  return std::move(*got);
}

Json ok() {
  Json answer = Json::object();
  answer["ok"] = true;
  return answer;
}

std::string no_webview(const std::string& label) { return fmt::format("no webview '{}'", label); }

// Runs `act` on the main thread with the labelled window.
Result<Json> with_window(const std::string& label, std::function<Result<Json>(GtkWindow*)> act, bool native = true,
                         std::chrono::milliseconds limit = main_wait) {
  return on_main<Json>(
      [label, act = std::move(act), native](const RigReply<Json>& reply) {
        // Looked up when the step runs, not when it is posted, so a window that went away in
        // between gives "no window".
        GtkWindow* window = find_window(label);
        if (window == nullptr) return reply.send(fail("no window"));
        // A GTK window has no GdkWindow until it is realized. Operations that need one keep
        // `native` true; sizing, moving, showing and focusing pass false, so they also work on a
        // window that was not shown yet.
        if (native && gtk_widget_get_window(GTK_WIDGET(window)) == nullptr) return reply.send(fail(no_native));
        // The answer goes out as soon as `act` returns, so `act` has to finish its work in the
        // call. Work that ends in a callback needs with_webview, which hands over the sender
        // instead.
        reply.send(act(window));
      },
      limit);
}

// Runs `act` on the main thread with the labelled web view.
template <class T>
Result<T> with_webview(const std::string& label, std::function<void(WebKitWebView*, const RigReply<T>&)> act,
                       std::chrono::milliseconds limit, std::optional<std::string> no_value = no_answer) {
  return on_main<T>(
      [label, act = std::move(act)](const RigReply<T>& reply) {
        WebKitWebView* view = find_webview(label);
        if (view == nullptr) return reply.send(fail(no_webview(label)));
        // From here `act` is responsible for answering. If neither it nor a callback it starts
        // sends anything, the caller waits out the whole limit.
        act(view, reply);
      },
      limit, std::move(no_value));
}

// Carries the sender through WebKit's untyped callback pointer. It is allocated when the call
// starts, and eval_done takes it over.
struct EvalCall {
  RigReply<std::string> reply;
};

// An asynchronous GIO-style call reports its end here whether it finished, failed or was
// cancelled, so taking ownership first frees the holder on each of these ways out.
void eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  call->reply.send(script_value_text(value, error, "null"));
}

Result<Json> run_eval(const window::EvalOp& op) {
  std::string script = window::eval_script(op.js);
  GCancellable* cancel = g_cancellable_new();
  auto text = with_webview<std::string>(
      op.label,
      [script, cancel](WebKitWebView* view, const RigReply<std::string>& reply) {
        webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, cancel,
                                                       eval_done, new EvalCall{reply});
      },
      eval_wait, "eval timed out");
  // A script that never settles is let go.
  g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  // TAMLIX_TRY can leave the function, so it comes last: a timed-out eval passes through the
  // cancel above before its failure is returned.
  return window::eval_answer(TAMLIX_TRY(text));
}

struct ShotCall {
  RigReply<std::string> reply;
};

// Cairo hands over the PNG in pieces, in order. Appending by length matters because the bytes may
// contain zeros, which would end a C string early.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShotCall> call(static_cast<ShotCall*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    // The message is part of the GError, so the error is freed only after the reply was sent.
    call->reply.send(fail(error != nullptr ? error->message : "the page gave no picture"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
  // The surface belongs to this function once the snapshot is finished. Releasing it before the
  // status is looked at covers both the failed and the successful encoding.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return call->reply.send(fail(cairo_status_to_string(status)));
  call->reply.send(std::move(png));
}

}  // namespace

// The page's visible content as PNG bytes.
Result<std::string> webview_snapshot_png(const std::string& label) {
  // Stands between the two unnamed namespaces because it is also callable from outside, while
  // run_shot below uses it for each label.
  return with_webview<std::string>(
      label,
      [](WebKitWebView* view, const RigReply<std::string>& reply) {
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     snapshot_done, new ShotCall{reply});
      },
      shot_wait, "screenshot timed out");
}

namespace {

// Takes the labels one after another, each with its own wait, so three unresponsive pages could
// not hold it for 60 s: the first failure ends the run. Files written before that stay on disk,
// though the failure does not name them. An empty label list succeeds with an empty "files".
Result<Json> run_shot(const std::filesystem::path& rig_root, const window::ShotOp& op) {
  if (op.out.empty()) return fail("no out");
  Json files = Json::array();
  for (const auto& label : op.labels) {
    // The file name is settled before the picture is taken, so a refused name costs no snapshot.
    auto file = TAMLIX_TRY(window::shot_file(rig_root, op.out, label));
    auto png = TAMLIX_TRY(webview_snapshot_png(label));
    core::make_private_folders(file.parent_path());
    TAMLIX_TRY(core::write_bytes_atomic(file, png));
    files.push_back(file.string());
  }
  Json answer = ok();
  answer["files"] = std::move(files);
  return answer;
}

Result<Json> run_file_drop(const window::FileDropOp& op) {
  // The callback does nothing; the call is made for its checks. find_destination later uses the
  // window's GdkWindow without testing it, so a window without one is turned away here.
  TAMLIX_TRY(with_window(op.label, [](GtkWindow*) -> Result<Json> { return Json(); }));
  TAMLIX_TRY(window::check_drop_path(op.path));
  // A point where nothing takes drops is an answer, not a failure, so the steps below still run.
  // With no drag under way finish_drop replies null, and the result is {"target": null,
  // "performed": null, "ok": true}.
  Json answer = TAMLIX_TRY(on_main<Json>(
      [op](const RigReply<Json>& reply) {
        drop_files(op.label, op.path, op.x, op.y, [reply](Result<Json> r) { reply.send(std::move(r)); });
      },
      main_wait));
  // The pauses block the calling thread only. The main loop stays free to handle the destination's
  // replies, and update_drop sends a second position only if the first was answered by then.
  std::this_thread::sleep_for(drop_pause);
  post_to_main(update_drop);
  std::this_thread::sleep_for(drop_pause);
  // "performed" receives finish_drop's whole object, so the flag telling whether the drop was
  // taken lies one level deeper, at performed.performed.
  answer["performed"] = TAMLIX_TRY(on_main<Json>(
      [](const RigReply<Json>& reply) { finish_drop([reply](Result<Json> r) { reply.send(std::move(r)); }); }, main_wait));
  answer["ok"] = true;
  return answer;
}

Result<Json> run_open_panel(const window::OpenPanelOp& op) {
  TAMLIX_TRY(window::check_open_panel(op));
  // Idle steps also run inside a dialog's own loop, so an open chooser does
  // not hold this up.
  return on_main<Json>([op](const RigReply<Json>& reply) { reply.send(answer_open_panel(op)); }, panel_wait);
}

// The branch is picked at compile time for each type of the variant. The lambda's stated return
// type is needed because std::visit wants the same type from each alternative, and some branches
// yield plain Json.
Result<Json> run_op(const std::filesystem::path& rig_root, const window::RigOp& op) {
  return std::visit(
      [&rig_root](const auto& o) -> Result<Json> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, window::KeyOp>) {
          return with_window(o.label, [o](GtkWindow* w) -> Result<Json> {
            post_key_event(w, o);
            return ok();
          });
        } else if constexpr (std::is_same_v<T, window::EvalOp>) {
          return run_eval(o);
        } else if constexpr (std::is_same_v<T, window::PidsOp>) {
          // WebKitGTK does not tell a web view's process ids: said at once.
          return with_webview<Json>(
              o.label,
              [](WebKitWebView*, const RigReply<Json>& reply) {
                reply.send(fail("WebKitGTK names no process of a web view"));
              },
              main_wait);
        } else if constexpr (std::is_same_v<T, window::SeenOp>) {
          // WebKitGTK has no setting to stop watching whether the window is covered.
          return with_webview<Json>(
              o.label,
              [](WebKitWebView*, const RigReply<Json>& reply) {
                // This is a regular answer whose "ok" is false, whereas the process id request
                // above ends as a failure.
                Json answer = Json::object();
                answer["ok"] = false;
                reply.send(std::move(answer));
              },
              main_wait, std::nullopt);
        } else if constexpr (std::is_same_v<T, window::ShotOp>) {
          return run_shot(rig_root, o);
        } else if constexpr (std::is_same_v<T, window::SizeOp>) {
          return with_window(
              o.label,
              [o](GtkWindow* w) -> Result<Json> {
                // GTK wants sizes of at least 1, and rounding can give 0: a width of 0.4 becomes 0
                // and is raised to 1, while 799.5 becomes 800.
                gtk_window_resize(w, std::max(1, static_cast<int>(std::lround(o.w))),
                                  std::max(1, static_cast<int>(std::lround(o.h))));
                return ok();
              },
              false);
        } else if constexpr (std::is_same_v<T, window::ShowOp>) {
          return with_window(
              o.label,
              [o](GtkWindow* w) -> Result<Json> {
                if (o.show)
                  gtk_widget_show(GTK_WIDGET(w));
                else
                  gtk_widget_hide(GTK_WIDGET(w));
                return ok();
              },
              false);
        } else if constexpr (std::is_same_v<T, window::MoveOp>) {
          return with_window(
              o.label,
              [o](GtkWindow* w) -> Result<Json> {
                // Only a request to the window manager, which may place the window elsewhere; "ok"
                // says it was asked for. Negative positions pass through.
                gtk_window_move(w, static_cast<int>(std::lround(o.x)), static_cast<int>(std::lround(o.y)));
                return ok();
              },
              false);
        } else if constexpr (std::is_same_v<T, window::FocusOp>) {
          return with_window(
              o.label,
              [](GtkWindow* w) -> Result<Json> {
                gtk_widget_show(GTK_WIDGET(w));
                gtk_window_present(w);
                return ok();
              },
              false);
        } else if constexpr (std::is_same_v<T, window::CloseOp>) {
          return with_window(o.label, [](GtkWindow* w) -> Result<Json> {
            // Acts like the user's close button: GTK delivers the delete event later from the
            // loop, and a handler may refuse it. "ok" can thus arrive while the window is still
            // open. GTK ignores the call on an unrealized window, hence the native check.
            gtk_window_close(w);
            return ok();
          });
        } else if constexpr (std::is_same_v<T, window::DragOp>) {
          return with_window(o.label, [o](GtkWindow* w) -> Result<Json> {
            // A queued drag is played after this returns, one event per 20 ms. With 10 points
            // between press and release that is 12 events, the last about 240 ms later, so "ok"
            // does not mean the drag is over.
            drag_in_window(w, o);
            return ok();
          });
        } else if constexpr (std::is_same_v<T, window::ClickOp>) {
          return with_window(o.label, [o](GtkWindow* w) -> Result<Json> {
            // send_mouse_event reports nothing back, so "ok" also comes when no widget lay under
            // the point.
            send_mouse_event(w, o);
            return ok();
          });
        } else if constexpr (std::is_same_v<T, window::WheelOp>) {
          // scroll_at builds its own reply, including "ok": false when there is no view at the
          // point.
          return with_window(o.label, [o](GtkWindow* w) -> Result<Json> { return scroll_at(w, o); });
        } else if constexpr (std::is_same_v<T, window::ViewsOp>) {
          return with_window(o.label, [o](GtkWindow* w) -> Result<Json> { return view_frames(w, o.x, o.y); });
        } else if constexpr (std::is_same_v<T, window::SheetOp>) {
          return with_window(o.label, [o](GtkWindow* w) -> Result<Json> { return read_sheet(w, o.press); });
        } else if constexpr (std::is_same_v<T, window::NativeOp>) {
          return with_window(o.label, [o](GtkWindow* w) -> Result<Json> { return native_window_report(w, o); });
        } else if constexpr (std::is_same_v<T, window::WindowsOp>) {
          return on_main<Json>([](const RigReply<Json>& reply) { reply.send(windows_report()); }, main_wait);
        } else if constexpr (std::is_same_v<T, window::KeyboardOp>) {
          return on_main<Json>([](const RigReply<Json>& reply) { reply.send(keyboard_report()); }, main_wait);
        } else if constexpr (std::is_same_v<T, window::FileDropOp>) {
          return run_file_drop(o);
        } else if constexpr (std::is_same_v<T, window::OpenPanelOp>) {
          return run_open_panel(o);
        } else {
          // A type newly added to the variant without a branch above lands here and stops the
          // build.
          static_assert(std::is_same_v<T, window::BrowserToolOp>);
          // On the rig's own thread, as a tool server thread would call it;
          // the tool's refusal is the op's failure.
          Json out = ok();
          out["value"] = TAMLIX_TRY(engine_needs().drawer_tool(o.name, o.args));
          return out;
        }
      },
      op);
}

}  // namespace

Result<Json> run_rig_op(const std::filesystem::path& rig_root, const Json& op) {
  return run_op(rig_root, TAMLIX_TRY(window::read_op(op)));
}

void rig_started(bool hide_windows) {
  // Stored before the post, since the posted step carries no flag of its own. Nothing waits for
  // that step, so this returns possibly before the windows are touched.
  keep_rig_hiding(hide_windows);
  post_to_main([] {
    keep_rig_out_of_task_bar();
    hide_windows_for_rig();
  });
}

Result<void> webview_set_appearance(const std::string& label, bool dark) {
  // The label only proves that such a web view exists; the setting changes the whole program,
  // other views included. Waiting for the reply means it has been set by the time this succeeds.
  TAMLIX_TRY(with_webview<Json>(
      label,
      [dark](WebKitWebView*, const RigReply<Json>& reply) {
        // WebKit takes prefers-color-scheme from GTK's one program-wide choice.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        reply.send(Json());
      },
      main_wait));
  return {};
}

}  // namespace tamlix::window::gtk
