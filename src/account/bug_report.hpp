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

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::account {

// How many replacements of each kind the scrubber made, by kind.
using ScrubCounts = std::map<std::string, std::uint64_t>;

// The owner's typed words with key words, link tokens and key-like words
// replaced by "<secret>" (the words mode: paths and addresses he typed stay).
std::string scrub_words(std::string_view text, ScrubCounts& counts);
bool looks_like_secret(std::string_view word);

struct ReportFile {
  std::uint64_t n = 0;
  std::string name;
  std::string type;
  std::uint64_t size = 0;
  std::string sha256;
};

struct BugReport {
  std::string id;       // "bug-YYYYMMDDTHHMMSS-" and 12 hex digits
  std::string created;  // UTC stamp
  std::string description;
  std::optional<std::string> contact;
  std::string os_version;
  std::string arch;
  std::string brain;
  ScrubCounts scrubbed;
  std::optional<std::string> kind;           // "support" for a ticket
  std::optional<core::json::Json> ticket;    // a ticket's record
  std::optional<std::vector<ReportFile>> files;
};

bool is_bug_report_id(std::string_view text);

// The inbox tells a report from the computer ("mac", its word for every
// desktop copy) from one sent by the phone.
inline constexpr std::string_view kReportFrom = "mac";

// This build as a report names it: name, version, commit, identifier, channel, build, release.
core::json::Json bug_report_app();

// TAMLIX_BUG_URL when it is https, or http on this computer; else the maker's inbox.
std::string bug_inbox_url();

// A new report of the owner's words; the contact is the account's email
// when none is given. Never fails: what can't be read stays empty.
BugReport build_bug_report(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                           std::string_view description, const std::optional<std::string>& contact);

// Two-space pretty JSON, members in their fixed order: the bytes that are posted.
std::string write_bug_report_json(const BugReport& report);

// Posts the report; the inbox's JSON answer once it took it, else the
// owner's sentence. A delivered report is kept in `bug-reports`.
Result<core::json::Json> send_bug_report(const BugReport& report, const std::filesystem::path& data_dir);

// A copy in the owner's Downloads folder, never over another file: its path.
Result<std::filesystem::path> save_bug_report_copy(const std::filesystem::path& home, const BugReport& report);

}  // namespace tamlix::account
