/*
 * Answers the calls an app's page makes to the program. handle_app_bridge_call looks up the app
 * and its manifest, then picks a handler by the op's name; a handler returns JSON or an error
 * sentence. Questions to the owner, notifications and help pages go through the functions of
 * BridgeHost, several of which may be empty. Storage and grants are JSON files in the app's data
 * folder, changed by reading, altering and rewriting the whole file under apps_lock. ask_grant
 * keeps the owner's answer for a permission, so later calls find it there instead of asking again.
 */
#include "app_runtime/bridge.hpp"
#include "app_runtime/scores.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <cmath>
#include <mutex>

#include "app_runtime/calendar_bridge.hpp"
#include "app_runtime/scheme.hpp"
#include "apps/app_list.hpp"
#include "calendar/photos.hpp"
#include "core/data_dir.hpp"
#include "apps/routines.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "mail/mail_account.hpp"
#include "packages/app_badge.hpp"
#include "popup_voice/takes.hpp"

namespace tamlix::app_runtime {
namespace {

namespace fs = std::filesystem;

// 10 x 1024 x 1024 bytes, measured on the dumped text of the whole store, keys and punctuation
// included.
constexpr std::size_t kMaxStorage = 10'485'760;
// Compared with std::string::size, so it counts bytes: a key of 200 three-byte characters is 600
// long and refused.
constexpr std::size_t kMaxKey = 512;

// Apart from apps_lock, so setting a badge doesn't wait for another app's storage. It holds the
// comparison with the old count and the write together.
std::mutex& badge_lock() {
  static std::mutex lock;
  return lock;
}

// Whatever can't be read as a JSON object comes back as an empty one, so callers look up and add
// keys without a check of their own. A change made on top of it then replaces the file whole.
core::json::Json read_object(const fs::path& file) {
  auto value = core::read_json_file(file);
  return value && value->is_object() ? std::move(*value) : core::json::Json::object();
}

// The app's own file, written whole under its lock, its folder made first.
Result<void> write_locked_json(const fs::path& file, const core::json::Json& value) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return fail(fmt::format("could not create {}: {}", core::path_text(file.parent_path()), core::os_error_text(ec.value())));
  // Held until the function returns, past the write. It doesn't cover the caller's earlier read:
  // callers that read, change and write hold apps_lock across all three.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  return core::write_json_file(file, value);
}

std::string arg_text(const core::json::Json& request, const char* key) { return apps::text_at(request, {key}); }

// The first `n` characters (not bytes) of UTF-8 text.
std::string first_chars(const std::string& text, long n) {
  if (g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())) <= n) return text;
  // The pointer lands on the start of a character, so the cut never splits one: with n = 2, three
  // two-byte characters keep 4 of their 6 bytes. GLib expects valid UTF-8 here.
  const char* end = g_utf8_offset_to_pointer(text.c_str(), n);
  return std::string(text.c_str(), end);
}

// A missing or null count means 0, which is how badge.clear calls it; true is 1, and a fraction is
// rounded down, so 2.7 gives 2.
Result<core::json::Json> badge_set(const fs::path& data_dir, std::string_view id, const core::json::Json* count) {
  std::uint64_t n = 0;
  if (!count || count->is_null()) n = 0;
  else if (count->is_boolean()) n = count->get<bool>() ? 1 : 0;
  else if (count->is_number()) {
    const double d = count->get<double>();
    // The negated comparison refuses NaN along with negative numbers; -0.5 is an error, not 0.
    if (!(d >= 0)) return fail("the badge is a number of 0 or more");
    // The cap is tested on the double, since converting one too large for 64 bits is undefined
    // behaviour. Only values below kMaxBadge reach the cast.
    n = d >= static_cast<double>(packages::kMaxBadge) ? packages::kMaxBadge : static_cast<std::uint64_t>(std::floor(d));
  } else {
    return fail("the badge is a number of 0 or more");
  }
  bool changed = false;
  {
    std::lock_guard hold(badge_lock());
    const fs::path file = packages::badge_path(data_dir, id);
    // A repeated count is neither written nor announced again. A missing file is written even for
    // 0, so the first clear leaves a file behind.
    if (packages::app_badge_count(data_dir, id) != n || !core::exists_no_follow(file)) {
      std::error_code ec;
      fs::create_directories(file.parent_path(), ec);
      if (ec)
        return fail(fmt::format("could not create {}: {}", core::path_text(file.parent_path()),
                                core::os_error_text(ec.value())));
      const core::json::Json body = {{"count", n}, {"at", core::unix_now_secs()}};
      auto lock = core::with_file_lock(file);
      if (!lock) return fail(fmt::format("could not keep the badge: {}", lock.error()));
      auto written = core::write_file_atomic(file, body.dump());
      if (!written) return fail(fmt::format("could not keep the badge: {}", written.error()));
      changed = true;
    }
  }
  // Done after badge_lock is released, so whatever the announcement sets off may take that lock
  // itself.
  if (changed) {
    core::debug_linef("badge: {} {}", id, n);
    packages::emit_app_badge(id, n);
  }
  // Told for an unchanged count too: a background page that sets the same number again has done
  // its work, and its check should end now instead of running out its time.
  background_badge_set(id);
  return core::json::Json(n);
}

Result<core::json::Json> notify(const fs::path& data_dir, const apps::Installed& app, const core::json::Json& manifest, const core::json::Json& request,
                    const BridgeHost& host) {
  const bool yes = TAMLIX_TRY(
      ask_grant(data_dir, app, manifest, "notifications", fmt::format("Let {} send you notifications?", app.name), host));
  // A no, or a question that couldn't be put, is the answer false and not an error. A permission
  // the app doesn't list has already returned as an error.
  if (!yes) return core::json::Json(false);
  std::string title = arg_text(request, "title");
  if (title.empty()) title = app.name;
  if (host.post_notification) host.post_notification(first_chars(title, 80), first_chars(arg_text(request, "body"), 240));
  return core::json::Json(true);
}

Result<core::json::Json> docs_open(const apps::Installed& app, const core::json::Json& request, const BridgeHost& host) {
  std::vector<std::string> pages;
  for (const core::json::Json& d : app.docs)
    if (const core::json::Json* p = apps::json_at(d, {"path"}); p && p->is_string()) pages.push_back(p->get<std::string>());
  const core::json::Json* path = apps::json_at(request, {"path"});
  std::string page;
  // Text must match a listed help page exactly. A path of any other kind counts as none given, so
  // {"path": 7} opens the first page.
  if (path && path->is_string()) {
    if (std::find(pages.begin(), pages.end(), path->get<std::string>()) == pages.end())
      return fail("that page isn't one of this app's help pages");
    page = path->get<std::string>();
  } else {
    if (pages.empty()) return fail("this app has no help pages");
    page = pages.front();
  }
  if (host.open_help_page) host.open_help_page(page);
  return core::json::Json(true);
}

// An app's voice calls drive the application's one take, the same one her
// composer and the popup start and stop, once the owner let the app hear him.
Result<core::json::Json> voice_call(const fs::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                        std::string_view op, const BridgeHost& host) {
  // Needed for each voice call, even the status. Beyond it, start asks the owner, stop and cancel
  // need a yes already on file, and status needs neither.
  if (std::find(app.permissions.begin(), app.permissions.end(), "microphone") == app.permissions.end())
    return fail("the manifest doesn't ask for microphone");
  if (op == "voice.status") {
    const core::json::Json now = popup_voice::voice_status_now();
    // Only these four fields are passed on; anything else in the program's voice status stays out
    // of the page.
    return core::json::Json{{"available", now["available"]}, {"listening", now["listening"]},
                            {"firstRun", now["firstRun"]}, {"reason", now["reason"]}};
  }
  if (op == "voice.start") {
    const bool yes = TAMLIX_TRY(ask_grant(data_dir, app, manifest, "microphone",
                                          fmt::format("Let {} hear you when you press its microphone button?", app.name),
                                          host));
    if (!yes) return fail("you said no to the microphone for this app (uninstall and install it again to be asked again)");
    return popup_voice::start_take(data_dir);
  }
  // Tested before the grant, so an unknown name is reported as such whatever the owner has
  // answered.
  if (op != "voice.stop" && op != "voice.cancel") return fail(fmt::format("unknown call {}", op));
  // Looks at the kept answer without asking. The take is shared with the rest of the program, so
  // an app without a yes must not be able to end one or get its words.
  if (!grant_given(data_dir, app.id, "microphone")) return fail("this app hasn't been allowed the microphone");
  if (op == "voice.stop") return popup_voice::heard_json(TAMLIX_TRY(popup_voice::stop_take()));
  popup_voice::cancel_take();
  return core::json::Json();
}

// The owner's pictures folder stands in for a photo library; the permission
// is still the first answer.
Result<core::json::Json> photos_call(const fs::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                         std::string_view op, const core::json::Json& request, const BridgeHost& host) {
  // Comes before the op is looked at, so even photos.access can bring up the question the first
  // time.
  const bool yes = TAMLIX_TRY(ask_grant(data_dir, app, manifest, "photos",
                                        fmt::format("Let {} see your photos and where they were taken?", app.name), host));
  if (!yes) return fail("you said no to photos for this app (uninstall and install it again to be asked again)");
  const fs::path home = core::home_dir();
  if (op == "photos.access" || op == "photos.connect") {
    const calendar::PhotosAccess access = calendar::photos_access_state(home);
    return core::json::Json{{"state", access.state}, {"why", access.note}};
  }
  if (op == "photos.day") {
    const calendar::DayPhotos day = TAMLIX_TRY(calendar::photos_of_day(home, arg_text(request, "date")));
    return calendar::day_photos_json(day);
  }
  if (op == "photos.thumb") {
    std::uint32_t size = 320;
    // Only a whole number of 0 or more replaces the 320. The cap is applied in 64 bits, before the
    // narrowing, so a huge size can't wrap round to a small one: 5000 gives 1024, and -1 leaves
    // 320.
    if (const core::json::Json* s = apps::json_at(request, {"size"}); s && s->is_number_integer() && s->get<std::int64_t>() >= 0)
      size = static_cast<std::uint32_t>(std::min<std::int64_t>(s->get<std::int64_t>(), 1024));
    return core::json::Json(TAMLIX_TRY(calendar::photo_data_url(home, arg_text(request, "id"), size)));
  }
  if (op == "photos.write") {
    std::uint32_t words = 180;
    // The same rule as for the thumb size: 1000 becomes 600, a negative number leaves 180, and 0
    // is passed on as 0.
    if (const core::json::Json* w = apps::json_at(request, {"words"}); w && w->is_number_integer() && w->get<std::int64_t>() >= 0)
      words = static_cast<std::uint32_t>(std::min<std::int64_t>(w->get<std::int64_t>(), 600));
    if (!host.write_day_story) return fail("Dovrin can't write days in this window");
    return host.write_day_story(arg_text(request, "date"), arg_text(request, "mode") == "prompts", arg_text(request, "notes"),
                                words);
  }
  return fail(fmt::format("unknown call {}", op));
}

// One shape for routines.get and a successful routines.set, so a page can read both answers alike.
core::json::Json kept_value(std::string_view routine, const timers::Kept& kept) {
  return core::json::Json{{"id", routine}, {"at", kept.at}, {"days", kept.days}};
}

// The routines the app's manifest offers, with the times the owner gave them.
Result<core::json::Json> routines_call(const fs::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                           std::string_view op, const core::json::Json& request, const BridgeHost& host) {
  const std::string routine = arg_text(request, "id");
  if (op == "routines.list") return timers::app_routine_entries(data_dir, app.id, manifest);
  if (op == "routines.get") {
    auto kept = timers::kept_routine_time(data_dir, app.id, routine);
    // Null tells the page that no time is kept for this routine.
    return kept ? kept_value(routine, *kept) : core::json::Json();
  }
  if (op == "routines.clear") {
    TAMLIX_TRY(timers::clear_app_routine_time(data_dir, app.id, routine));
    return core::json::Json();
  }
  std::optional<std::string> days;
  if (const core::json::Json* d = apps::json_at(request, {"days"}); d && d->is_string()) days = d->get<std::string>();
  // Checked against the manifest before the owner sees anything. What he is shown and what is
  // stored both come from checked.kept, not from the request's own text.
  const auto checked = TAMLIX_TRY(timers::check_routine_time(manifest, routine, arg_text(request, "at"), days));
  // Asked every time: a routine acts in the owner's day, not only in the app.
  const std::string_view where = checked.routine.does == "card" ? "in Dovrin's chat"
                                                                : "opened for you, with a line in Dovrin's chat";
  // In a background check, or with no way to ask, this is false without a question. The page then
  // gets null, just as when the owner declines, and nothing is stored.
  const bool yes = !host.background && host.ask_owner &&
                   host.ask_owner(fmt::format("{} would like to bring you {} {}", app.name, checked.routine.title,
                                              timers::routine_schedule_text(checked.kept)),
                                  fmt::format("{}. You can change or stop it any time on the Apps page.", where),
                                  "Turn on");
  if (!yes) return core::json::Json();
  TAMLIX_TRY(timers::keep_app_routine_time(data_dir, app.id, routine, checked.kept));
  return kept_value(routine, checked.kept);
}

// Mail through the owner's Fastmail account, for the Tamlix Internal apps.
// A background check never asks the owner anything.
Result<core::json::Json> mail_call(const fs::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                                   const core::json::Json& request, const BridgeHost& host) {
  // Whether the app may send is worked out here from the install and its manifest and travels
  // beside the request, so nothing the page writes into the request changes it.
  const mail::AppMailCaller caller{app.id, app.name, apps::may_send_mail(data_dir, app, manifest)};
  // Stays empty when there is nobody to ask, and is handed on that way.
  mail::AskOwner ask;
  if (!host.background && host.ask_owner) ask = host.ask_owner;
  return mail::connect_fastmail(data_dir, caller, request, ask);
}

}  // namespace

// apps_lock is held from the read to the write, so two changes can't overwrite each other. The
// callback runs inside it and must not call back into the storage functions: an inner change would
// at best be lost under the outer store. An error from the callback leaves the file as it was.
Result<void> change_app_storage(const fs::path& data_dir, std::string_view id,
                                const std::function<Result<void>(core::json::Json& store)>& change) {
  std::lock_guard hold(apps::apps_lock());
  const fs::path file = apps::app_data_path(data_dir, id) / "storage.json";
  core::json::Json store = read_object(file);
  TAMLIX_TRY(change(store));
  // Tested on the changed store before the write, so a change that is refused for size leaves the
  // old file in place.
  if (store.dump().size() > kMaxStorage) return fail("this app's storage is full (10 MB)");
  return write_locked_json(file, store);
}

Result<core::json::Json> app_storage_op(const fs::path& data_dir, std::string_view id, std::string_view op, const core::json::Json& request) {
  const std::string key = arg_text(request, "key");
  if (op == "storage.get" || op == "storage.keys") {
    std::lock_guard hold(apps::apps_lock());
    const core::json::Json store = read_object(apps::app_data_path(data_dir, id) / "storage.json");
    // A key never set and a key set to null give the same answer; storage.keys tells them apart.
    if (op == "storage.get") return store.contains(key) ? store[key] : core::json::Json();
    core::json::Json keys = core::json::Json::array();
    for (const auto& [k, v] : store.items()) keys.push_back(k);
    return keys;
  }
  if (op != "storage.set" && op != "storage.remove") return fail("unknown storage call");
  if (key.empty() || key.size() > kMaxKey) return fail("a storage key is 1-512 characters");
  TAMLIX_TRY(change_app_storage(data_dir, id, [&](core::json::Json& store) -> Result<void> {
    if (op == "storage.set") {
      const core::json::Json* value = apps::json_at(request, {"value"});
      // A set without a value stores null, so the key still appears in storage.keys, unlike a
      // removed one.
      store[key] = value ? *value : core::json::Json();
    } else {
      // Removing a key that isn't there is no error; the store is written back as it was.
      store.erase(key);
    }
    return {};
  }));
  return core::json::Json();
}

// Only reads: it takes the same path as a page's storage.get, lock included, and gives null for a
// key that isn't set.
core::json::Json app_storage_call(const fs::path& data_dir, std::string_view id, std::string_view key) {
  auto value = app_storage_op(data_dir, id, "storage.get", core::json::Json{{"key", std::string(key)}});
  return value ? std::move(*value) : core::json::Json();
}

// Answers from the file when it can, else asks and keeps what the owner said. An error means the
// app doesn't list the permission or the answer couldn't be kept, so a yes never counts without
// being on file.
Result<bool> ask_grant(const fs::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                       std::string_view kind, const std::string& question, const BridgeHost& host) {
  if (std::find(app.permissions.begin(), app.permissions.end(), kind) == app.permissions.end())
    return fail(fmt::format("the manifest doesn't ask for {}", kind));
  const fs::path file = apps::app_data_path(data_dir, app.id) / "grants.json";
  const std::string k(kind);
  // A kept no settles it as firmly as a kept yes; a value that isn't a boolean counts as
  // unanswered. The false returned just below for want of anyone to ask is not written, so the
  // question stays open.
  if (core::json::Json grants = read_object(file); grants.contains(k) && grants[k].is_boolean()) return grants[k].get<bool>();
  // Only the owner's own answers are kept: a background page never asks him.
  if (host.background || !host.ask_owner) return false;
  // The app's own words from the first manifest entry of this kind; empty when it gives none.
  std::string reason;
  if (const core::json::Json* list = apps::json_at(manifest, {"permissions"}); list && list->is_array())
    for (const core::json::Json& p : *list)
      if (apps::text_at(p, {"kind"}) == kind) {
        reason = apps::text_at(p, {"reason"});
        break;
      }
  // Asked before apps_lock is taken: the owner may take his time, and holding the lock would block
  // the storage calls of other apps meanwhile.
  const bool yes = host.ask_owner(question, reason, "Allow");
  std::lock_guard hold(apps::apps_lock());
  // Read afresh under the lock, since another answer may have been written while the question was
  // open and must not be dropped.
  core::json::Json grants = read_object(file);
  grants[k] = yes;
  TAMLIX_TRY(write_locked_json(file, grants));
  return yes;
}

// Missing, refused and malformed answers all read as false, and nobody is asked; ask_grant is the
// one that tells an open question from a no.
bool grant_given(const fs::path& data_dir, std::string_view id, std::string_view kind) {
  core::json::Json grants = read_object(apps::app_data_path(data_dir, id) / "grants.json");
  const std::string k(kind);
  return grants.contains(k) && grants[k].is_boolean() && grants[k].get<bool>();
}

// Drops a yes or a no alike, so the next ask_grant puts the question again. With nothing kept, no
// file is written.
Result<void> forget_grant(const fs::path& data_dir, std::string_view id, std::string_view kind) {
  std::lock_guard hold(apps::apps_lock());
  const fs::path file = apps::app_data_path(data_dir, id) / "grants.json";
  core::json::Json grants = read_object(file);
  if (!grants.contains(std::string(kind))) return {};
  grants.erase(std::string(kind));
  return write_locked_json(file, grants);
}

// The app is looked up for each call, so a page still open after its app was uninstalled gets an
// error here.
Result<core::json::Json> handle_app_bridge_call(const fs::path& data_dir, std::string_view id, const core::json::Json& request,
                                    const BridgeHost& host) {
  auto app = apps::find_installed_app(data_dir, id);
  if (!app) return fail("this app isn't installed");
  const core::json::Json manifest = apps::read_app_manifest(data_dir, *app);
  const std::string op = arg_text(request, "op");
  // Storage and badge calls need no permission. The families chosen by prefix get the op's name or
  // the whole request passed on, and those handled here name an unknown op themselves.
  if (op.starts_with("storage.")) return app_storage_op(data_dir, id, op, request);
  if (op == "badge.get") return core::json::Json(packages::app_badge_count(data_dir, id));
  if (op == "badge.set") return badge_set(data_dir, id, apps::json_at(request, {"count"}));
  if (op == "badge.clear") return badge_set(data_dir, id, nullptr);
  if (op == "notify") return notify(data_dir, *app, manifest, request, host);
  if (op == "docs.open") return docs_open(*app, request, host);
  if (op.starts_with("scores.")) return scores_call(data_dir, id, op, request);
  // Spelt out one by one because routines_call takes whatever isn't list, get or clear to be a
  // set; a prefix test would let an unknown routines call through as one.
  if (op == "routines.list" || op == "routines.get" || op == "routines.set" || op == "routines.clear")
    return routines_call(data_dir, *app, manifest, op, request, host);
  if (op.starts_with("calendar.")) return bridge_calendar(data_dir, *app, manifest, op, request, host);
  if (op.starts_with("caldav.")) return bridge_caldav(data_dir, *app, manifest, op, request, host);
  if (op.starts_with("photos.")) return photos_call(data_dir, *app, manifest, op, request, host);
  if (op.starts_with("voice.")) return voice_call(data_dir, *app, manifest, op, host);
  if (op.starts_with("mail.")) return mail_call(data_dir, *app, manifest, request, host);
  if (op.starts_with("purchases.")) return purchases_call(data_dir, *app, manifest, op, request, host.purchases, host.ask_owner);
  return fail(fmt::format("unknown call {}", op));
}

}  // namespace tamlix::app_runtime
