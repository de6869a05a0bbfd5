#pragma once
// The drawer's saved tabs and groups (browser-tabs.json) and the script errors
// a drawer page reports to the window's health check.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::core {

// A count or a position in a list. Its own type only so that read errors name
// it "usize", the word the saved files' readers have always used.
struct Usize {
  std::size_t value = 0;
  friend bool operator==(Usize, Usize) = default;
};

}  // namespace tamlix::core

namespace tamlix::core::json {

template <>
struct Kind<core::Usize> {
  static constexpr bool may_refuse = false;
  static std::string_view expected() { return "usize"; }
  static void read(Source& s, core::Usize& v) {
    Number n = s.read_number(expected());
    if (n.kind == Number::floating)
      s.fail(fmt::format("invalid type: {}, expected {}", describe_number(n), expected()));
    if (n.kind == Number::signed_int) {
      if (n.i < 0) s.fail(fmt::format("invalid value: {}, expected {}", describe_number(n), expected()));
      v.value = static_cast<std::size_t>(n.i);
      return;
    }
    v.value = static_cast<std::size_t>(n.u);
  }
  static void write(Writer& w, core::Usize v) { w.uint(v.value); }
  static bool empty(core::Usize v) { return v.value == 0; }
};

}  // namespace tamlix::core::json

namespace tamlix::core {

// One saved drawer tab, an entry of the file's `tabs` list.
struct SavedTab {
  std::string url;
  std::string title;
  std::string name;            // the owner's own name for the tab, empty when none
  std::optional<Usize> group;  // position of the tab's entry in `groups`
  std::uint8_t pane = 0;       // the split drawer's pane; written only while split
};
TAMLIX_RECORD(SavedTab,
  (url, req),
  (title),
  (name, def | omit_empty),
  (group, opt_def | omit_empty),
  (pane, def | omit_empty));

// One saved tab group; a tab names it by its position in `groups`.
struct SavedGroup {
  std::string name;
  std::string color;
  bool collapsed = false;
};
TAMLIX_RECORD(SavedGroup,
  (name),
  (color),
  (collapsed));

// One script error of a drawer page: "error" or "rejection", the message cut
// to 160 UTF-16 units, and the host of the script that threw.
struct PageError {
  std::string kind;
  std::string msg;
  std::string from;
};
TAMLIX_RECORD(PageError,
  (kind),
  (msg),
  (from));

}  // namespace tamlix::core
