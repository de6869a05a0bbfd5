#pragma once
// Every dialog and file chooser of the program is shown through here, so the
// recording rig can answer an open chooser without showing it, open the next
// one in a prepared folder, and read or press what is on screen.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/window_port.hpp"
#include "window/rig_ops.hpp"

namespace tamlix::window::gtk {

// Called once with the dialog still alive and its response; the hook
// destroys the dialog afterwards.
using DialogDone = std::function<void(GtkDialog* dialog, int response)>;

// Shows the dialog modally (without blocking the event loop). Main thread.
void run_dialog(GtkDialog* dialog, DialogDone done);

// The chosen paths, or none when the chooser was cancelled.
using ChooserDone = std::function<void(std::optional<std::vector<std::string>> paths)>;

// Shows a file chooser dialog whose accepting button answers
// GTK_RESPONSE_ACCEPT or GTK_RESPONSE_OK. Main thread.
void run_file_chooser(GtkFileChooserDialog* dialog, ChooserDone done);

// A chooser over the window for one path as the request says, with its
// message as the title; `done` gets the path, or none. Main thread.
void choose_one_path(GtkWindow* parent, const core::ChooseRequest& request,
                     std::function<void(std::optional<std::string>)> done);

// The web view's file inputs open their chooser through run_file_chooser.
void connect_file_chooser(WebKitWebView* view);

// The rig's "openpanel": answer, prepare or inspect (main thread).
nlohmann::ordered_json answer_open_panel(const window::OpenPanelOp& request);

// The rig's "sheet": the dialog attached to the window, read and optionally
// pressed (main thread).
nlohmann::ordered_json read_sheet(GtkWindow* window, const std::string& press);

}  // namespace tamlix::window::gtk
