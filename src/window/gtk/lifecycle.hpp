#pragma once
// The main window's life: its close button hides it, focus tells the page,
// a reopen raises it (or rebuilds it), and the program's own exit.
#include <gtk/gtk.h>

#include <string>

#include "core/handoff.hpp"

namespace tamlix::window::gtk {

// Attaches the close and focus handling to the main window (on the loop's next turn).
void watch_main_window(GtkWindow* window);

// The owner launched the program again with nothing to hand over.
void reopen_main_window();

// The program's own exit (Quit): the exit line and the stops.
void on_exit();

// Set-up cannot go on: stops what the run started and ends the program.
[[noreturn]] void leave_after_failed_setup(int status);

// Writes the main window's state line from a short-lived thread.
void log_main_window_state(const std::string& label);

// Main thread: the main window's facts.
core::MainWindowReading read_main_state();

// Builds the main window from its configuration; registered as "main".
GtkWindow* build_main_window();

}  // namespace tamlix::window::gtk
