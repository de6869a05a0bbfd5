#pragma once
// Who an app is published as: the developer account's publisher taking the
// place of "me" in the owner's folders, the publisher each app id was last
// sent as (apps/sent-as.json), and the publisher checks of a preparation.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"

namespace tamlix::submission {


// The local apps' folders whose "me" publisher became the account's.
std::vector<std::string> claim_local_apps(const std::filesystem::path& data_dir);

std::filesystem::path sent_as_path(const std::filesystem::path& data_dir);
std::optional<std::string> sent_as(const std::filesystem::path& data_dir, std::string_view app_id);
// Failures are dropped: the file only guards against a second publisher.
void record_sent_as(const std::filesystem::path& data_dir, std::string_view app_id, std::string_view publisher_id);

struct PublisherClaim {
  std::optional<std::string> note;      // what was done to the folder
  std::optional<std::string> conflict;  // why the folder kept its publisher
};

// Before a folder is packed: its publisher becomes the account's, unless the
// app id belongs to another publisher on the App Store or was sent as one.
PublisherClaim claim_folder_publisher(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                      const std::filesystem::path& folder, const core::json::Json& account_publisher);

// The packed manifest's publisher against the developer account's.
void check_publisher(const core::json::Json& manifest, const core::json::Json& developer, const Route& route,
                     const std::optional<std::string>& conflict, Findings& into);

}  // namespace tamlix::submission
