#pragma once
#include "core/command_table.hpp"
#include "submission/prepare.hpp"
#include "submission/upload.hpp"

namespace tamlix::submission {

// The commands of the Submit sheet and the developer settings.
// `origin` says whether an installed app may be sent at all.
void register_submission_commands(core::CommandTable& table, OriginCheck origin = {});

// The Submit sheet's send of a prepared submission with the listing as the
// page gave it; each progress report goes to `progress` and nowhere else.
Result<core::json::Json> send_sheet_listing(const std::filesystem::path& data_dir, const std::string& token,
                                            const core::json::Json& listing, const UploadProgress& progress);

}  // namespace tamlix::submission
