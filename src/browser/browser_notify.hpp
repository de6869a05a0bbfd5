#pragma once
// Web notifications of drawer tabs. The tabs' page script queues what a page
// asks for in an outbox; the thread "site-notify" reads every tab's outbox
// once a second. A site's permission request becomes a question card in the
// main window (only right after the owner's click in that tab); his Allow or
// Block is kept per site in site-notifications.json and handed back to the
// page; what an allowed site shows becomes a notice in the popup.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_replies.hpp"

namespace tamlix::browser {

struct SiteAsk {
  std::uint64_t id = 0;
  std::string origin;
  std::string host;
  std::uint32_t tab = 0;
  std::string title;
};
TAMLIX_RECORD(SiteAsk, (id), (origin), (host), (tab), (title));


// One outbox entry of a page, and a page's whole answer to its drain.
struct OutboxItem {
  std::string k;
  std::uint64_t n = 0;
  std::string title;
  std::string body;
  std::string tag;
  bool silent = false;
};
TAMLIX_RECORD_NAMED(OutboxItem, "Item", (k), (n), (title), (body), (tag), (silent));
struct Drained {
  std::string o;
  std::string p;
  std::vector<OutboxItem> q;
};
TAMLIX_RECORD(Drained, (o), (p), (q));

// The host, with a port that is not the scheme's own.
std::string origin_label(std::string_view origin);
// Words joined by single spaces; longer than `limit` characters cut to
// `limit` - 1, trailing blanks dropped, and "…".
std::string clip_text(std::string_view text, std::size_t limit);

// Start-up: the choices of the data folder's site-notifications.json.
void load_site_notifications(const std::filesystem::path& data_folder);
void reset_site_notifications();

// "granted", "denied" or "default" for a web origin.
std::string site_choice(std::string_view origin);
std::map<std::string, std::string> site_choices();
// The choices as a JSON object, pasted into each new tab's script.
std::string site_choices_json();
// Records a choice ("default" removes it) and settles the site's open tabs.
// Memory changes only once the file holds the change.
Result<void> site_notify_save(std::string_view origin, std::string_view state);

// One read of a tab's outbox, handled (the poll loop's body for one tab).
void handle_drained(std::uint32_t tab, std::string_view tab_address, const Drained& answer);
// The thread's loop: every second, every made, unprotected tab.
void site_notify_loop();

// A closed tab's notices and its open question go.
void site_notify_tab_closed(std::uint32_t tab);

// The commands.
Result<void> site_notify_set(std::string_view window_label, std::string_view origin, std::string_view state);
std::vector<core::SiteNotice> site_notices();
std::optional<SiteAsk> site_notify_pending();
Result<std::string> site_notify_decide(std::string_view window_label, std::uint64_t id, bool allow);
Result<void> site_notice_dismiss(std::string_view window_label, std::uint64_t id);
Result<void> site_notice_open(std::string_view window_label, std::uint64_t id);

}  // namespace tamlix::browser
