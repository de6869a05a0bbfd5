#pragma once
// The commands through which the drawer page drives the native tab views:
// opening and showing pages, placing and hiding the views, the pages other
// parts of the program queue for it, the tab actions and split view.
#include <cstdint>
#include <optional>
#include <string>

#include "browser/browser_state.hpp"
#include "core/json.hpp"

namespace tamlix::browser {

struct ShowArgs {
  std::optional<std::string> url;
  Rect rect;
  std::optional<bool> new_tab;
  std::optional<std::uint64_t> ticket;
  std::optional<std::uint8_t> pane;
};
TAMLIX_ARGS(ShowArgs, (url, opt), (rect, req), (new_tab, opt), (ticket, opt), (pane, opt));
Result<std::string> browser_show(const ShowArgs& args);

struct BoundsArgs {
  Rect rect;
};
TAMLIX_ARGS(BoundsArgs, (rect, req));
Result<void> browser_bounds(const BoundsArgs& args);

struct HideArgs {
  bool close = false;
  std::optional<bool> brief;
};
TAMLIX_ARGS(HideArgs, (close, req), (brief, opt));
void browser_hide(const HideArgs& args);

// The oldest queued page, or none.
std::optional<PendingOpen> browser_take_pending();
// Queues a page for the drawer page (the popup, the turn engine, app views).
void push_pending_open(PendingOpen open);

struct TabArgs {
  std::string action;
  std::optional<std::uint32_t> id;
  std::optional<std::string> name;
  std::optional<std::uint8_t> pane;
};
TAMLIX_ARGS(TabArgs, (action, req), (id, opt), (name, opt), (pane, opt));
Result<std::string> browser_tab(const TabArgs& args);

struct GoArgs {
  std::string action;
  std::optional<std::uint8_t> pane;
};
TAMLIX_ARGS(GoArgs, (action, req), (pane, opt));
Result<void> browser_go(const GoArgs& args);

struct PaneArgs {
  std::uint8_t pane = 0;
};
TAMLIX_ARGS(PaneArgs, (pane, req));
Result<std::string> browser_focus_pane(const PaneArgs& args);

struct SplitArgs {
  bool on = false;
};
TAMLIX_ARGS(SplitArgs, (on, req));
Result<std::string> browser_split(const SplitArgs& args);

struct LayoutArgs {
  Rect left;
  Rect right;
};
TAMLIX_ARGS(LayoutArgs, (left, req), (right, req));
void browser_layout(const LayoutArgs& args);

struct IdArgs {
  std::uint32_t id = 0;
};
TAMLIX_ARGS(IdArgs, (id, req));

}  // namespace tamlix::browser
