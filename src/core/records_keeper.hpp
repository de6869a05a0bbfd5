#pragma once
// The password keeper's drawer settings and bars, and the shortcuts view.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records_views.hpp"

namespace tamlix::core::tessmoor {

// The drawer's settings for the keeper (tessmoor/extension.json, compact).
struct Prefs {
  bool auto_fill = true;  // sign in alone when exactly one login fits
  bool offer = true;      // offer to save a password after a sign-in
  std::vector<std::string> never;  // sites never offered a save
  bool generate = true;            // offer strong passwords
};
TAMLIX_RECORD(Prefs,
  (auto_fill, "auto"),
  (offer),
  (never),
  (generate));

// The settings in `file`; a missing, unreadable or broken file gives the defaults.
Prefs read_prefs(const std::filesystem::path& file);

}  // namespace tamlix::core::tessmoor

namespace tamlix::core {

// The save bar of one drawer tab; never carries the password.
struct TessmoorSaveOffer {
  std::uint32_t tab = 0;  // 0: no bar
  std::string host;
  std::string username;
  std::string kind;  // "update" when the keeper has that login, else a new save
  std::string label;
  std::string stage;  // "ask", "saving", "done", "failed"; empty: no bar
  std::string note;
  bool made = false;  // the keeper made this password on the page
};
TAMLIX_RECORD(TessmoorSaveOffer,
  (tab, req),
  (host, req),
  (username, req),
  (kind, req),
  (label, req),
  (stage, req),
  (note, req),
  (made, req));

// The compact JSON of a save bar, for its replies and its event.
std::string tessmoor_save_json(const TessmoorSaveOffer& offer);

// The passkey bar of one drawer tab.
struct PasskeyBar {
  std::uint32_t tab = 0;  // 0: no bar
  std::string host;
  std::string url;
  std::string op;     // "create" when the site adds a passkey, else a sign-in
  std::string stage;  // "wanted", "safari", "access", "made", "signed", "done", "setup"; empty: no bar
  std::string note;
  std::string platform;
  std::string tessmoor;  // "make", "ready", "use" or empty
  std::string setup;     // the site's page for adding a passkey
};
TAMLIX_RECORD(PasskeyBar,
  (tab, req),
  (host, req),
  (url, req),
  (op, req),
  (stage, req),
  (note, req),
  (platform, req),
  (tessmoor, req),
  (setup, req));

// The shortcuts as the settings show them.
struct HotkeysView {
  HotkeyView popup;
  HotkeyView dictation;
  HotkeyView search;
  std::string search_inside;  // the label of the fixed "Super+K" inside the pages
  bool tap_anywhere = false;  // the system lets us hear double-taps in other apps
  bool tap_native = false;    // the core hears double-taps itself
};
TAMLIX_RECORD(HotkeysView,
  (popup, req),
  (dictation, req),
  (search, req),
  (search_inside, req),
  (tap_anywhere, req),
  (tap_native, req));

// The compact JSON of the shortcuts view, for its replies and its event.
std::string hotkeys_json(const HotkeysView& view);

}  // namespace tamlix::core
