/*
 * Renders a local page to PDF bytes in a GTK offscreen window. The work runs on the calling
 * thread, which posts each GTK or WebKit step to the main thread and waits for the answer with a
 * time limit. A render loads the page, unfolds it and measures it, stretches the window to that
 * height, lets pictures and animations settle, then prints to a temporary file that is read back
 * and removed. A lock lets one render run at a time.
 */
#include "window/gtk/page_pdf.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/sys.hpp"
#include "core/web_url.hpp"
#include "platform/page_pdf.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/app_impl.hpp"
#include "window/gtk/views.hpp"

namespace tamlix::window::gtk {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Serves both as the layout width in pixels and as the paper width in points.
constexpr int kWidth = 640;
constexpr int kFirstHeight = 900;
constexpr milliseconds kMainWait{2000};
constexpr milliseconds kScriptWait{5000};
constexpr milliseconds kPrintWait{20000};

// Opens every lazy picture and every fold; answers the page's full height.
constexpr const char* kExpandScript =
    "(() => { for (const i of document.querySelectorAll('img[loading=lazy]')) i.loading = 'eager';"
    " for (const d of document.querySelectorAll('details')) d.open = true;"
    " const b = document.body ? document.body.scrollHeight : 0;"
    " return String(Math.ceil(Math.max(b, document.documentElement.scrollHeight))); })()";
// Finishes the animations; answers whether every picture has loaded.
constexpr const char* kSettleScript =
    "(() => { try { for (const a of document.getAnimations()) { try { a.finish(); } catch (e) {} } } catch (e) {}"
    " return String(Array.from(document.images).every((i) => i.complete)); })()";

// Held for a whole render, waits included, so a second caller stands by until the first has
// finished.
std::mutex pdf_render_lock;
std::atomic<std::uint64_t> render_number{0};

// One render: the window that is never shown and its page.
struct PdfRender {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The script's answer in the page, waited for at most 5 s.
Result<std::string> run_render_script(WebKitWebView* view, const char* script) {
  // The channel is shared with the posted work, so an answer that comes after the wait has ended
  // still has somewhere to go. An empty answer means the time ran out; an answer holding an error
  // means the script itself failed.
  auto channel = core::make_answer_channel<Result<std::string>>();
  if (!post_to_main([view, script, channel] { evaluate_into(view, script, channel, "the page's script failed"); }))
    return fail("the page did not answer");
  auto answer = channel->wait_for(kScriptWait);
  if (!answer) return fail("the page did not answer");
  return std::move(*answer);
}

// Carries the shared channel through GTK's plain data pointer and keeps it alive as long as the
// print's signal handlers may need it.
struct PdfPrint {
  std::shared_ptr<core::AnswerChannel<Result<void>>> channel;
};

void pdf_print_finished(WebKitPrintOperation*, gpointer data) {
  static_cast<PdfPrint*>(data)->channel->send(Result<void>{});
}

// WebKit emits "finished" after "failed" as well, so on an error this message is sent first.
void pdf_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<PdfPrint*>(data)->channel->send(fail(error != nullptr ? error->message : "the print failed"));
}

// The page printed by WebKit as one page of 640 by `height` points.
Result<std::string> webview_pdf(WebKitWebView* view, int height) {
  // Waits for work on the main thread, so it must be called from another one.
  if (view == nullptr) return fail("no page view");
  // In the data folder, not the shared temporary folder: what a page of his
  // prints is his, and an agent could put a link in place of the file
  // before it is read back.
  const auto data = core::app_config_dir();
  if (!data) return fail(fmt::format("could not make a folder to print into: {}", data.error()));
  // The parent comes first, as the next step adds only the last folder, with the X's replaced by a
  // unique ending. Each print thus has a folder to itself and the fixed name page.pdf cannot
  // clash.
  core::make_private_folders(*data / "print");
  const auto made = core::sys::make_temp_dir((*data / "print" / "pdf-XXXXXX").string());
  if (!made)
    return fail(fmt::format("could not make a folder to print into: {}", core::sys::system_description(made.error())));
  const fs::path folder = *made;
  const fs::path file = folder / "page.pdf";
  auto uri = core::file_url_of(file);
  auto channel = core::make_answer_channel<Result<void>>();
  // If the file has no address, nothing is posted and the failure is reported below.
  const bool posted = uri && post_to_main([view, height, uri = *uri, channel] {
    GtkPrintSettings* settings = gtk_print_settings_new();
    // Names GTK's print-to-file printer; the format and output address set next tell it what to
    // write and where.
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
    GtkPaperSize* paper = gtk_paper_size_new_custom("tamlix-page", "Tamlix page", kWidth, height, GTK_UNIT_POINTS);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, paper);
    // Without zero margins the printable area would be smaller than the measured page, and the
    // content would no longer fit on one sheet.
    for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                     gtk_page_setup_set_right_margin})
      set(setup, 0, GTK_UNIT_POINTS);
    WebKitPrintOperation* op = webkit_print_operation_new(view);
    webkit_print_operation_set_print_settings(op, settings);
    webkit_print_operation_set_page_setup(op, setup);
    auto* print = new PdfPrint{channel};
    // The print data is freed with this handler's closure. The "failed" handler borrows the same
    // pointer and has no cleanup of its own, so it is deleted once.
    g_signal_connect_data(op, "finished", G_CALLBACK(pdf_print_finished), print,
                          [](gpointer data, GClosure*) { delete static_cast<PdfPrint*>(data); }, G_CONNECT_DEFAULT);
    g_signal_connect(op, "failed", G_CALLBACK(pdf_print_failed), print);
    // Prints straight away, without a dialog, and reports through the two signals.
    webkit_print_operation_print(op);
    g_object_unref(op);
    g_object_unref(setup);
    gtk_paper_size_free(paper);
    g_object_unref(settings);
  });
  // Stands as the answer unless something below replaces it, which leaves it for the case where
  // the wait runs out.
  Result<std::string> out = fail("the PDF took too long");
  if (!posted) {
    out = fail("no page view");
  } else if (auto printed = channel->wait_for(kPrintWait)) {
    if (!*printed) out = fail(printed->error());
    else out = core::read_existing(file);
  }
  // The bytes are already in memory by now. The error_code form keeps a failed removal from
  // throwing and losing the result.
  std::error_code ec;
  fs::remove_all(folder, ec);
  return out;
}

Result<void> load_and_print(const PdfRender& r, const fs::path& page, std::string& pdf) {
  const auto address = core::file_url_of(page);
  if (!address) return fail("that page has no address");
  if (!page.has_parent_path()) return fail("that page has no folder");
  if (!core::file_url_of(page.parent_path())) return fail("that folder has no address");
  if (!post_to_main([view = r.view, address = *address] { webkit_web_view_load_uri(view, address.c_str()); }))
    return fail("the window has closed");

  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(milliseconds(300));
  for (;;) {
    // Tested only at the start of a round, so a round begun just before 10 s still runs to its
    // end, script waits included.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) return fail("the page did not finish loading");
    std::this_thread::sleep_for(milliseconds(150));
    auto href = run_render_script(r.view, "String(location.href)");
    // The view starts on about:blank, which also reports "complete"; without this check the blank
    // page could be taken for the loaded one.
    if (!href || !href->starts_with("file:")) continue;
    auto state = run_render_script(r.view, "document.readyState");
    if (!state || *state != "complete") continue;
    break;
  }
  // The same height sizes the window and the paper: if it is 2400, the page is laid out at 640 by
  // 2400 and printed on one sheet of 640 by 2400 points.
  const int height = platform::render_height(TAMLIX_TRY(run_render_script(r.view, kExpandScript)));
  (void)read_on_main<bool>(
      [r, height] {
        gtk_widget_set_size_request(GTK_WIDGET(r.view), kWidth, height);
        gtk_window_resize(GTK_WINDOW(r.window), kWidth, height);
        return true;
      },
      kMainWait);
  // Gives the page time to lay itself out at the new size and to start on the pictures just
  // switched to eager loading.
  std::this_thread::sleep_for(milliseconds(700));
  const auto settle = std::chrono::steady_clock::now();
  // Pictures get about 4 s; after that the page is printed with whatever has loaded. The script
  // runs once more after the loop, to finish animations that began in the meantime.
  while (std::chrono::steady_clock::now() - settle < std::chrono::seconds(4)) {
    auto done = run_render_script(r.view, kSettleScript);
    if (done && *done == "true") break;
    std::this_thread::sleep_for(milliseconds(200));
  }
  (void)run_render_script(r.view, kSettleScript);
  std::this_thread::sleep_for(milliseconds(250));
  pdf = TAMLIX_TRY(webview_pdf(r.view, height));
  return {};
}

}  // namespace

// Not for the main thread: it sleeps and waits while that thread's loop does the loading and
// printing.
Result<std::string> render_page_to_pdf(const fs::path& page) {
  std::lock_guard lock(pdf_render_lock);
  // The count goes up before use, so the labels run text-pdf-1, text-pdf-2 and so on, and no two
  // renders in a run share one.
  const std::string label = fmt::format("text-pdf-{}", ++render_number);
  auto made = read_on_main<PdfRender>(
      [label] {
        PdfRender r;
        // An offscreen window is drawn like any other and never shown.
        r.window = gtk_offscreen_window_new();
        gtk_window_set_title(GTK_WINDOW(r.window), "Tamlix document");
        gtk_window_set_default_size(GTK_WINDOW(r.window), kWidth, kFirstHeight);
        r.view = new_outside_view(label);
        gtk_widget_set_size_request(GTK_WIDGET(r.view), kWidth, kFirstHeight);
        gtk_container_add(GTK_CONTAINER(r.window), GTK_WIDGET(r.view));
        webkit_web_view_load_uri(r.view, "about:blank");
        gtk_widget_show_all(r.window);
        return r;
      },
      kMainWait);
  if (!made || made->window == nullptr) return fail("could not open a window to render the page: the window did not answer");
  if (made->view == nullptr) return fail("the render window has no page");
  std::string pdf;
  // Kept rather than returned at once, so that the window is destroyed after a failure as well as
  // after a success. Destroying it takes the page view inside along.
  const Result<void> done = load_and_print(*made, page, pdf);
  (void)post_to_main([window = made->window] { gtk_widget_destroy(window); });
  if (!done) return fail(done.error());
  return platform::checked_pdf(std::move(pdf));
}

}  // namespace tamlix::window::gtk
