#pragma once
// A report for the maker's bug inbox, "tamlix.bug/1": one JSON record with
// the owner's words (secrets scrubbed), this build and this computer. A
// support ticket travels the same way, with its ticket record and files.
// Sending posts it through curl; when the inbox can't be reached a copy is
// saved in Downloads for the owner to mail by hand.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>
#include <functional>

#include "account/scrubber.hpp"
#include "core/fetch.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "guards/permission_gate.hpp"

namespace tamlix::account {

struct ReportFile {
  std::uint64_t n = 0;
  std::string name;
  std::string type;
  std::uint64_t size = 0;
  std::string sha256;
};

// The phone's own details, as its report handler hands them over.
struct PhoneInfo {
  std::string platform;
  std::string app_version;
  std::string os_version;
  std::string model;
  std::optional<std::string> log;
};

struct BugReport {
  std::string id;       // "bug-YYYYMMDDTHHMMSS-" and 12 hex digits
  std::string created;  // UTC stamp
  std::string description;
  std::optional<std::string> contact;
  std::string os_version;
  std::string arch;
  std::string brain;
  std::optional<PhoneInfo> phone;
  std::optional<std::string> logs;  // present whenever the log was asked for, maybe ""
  ScrubCounts scrubbed;
  std::optional<std::string> kind;           // "support" for a ticket
  std::optional<core::json::Json> ticket;    // a ticket's record
  std::optional<std::vector<ReportFile>> files;
};

bool is_bug_report_id(std::string_view text);

// The inbox tells a report from the computer ("mac", its word for every
// desktop copy) from one sent by the phone.
inline constexpr std::string_view kReportFrom = "mac";
inline constexpr std::string_view kReportFromPhone = "phone";

// The sentence for a report the kept list no longer holds.
inline constexpr std::string_view kNotReviewed = "that report isn't the one you reviewed; review it again";

// This build as a report names it: name, version, commit, identifier, channel, build, release.
core::json::Json bug_report_app();

// TAMLIX_BUG_URL when it is https, or http on this computer; else the maker's inbox.
std::string bug_inbox_url();

// The account's email, trimmed, when there is an account record with one.
std::optional<std::string> account_contact(const std::filesystem::path& data_dir);

// This system as a report names it, from os-release ("" when there is none).
std::string os_release_version();

// USER, else USERNAME, else "".
std::string login_name();

// A new report of the owner's words; the contact is the account's email
// when none is given; the debug log's tail when asked for. Never fails: what
// can't be read stays empty. The last four reports built are kept, so what
// the owner reviewed is what is later sent or saved.
BugReport build_bug_report(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                           std::string_view description, const std::optional<std::string>& contact,
                           bool include_logs, const std::optional<PhoneInfo>& phone);

// A copy of the kept report with this id, if it is still kept.
std::optional<BugReport> find_kept_report(std::string_view id);

// What the review shows: id, the exact body that is posted, the address, the log's length.
core::json::Json report_preview(const BugReport& report);

// Two-space pretty JSON, members in their fixed order: the bytes that are posted.
std::string write_bug_report_json(const BugReport& report);

// The staged header line the post to `address` carries: the account's
// session, or nothing.
std::string bug_report_account_header(const std::filesystem::path& data_dir, std::string_view address);

// One request to the bug inbox: its address, method and time limit (curl's
// own, and twice that for the program's wait), plain http only where the
// address says so. Its token and body ride in the configuration on curl's
// standard input, as every curl_call's do.
core::CurlCall inbox_request(std::string_view method, const std::string& url, std::uint64_t max_secs);

// Posts the report; the inbox's JSON answer once it took it, else the
// owner's sentence. A delivered report is kept in `bug-reports`.
Result<core::json::Json> send_bug_report(const BugReport& report, const std::filesystem::path& data_dir);

// The report's id once the inbox took it, else the owner's sentence.
Result<std::string> bug_report_send_result(const BugReport& report, const std::filesystem::path& data_dir);

// A copy in the owner's Downloads folder, never over another file: its path.
Result<std::filesystem::path> save_bug_report_copy(const std::filesystem::path& home, const BugReport& report);

// How a card is put to the owner; the permission gate unless a test gives another.
using ReportAsker = std::function<guards::GateOutcome(guards::GateQuestion question, std::chrono::seconds wait)>;

struct FileBugCall {
  std::filesystem::path data_dir;
  std::filesystem::path home;
  std::string summary;  // what her reply's report_bug said
  std::string said;     // the owner's message of the turn
  std::uint64_t turn_id = 0;
  ReportAsker ask;      // empty: the permission gate
};

// The report she files for the owner goes out only after his Allow on a
// card that shows it; one sentence for under her reply.
std::string file_bug_from_turn(const FileBugCall& call);

}  // namespace tamlix::account
