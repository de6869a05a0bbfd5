/*
 * Builds the submissions board from the intake's two lists and the saved file, and runs the check
 * that announces what changed. submissions_board fetches both lists, then under submissions_lock()
 * reads the saved board, merges, sorts, compares and writes. check_submission_status wraps it in a
 * lock of its own and passes the changes to a StatusVoice; commands and the watch thread both come
 * through there. A 401 from either list clears the saved token, so later calls stop at
 * intake_session until a new sign-in.
 */
#include "submission/board.hpp"
#include "submission/prepare.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/records_apps.hpp"
#include "core/threads.hpp"
#include "submission/account.hpp"
#include "submission/developer.hpp"
#include "submission/intake.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {


// Translates the intake's upload states into the board's words: "queued" becomes "in-review",
// while "uploaded" and "reviewing" both become "checking". A missing or unfamiliar state gives
// "unknown".
std::string upload_state(const core::json::Json& state) {
  if (!state.is_string()) return "unknown";
  const std::string s = state.get<std::string>();
  if (s == "queued") return "in-review";
  if (s == "aborted") return "withdrawn";
  if (s == "uploaded" || s == "reviewing") return "checking";
  if (s == "failed" || s == "expired" || s == "uploading" || s == "checks-failed") return s;
  return "unknown";
}


// The first saved entry whose id is the entry's upload or its own id.
const core::json::Json* saved_for(const std::vector<core::json::Json>& saved, const core::json::Json& entry, bool store_object) {
  for (const core::json::Json& l : saved) {
    const core::json::Json id = member(l, "id");
    // Null ids are skipped first: an entry without an `upload` also yields null there, and the two
    // nulls would match.
    if (id.is_null() || (id != member(entry, "upload") && id != member(entry, "id"))) continue;
    // With store_object set, the search goes on past a matching entry that has no store object to
    // a later one that has.
    if (store_object && !member(l, "store").is_object()) continue;
    return &l;
  }
  return nullptr;
}

}  // namespace

fs::path submissions_path(const fs::path& data_dir) { return data_dir / "apps" / "submissions.json"; }

// One mutex for the whole process, and not a recursive one: saved_board and write_submissions
// leave locking to their callers, since submissions_board calls both while holding it.
std::mutex& submissions_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<core::json::Json> saved_board(const fs::path& data_dir) {
  // A file that can't be read gives an empty board, not an error.
  auto value = core::read_json_file(submissions_path(data_dir));
  std::vector<core::json::Json> out;
  if (!value) return out;
  // Saved as {at, submissions}; a bare list from before is still read.
  const core::json::Json list = value->is_array() ? *value : member(*value, "submissions");
  if (!list.is_array()) return out;
  for (const core::json::Json& item : list)
    if (item.is_object()) out.push_back(item);
  return out;
}

void write_submissions(const fs::path& data_dir, const std::vector<core::json::Json>& entries) {
  core::json::Json file = core::json::Json::object();
  file["at"] = static_cast<std::int64_t>(std::time(nullptr));
  file["submissions"] = core::json::Json(entries);
  (void)core::write_private_file_atomic(submissions_path(data_dir), core::json::dump_compact(file));
}

void forget_sign_in(const fs::path& data_dir) {
  core::json::Json record = read_developer(data_dir);
  if (!record.is_object()) return;
  // A null token is what intake_session treats as signed out; the set intake address stays for the
  // next sign-in.
  record["token"] = nullptr;
  record["expires"] = nullptr;
  (void)write_developer(data_dir, record);
}

std::optional<std::string> own_intake(const core::json::Json& developer) {
  const core::json::Json intake = member(developer, "intake");
  if (intake.is_string() && !intake.get_ref<const std::string&>().empty()) return intake.get<std::string>();
  return std::nullopt;
}

Result<IntakeSession> intake_session(const fs::path& data_dir) {
  const core::json::Json record = read_developer(data_dir);
  const Route route = intake_store();
  auto address = intake_address_for(data_dir, route, record);
  // The address is settled before the token, so a missing intake is reported even to someone who
  // isn't signed in.
  if (!address) return fail(check_only_line(route));
  const core::json::Json token = member(record, "token");
  if (!token.is_string() || token.get_ref<const std::string&>().empty())
    return fail("sign in to the App Store as a developer first");
  return IntakeSession{*address, token.get<std::string>()};
}

// `saved` may be null for an upload not seen before; the lookups in it then find nothing and the
// upload's own fields or the placeholders are used.
core::json::Json upload_entry(const core::json::Json& u, const core::json::Json* saved) {
  const core::json::Json l = saved ? *saved : core::json::Json();
  core::json::Json e = core::json::Json::object();
  e["id"] = member(u, "id");
  e["upload"] = core::json::Json{{"id", member(u, "id")}, {"state", member(u, "state")}, {"bytes", member(u, "bytes")},
                     {"sha256", member(u, "sha256")}};
  e["state"] = upload_state(member(u, "state"));
  // The saved app wins over the one the upload names, and a plain name stands in when neither has
  // one.
  if (member(l, "app").is_object()) e["app"] = l["app"];
  else if (member(u, "app").is_object()) e["app"] = u["app"];
  else e["app"] = core::json::Json{{"name", "An upload"}};
  e["package"] = member(l, "package").is_object()
                     ? l["package"]
                     : core::json::Json{{"bytes", member(u, "bytes")}, {"sha256", member(u, "sha256")}};
  e["listing"] = member(u, "listing");
  // Falls back from completion to creation to an empty text, so the field is a string in each
  // case.
  if (member(u, "completed").is_string()) e["submittedAt"] = u["completed"];
  else if (member(u, "created").is_string()) e["submittedAt"] = u["created"];
  else e["submittedAt"] = "";
  e["updatedAt"] = member(u, "updated");
  e["warnings"] = member(u, "warnings").is_array() ? u["warnings"] : core::json::Json::array();
  if (member(u, "submission").is_string()) e["submission"] = u["submission"];
  const core::json::Json store = member(u, "store");
  // A saved store object wins. Otherwise a store text that is a valid app id becomes {"id": text},
  // and "app-store" leaves the field out.
  if (member(l, "store").is_object()) e["store"] = l["store"];
  else if (store.is_string() && store != "app-store" && core::is_valid_app_id(store.get<std::string>()))
    e["store"] = core::json::Json{{"id", store}};
  std::vector<std::string> problems;
  if (member(u, "problems").is_array())
    for (const core::json::Json& p : u["problems"])
      if (p.is_string()) problems.push_back(p.get<std::string>());
  // Both forms are kept: problems "no icon" and "no name" also give the message "no icon; no
  // name". Without problems neither field is set.
  if (!problems.empty()) {
    e["problems"] = core::json::Json(problems);
    e["message"] = fmt::format("{}", fmt::join(problems, "; "));
  }
  return e;
}

Result<Board> submissions_board(const fs::path& data_dir) {
  const IntakeSession session = TAMLIX_TRY(intake_session(data_dir));
  // Both requests finish before submissions_lock() is taken, so a slow network doesn't hold up
  // other writers of the file.
  const IntakeAnswer subs = TAMLIX_TRY(intake_curl(session.address, "GET", "submissions", session.token, {}));
  const IntakeAnswer ups = TAMLIX_TRY(intake_curl(session.address, "GET", "uploads", session.token, {}));
  if (subs.status == 401 || ups.status == 401) {
    forget_sign_in(data_dir);
    return fail(kSignedOut);
  }
  // One good list is enough to go on; when neither came, the submissions answer supplies the
  // sentence.
  if (subs.status != 200 && ups.status != 200) return fail(intake_error_text(subs.status, subs.body));

  std::lock_guard hold(submissions_lock());
  const std::vector<core::json::Json> saved = saved_board(data_dir);
  std::vector<core::json::Json> board;
  if (subs.status == 200 && member(subs.body, "submissions").is_array())
    for (const core::json::Json& s : subs.body["submissions"])
      if (s.is_object()) board.push_back(s);
  if (ups.status == 200 && member(ups.body, "uploads").is_array()) {
    for (const core::json::Json& u : ups.body["uploads"]) {
      if (!u.is_object() || member(u, "state") == "uploading") continue;
      const core::json::Json became = member(u, "submission");
      // An upload that became a submission is shown once, as the submission. The link may be
      // recorded on either side, so both directions are compared.
      const bool shown = std::any_of(board.begin(), board.end(), [&](const core::json::Json& s) {
        return member(s, "upload") == member(u, "id") || (became.is_string() && member(s, "id") == became);
      });
      if (shown) continue;
      const core::json::Json* known = nullptr;
      for (const core::json::Json& l : saved)
        if (member(l, "id") == member(u, "id")) {
          known = &l;
          break;
        }
      board.push_back(upload_entry(u, known));
    }
  }
  // Brings `store` to one shape: an object for another store, absent for "app-store". What the
  // answer lacks is taken from the saved entry.
  for (core::json::Json& s : board) {
    if (!saved.empty() && !member(s, "app").is_object())
      if (const core::json::Json* l = saved_for(saved, s, false)) s["app"] = member(*l, "app");
    const core::json::Json store = member(s, "store");
    if (store.is_object()) continue;
    if (store == "app-store") s.erase("store");
    else if (store.is_string() && core::is_valid_app_id(store.get<std::string>())) s["store"] = core::json::Json{{"id", store}};
    else if (const core::json::Json* l = saved_for(saved, s, true)) s["store"] = (*l)["store"];
  }
  sort_submissions(board);
  // The comparison needs the board as it was before the write below. Once written, the new states
  // are what the next check compares with.
  Board out{board, status_changes(saved, board)};
  write_submissions(data_dir, board);
  return out;
}

namespace {
std::mutex& voice_lock() {
  static std::mutex lock;
  return lock;
}
StatusVoice& command_voice() {
  static StatusVoice voice;
  return voice;
}
}  // namespace

void use_status_voice(StatusVoice voice) {
  std::lock_guard hold(voice_lock());
  command_voice() = std::move(voice);
}

StatusVoice status_voice() {
  std::lock_guard hold(voice_lock());
  // A copy leaves the lock with the caller, so speaking doesn't block use_status_voice. Blanks are
  // filled because calling an empty std::function throws.
  StatusVoice voice = command_voice();
  if (!voice.say) voice.say = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  if (!voice.changed) voice.changed = [] {};
  return voice;
}

// Both functions of `voice` must be set, as status_voice() makes sure; `changed` is called after
// each successful check, even when no state moved.
Result<std::vector<core::json::Json>> check_submission_status(const fs::path& data_dir, const StatusVoice& voice) {
  static std::mutex one_check;
  // Separate from submissions_lock(), which submissions_board takes itself, and held until the
  // changes are announced.
  std::lock_guard hold(one_check);
  Board board = TAMLIX_TRY(submissions_board(data_dir));
  // A line that can't be written goes to the debug log and doesn't fail the check.
  announce_changes(board.changes, voice.say, [](const std::string& why) {
    core::debug_line(fmt::format("submit: could not write her line: {}", why));
  });
  voice.changed();
  // The explicit move is needed: a member of a local isn't moved by a plain return, and the
  // entries would be copied.
  return std::move(board.entries);
}

}  // namespace tamlix::submission

namespace tamlix::submission {

bool watch_submissions_pass(const fs::path& data_dir, const StatusVoice& voice, std::int64_t now_ms) {
  // Renewal comes first so that the session read below sees a new token. A failed renewal is
  // logged and the pass goes on with whatever is saved.
  if (auto renewed = renew_sign_in(data_dir); !renewed)
    core::debug_line(fmt::format("submit: renewing the sign-in: {}", renewed.error()));
  else if (*renewed)
    voice.changed();
  if (!intake_session(data_dir)) return false;
  if (!any_submission_open(saved_board(data_dir), now_ms)) return false;
  if (auto checked = check_submission_status(data_dir, voice); !checked)
    core::debug_line(fmt::format("submit: status check: {}", checked.error()));
  // Also true when the check failed: the answer says that one was tried.
  return true;
}

void watch_submissions(const fs::path& data_dir, const StatusVoice& voice) {
  // Laid out once at every start, so Node runs the packer this copy carries.
  if (auto laid = write_packer(data_dir); !laid) core::debug_line(fmt::format("submit: laying out the packer: {}", laid.error()));
  // A false answer means the run is ending, which leaves the loop and ends the thread.
  while (core::sleep_unless_quitting(std::chrono::minutes(5))) {
    // Milliseconds, as now_ms expects, unlike the seconds written under `at` in the board file.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    watch_submissions_pass(data_dir, voice, now);
  }
}

}  // namespace tamlix::submission
