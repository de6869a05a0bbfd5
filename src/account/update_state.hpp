#pragma once
// The one record every piece of update work shares: what runs, what the last
// check offered, what went wrong, whether this copy can replace itself, and
// the release downloaded and waiting for the owner's restart.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "store/envelope.hpp"

namespace tamlix::account {

// The release a check offers.
struct Release {
  std::string version;
  std::string notes;
  std::string published;
  std::string url;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string kind;
  std::vector<std::string> reports;
  bool operator==(const Release&) const = default;
};
core::json::Json release_json(const Release& release);

struct UpdateState {
  std::string current;
  std::string phase = "idle";  // idle, checking, downloading, ready, installing
  std::optional<Release> available;
  std::optional<std::int64_t> checked_at;
  std::optional<std::string> error;
  std::uint64_t done_bytes = 0;
  bool can_install = false;
  std::optional<std::string> why_not;
  bool auto_check = true;
  std::string feed_host;
  std::string channel;
  std::vector<std::string> yours;
};
core::json::Json update_state_json(const UpdateState& state);

// A downloaded release and its checked, unpacked tree.
struct Staged {
  Release release;
  std::filesystem::path tree;
};

struct UpdateShared {
  std::mutex lock;
  UpdateState state;
  std::optional<Staged> staged;
};
UpdateShared& update_shared();

// What update work needs of the program: its data folder, its own
// executable and version, the feed, the key the feed and file lists are
// signed with, and how it tells the pages and the owner. The running
// program's by default; tests give their own.
struct UpdateHost {
  std::optional<std::filesystem::path> data_dir;
  std::filesystem::path exe;
  std::string version;
  std::string feed_url;
  std::vector<store::TrustedKey> keys;
  std::function<void(std::string_view event, const core::json::Json& payload)> emit;
  std::function<void(const std::string& title, const std::string& text)> notify;
  // Where the owner's `tamlix` command lives (~/.local/bin).
  std::filesystem::path command_dir;
  // How this process ends after an install hands over to the new version.
  std::function<void()> quit;
  // The process the new version waits for (this one's by default).
  int waits_for = 0;
};
UpdateHost update_host();

// The state with its derived fields refreshed.
UpdateState update_state_now(const UpdateHost& host);
// The same, told to the pages as tamlix://update-state.
UpdateState emit_update_state(const UpdateHost& host);
// Records the bytes a download has on disk and tells the pages.
void emit_update_progress(const UpdateHost& host, std::uint64_t total, std::uint64_t done);
void emit_release_event(const UpdateHost& host, std::string_view event, const Release& release);

// The build's channel from the marker the executable carries.
std::string build_channel();
// The channel as the owner reads it in a sentence.
std::string update_channel_name(std::string_view channel);

// Three dot-separated numbers, a tail from "-" or "+" on read past.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};
std::optional<Version> parse_version(std::string_view text);
bool version_newer(std::string_view candidate, std::string_view current);

// https with a host, or plain http to this computer.
bool update_url_ok(std::string_view url);
// TAMLIX_UPDATE_URL when it passes update_url_ok, else the maker's feed of this channel.
std::string update_feed_url();
// The automatic checks are on: no update-check.off in the data folder.
bool auto_check_on(const std::filesystem::path& data_dir);

// The bug-report ids a release names, and those of them this copy sent.
std::vector<std::string> feed_report_ids(const core::json::Json& payload);
std::vector<std::string> reports_sent_here(const std::vector<std::string>& ids, const std::filesystem::path& data_dir);

// Empties the shared record (tests).
void reset_update_for_tests();

}  // namespace tamlix::account
