#pragma once
// The Gmail check: Gmail's page opened in a hidden view that shares the
// browser drawer's sign-in, its two unread feeds fetched from inside it, every
// message sorted, the store merged and her reply made. Blocks while the page
// works: never call it on the main thread, which carries the page's answers.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "mail/mail_triage.hpp"

namespace tamlix::mail {

// Gmail's web address; every feed address and page test starts with it.
inline constexpr std::string_view gmail_address = "https://mail.google.com/";
inline constexpr std::string_view mail_check_label = "mailcheck";
// Where the page stands: its address, its load state, Gmail's label chips
// on an open email and its undo link.
inline constexpr std::string_view page_probe_script =
    "JSON.stringify({url: location.href, ready: document.readyState, "
    "chips: document.querySelectorAll('.hO').length, undo: !!document.getElementById('link_undo')})";
inline constexpr std::string_view signed_out_error = "Not signed in to Gmail in the browser drawer";

struct MailCheck {
  std::string text;
  std::vector<Item> new_items;
  bool signed_out = false;
};

struct FeedText {
  std::uint16_t status = 0;
  std::string text;
};
TAMLIX_RECORD(FeedText, (status), (text));

struct Fetched {
  std::string url;
  std::vector<FeedText> feeds;
};
TAMLIX_RECORD(Fetched, (url), (feeds));

// What the page work found: the messages (Primary first), or how it ended.
struct PageWork {
  enum class End { read, signed_out, failed } end = End::failed;
  std::string error;  // for `failed`
  std::vector<FeedEntry> messages;
  std::uint32_t unread = 0;
  std::optional<std::uint32_t> primary_unread;
};

// The window machinery, shared with the archive action.
Result<void> open_mail_reader(const std::string& address);
Result<std::string> wait_for_gmail_page(std::chrono::seconds limit);
Result<core::json::Json> eval_in_mail_window(const std::string& script, std::chrono::seconds limit);
void close_mail_reader();

std::string feed_fetch_script(const std::vector<std::string>& addresses);
// The page work's ending from the feed script's answer.
PageWork read_fetched(const Fetched& fetched);

// A check that read the inbox, merged into the store at `now`: the new items.
std::vector<Item> merge_mail_check(Kept& kept, const PageWork& work, std::int64_t now, bool asked_by_owner);
std::string mail_check_reply(const Kept& kept, std::int64_t now, bool schedule_turned_on);

Result<MailCheck> check_gmail(const std::filesystem::path& data_dir, bool asked_by_owner);

}  // namespace tamlix::mail
