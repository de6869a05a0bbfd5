#pragma once
// On the maker's own computer: the reports and tickets that came into the
// bug inbox, pulled page by page into HQ's Log/Bugs and Log/Support, each
// with the line she tells the owner. Nothing is kept between pulls: a report
// is new while neither folder holds its file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::account {

// The maker's inbox, without a path.
std::string bug_inbox_base();

// `.tamlix-bug-inbox/inbox-token` in the home folder.
std::filesystem::path bug_inbox_token_path(const std::filesystem::path& home);
// The token, when the file is a regular file of this user's with mode 0600
// holding one line; else the reason ("no inbox token ({})", "the inbox token is empty").
Result<std::string> read_inbox_token(const std::filesystem::path& home);

bool is_inbox_report_id(std::string_view id);
std::string strip_filed_by_line(std::string_view text);

// One report a released copy sent, as the context tells who runs which build.
struct ReleaseReport {
  std::string date;     // the day it was made
  std::string from;     // "mac", "phone", or "?"
  std::string channel;  // or "?"
  std::string version;
  std::string summary;  // its first sentence, at most 120 characters
  std::string file;     // its name in Log/Bugs
};

// The reports in Log/Bugs that a release build sent, in the folder's order;
// nothing for a folder that can't be listed, and a file that doesn't read is passed over.
std::vector<ReleaseReport> release_reports(const std::filesystem::path& bugs);

struct InboxFile {
  std::uint32_t n = 0;
  std::uint64_t size = 0;
  std::string sha256;
  std::string name;
  std::string mime;
};
std::vector<InboxFile> inbox_ticket_files(const core::json::Json& files);

struct PulledReport {
  std::string id;
  std::optional<std::string> line;
};

// An attachment in its place under Log/Support/<id>/.
struct FetchedFile {
  InboxFile file;
  std::filesystem::path path;
};

// What a ticket with an account is handed to. Answers whether the ticket now
// shows in the support app (it was handed over and the app is installed), or
// why it could not be handed over.
using SupportAppHandoff = std::function<Result<bool>(const std::filesystem::path& data_dir, const core::json::Json& ticket,
                                                     const std::vector<FetchedFile>& files)>;

Result<std::vector<PulledReport>> pull_bug_inbox(const std::filesystem::path& bugs, const std::filesystem::path& support,
                                                 const std::filesystem::path& data_dir, const std::string& base,
                                                 std::int64_t now, std::string_view token,
                                                 const SupportAppHandoff& handoff = {});

}  // namespace tamlix::account
