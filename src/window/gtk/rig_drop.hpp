#pragma once
// The recording rig's file drop: a real drag and drop of one file or folder,
// made inside the program. An invisible widget offers the file as
// "text/uri-list" and the drag is driven over the X drag-and-drop protocol,
// which GTK hands straight to our own window, so the widget under the point
// (a page's web view) takes the drop exactly as one from a file manager.
// Three steps, all on the main thread.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/result.hpp"

namespace tamlix::window::gtk {

using DropReply = std::function<void(Result<nlohmann::ordered_json>)>;

// Starts the drag over the window's content at (x, y) and replies what takes
// it there: {"target": null} when nothing does, else the widget's class, its
// frame, whether it is hidden, and the operation it answered on entering.
void drop_files(const std::string& label, const std::string& path, double x, double y, DropReply reply);

// Moves the current drag again over the same point; no reply.
void update_drop();

// Drops, when the target still accepts, and replies {"updated", "prepared",
// "performed"}; null when no drag is under way.
void finish_drop(DropReply reply);

}  // namespace tamlix::window::gtk
