/*
 * Holds the update state the whole process shares and builds what the other update steps work
 * with. A host value carries the surroundings (paths, feed address, keys, callbacks), so those
 * steps take them as an argument. The state sits behind one lock; a snapshot refreshes the fields
 * that depend on the host, copies the state out, and events are sent from that copy after the lock
 * is released. The rest are helpers that read versions, addresses and report ids without touching
 * the shared state.
 */
#include "account/bug_report.hpp"
#include "account/update_state.hpp"

#include <glib.h>

#include <charconv>
#include <unistd.h>

#include <fmt/format.h>

#include "account/update_place.hpp"
#include "core/app_log.hpp"
#include "build_info.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/fetch.hpp"
#include "core/window_port.hpp"
#include "core/text.hpp"
#include "platform/notify.hpp"
#include "update_build.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;

namespace {

// The executable carries this literal as it is: a downloaded update must
// carry the same one to be taken for this build's channel.
constexpr char kChannelMarker[] = "tamlix-update-channel=stable;";

// Absent text becomes JSON null, so the key is still there and differs from an empty text.
core::json::Json text_or_null(const std::optional<std::string>& text) { return text ? core::json::Json(*text) : core::json::Json(); }

}  // namespace

core::json::Json release_json(const Release& r) {
  core::json::Json o = core::json::Json::object();
  o["version"] = r.version;
  o["notes"] = r.notes;
  o["published"] = r.published;
  o["url"] = r.url;
  o["bytes"] = r.bytes;
  o["sha256"] = r.sha256;
  o["kind"] = r.kind;
  o["reports"] = r.reports;
  return o;
}

core::json::Json update_state_json(const UpdateState& s) {
  core::json::Json o = core::json::Json::object();
  o["current"] = s.current;
  o["phase"] = s.phase;
  o["available"] = s.available ? release_json(*s.available) : core::json::Json();
  o["checked_at"] = s.checked_at ? core::json::Json(*s.checked_at) : core::json::Json();
  o["error"] = text_or_null(s.error);
  o["done_bytes"] = s.done_bytes;
  o["can_install"] = s.can_install;
  o["why_not"] = text_or_null(s.why_not);
  o["auto_check"] = s.auto_check;
  o["feed_host"] = s.feed_host;
  o["channel"] = s.channel;
  o["yours"] = s.yours;
  return o;
}

// The static is built on first use, which C++ makes safe between threads; its contents still need
// `lock` held.
UpdateShared& update_shared() {
  static UpdateShared shared;
  return shared;
}

void reset_update_for_tests() {
  UpdateShared& s = update_shared();
  std::lock_guard hold(s.lock);
  s.state = UpdateState{};
  s.staged.reset();
}

// Cut out of the marker itself, so the channel this build names and the one its executable carries
// can't drift apart: here it gives stable.
std::string build_channel() {
  std::string_view channel = kChannelMarker;
  while (channel.starts_with("tamlix-update-channel=")) channel.remove_prefix(22);
  while (channel.ends_with(';')) channel.remove_suffix(1);
  return std::string(channel);
}

// The words must fit after "the update isn't", as the tree check uses them. enterprise-x counts as
// the company build, while beta falls through to "the beta channel".
std::string update_channel_name(std::string_view channel) {
  if (channel.empty()) return "no channel";
  if (channel == "stable") return "the individual build";
  if (channel == "internal") return "the internal (employee) build";
  if (channel == "enterprise" || channel.starts_with("enterprise-")) return "the company build";
  return fmt::format("the {} channel", channel);
}

std::optional<Version> parse_version(std::string_view text) {
  std::string_view t = core::trim_text(text);
  // Drops a pre-release or build suffix: 1.4.0-rc.2 is read as 1.4.0. Without a suffix
  // find_first_of gives npos and the text stays whole.
  t = t.substr(0, t.find_first_of("-+"));
  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto dot = t.find('.');
    const std::string_view part = i < 2 ? t.substr(0, dot) : t;
    if ((i < 2 && dot == std::string_view::npos) || part.empty()) return std::nullopt;
    // from_chars stops at the first character it can't use and would take 4x as 4, so each part
    // must be digits throughout. What is left for it to refuse is a number too large for 64 bits.
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    if (std::from_chars(part.data(), part.data() + part.size(), parts[i]).ec != std::errc()) return std::nullopt;
    if (i < 2) t.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

bool version_newer(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate), b = parse_version(current);
  return a && b && *a > *b;
}

bool update_url_ok(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  // The getters return text owned by `uri`, so both are copied before the unref; a null becomes an
  // empty string, and an empty host is refused.
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  // Plain http only on this computer: a feed on the home network could be
  // anyone's on that network, and a plain one there anyone's to change.
  return scheme == "http" && core::is_local_host(host);
}

// An override that isn't UTF-8 or fails the address rule is passed over without a message, and the
// built-in address for this channel is used.
std::string update_feed_url() {
  if (const char* test = std::getenv("TAMLIX_UPDATE_URL"); test && g_utf8_validate(test, -1, nullptr) && update_url_ok(test))
    return test;
  return fmt::format("{}{}/latest.json", build::kUpdateBase, build_channel());
}

// The file's presence is the switch and its contents are never read. symlink_status makes even a
// dangling link count as present.
bool auto_check_on(const fs::path& data_dir) {
  std::error_code ec;
  return !fs::exists(fs::symlink_status(data_dir / "update-check.off", ec));
}

std::vector<std::string> feed_report_ids(const core::json::Json& payload) {
  std::vector<std::string> out;
  auto take = [&out](std::string_view id) {
    if (is_bug_report_id(id) && std::find(out.begin(), out.end(), id) == out.end()) out.emplace_back(id);
  };
  if (!payload.is_object()) return out;
  // A `reports` array settles the matter even when it is empty; the notes are searched only when
  // there is none.
  if (auto it = payload.find("reports"); it != payload.end() && it->is_array()) {
    for (const core::json::Json& id : *it) {
      // The limit counts ids kept, not entries read, so duplicates and malformed entries don't use
      // it up.
      if (out.size() >= 200) break;
      if (id.is_string()) take(id.get_ref<const std::string&>());
    }
    return out;
  }
  const auto notes_it = payload.find("notes");
  const std::string notes = notes_it != payload.end() && notes_it->is_string() ? notes_it->get<std::string>() : "";
  std::string word;
  // The added space closes a last word that ends with the text. "Fixes ab-12" offers Fixes, then
  // ab-12, and `take` keeps only what has the form of a report id.
  for (char c : notes + " ") {
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word += c;
    } else {
      take(word);
      word.clear();
    }
  }
  return out;
}

std::vector<std::string> reports_sent_here(const std::vector<std::string>& ids, const fs::path& data_dir) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    std::error_code ec;
    // The id is checked before it becomes part of a path, whatever the caller passed in.
    if (is_bug_report_id(id) && fs::is_regular_file(data_dir / "bug-reports" / (id + ".json"), ec)) out.push_back(id);
  }
  return out;
}

UpdateHost update_host() {
  UpdateHost host;
  if (auto data = core::app_config_dir()) host.data_dir = *data;
  std::error_code ec;
  // On failure this stays empty, which installed_app_path refuses as its first case.
  host.exe = fs::read_symlink("/proc/self/exe", ec);
  host.version = core::kVersion;
  host.feed_url = update_feed_url();
  const std::string_view pinned = build::kUpdateKey;
  const auto bar = pinned.find('|');
  // The pinned text is split at its first bar. Without a bar, or when the pair is refused, `keys`
  // stays empty.
  if (bar != std::string_view::npos)
    if (auto key = store::check_pinned_key(pinned.substr(0, bar), pinned.substr(bar + 1))) host.keys.push_back(*key);
  host.emit = [](std::string_view event, const core::json::Json& payload) { (void)core::emit(std::string(event), payload); };
  host.notify = [](const std::string& title, const std::string& text) { platform::post_notification("Tamlix", title, text); };
  host.command_dir = core::home_dir() / ".local" / "bin";
  // The run ends the way his Quit does: without the main window it would go on.
  host.quit = [] {
    if (auto ended = core::quit_window_run(); !ended) core::debug_linef("update: the run did not end ({})", ended.error());
  };
  host.waits_for = static_cast<int>(::getpid());
  return host;
}

UpdateState update_state_now(const UpdateHost& host) {
  // Writes and removes a probe folder on disk, so it runs before the lock is taken.
  const auto why_not = install_location_check(installed_app_path(host.exe));
  UpdateShared& s = update_shared();
  std::lock_guard hold(s.lock);
  UpdateState& st = s.state;
  st.current = host.version;
  st.can_install = !why_not;
  st.why_not = why_not;
  // Without a data folder there is no place for the switch-off file, so checking counts as on.
  st.auto_check = host.data_dir ? auto_check_on(*host.data_dir) : true;
  st.feed_host = core::url_host(host.feed_url);
  st.channel = build_channel();
  // Worked out afresh on each call, so it follows both the release on offer and the reports now on
  // disk.
  st.yours = st.available && host.data_dir ? reports_sent_here(st.available->reports, *host.data_dir)
                                           : std::vector<std::string>{};
  return st;
}

UpdateState emit_update_state(const UpdateHost& host) {
  // The lock is already released when the event goes out, so a receiver may ask for the state
  // again.
  UpdateState st = update_state_now(host);
  if (host.emit) host.emit("tamlix://update-state", update_state_json(st));
  return st;
}

// Total comes before done, and both have the same type, so swapped arguments would compile. Only
// `done` is kept in the state; the total travels in the event alone.
void emit_update_progress(const UpdateHost& host, std::uint64_t total, std::uint64_t done) {
  {
    UpdateShared& s = update_shared();
    std::lock_guard hold(s.lock);
    s.state.done_bytes = done;
  }
  core::json::Json payload = core::json::Json::object();
  payload["done"] = done;
  payload["total"] = total;
  if (host.emit) host.emit("tamlix://update-progress", payload);
}

void emit_release_event(const UpdateHost& host, std::string_view event, const Release& release) {
  if (host.emit) host.emit(event, release_json(release));
}

}  // namespace tamlix::account
