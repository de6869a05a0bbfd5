#pragma once
// The purchase windows: the store's checkout and card pages, each an outside
// page in a window of its own, and the purchase sheet over a running app.

namespace tamlix::window::gtk {

// Hands the buying code its windows for this run.
void install_purchase_windows();

}  // namespace tamlix::window::gtk
