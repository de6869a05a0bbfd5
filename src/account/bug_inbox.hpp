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

// What a ticket with an account is handed to; empty when the support app
// isn't on this computer. Answers whether the app took it, or why not.
using SupportAppHandoff = std::function<Result<bool>(const std::filesystem::path& data_dir, const core::json::Json& ticket,
                                                     const std::vector<std::filesystem::path>& files)>;

Result<std::vector<PulledReport>> pull_bug_inbox(const std::filesystem::path& bugs, const std::filesystem::path& support,
                                                 const std::filesystem::path& data_dir, const std::string& base,
                                                 std::int64_t now, const std::filesystem::path& header_file,
                                                 const SupportAppHandoff& handoff = {});

}  // namespace tamlix::account
