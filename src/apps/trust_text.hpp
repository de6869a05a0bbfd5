#pragma once
// Where an app came from and how it is vouched for, in one line, and the
// check every opening of an installed app passes first.
#include <filesystem>
#include <string>

#include "apps/installed.hpp"
#include "core/result.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::apps {

std::string trust_text(const packages::Trust& trust);

// Nothing when the app may run: the store has not turned it off and its
// files still match their seal. Else the sentence the owner sees.
Result<void> check_app_may_launch(const std::filesystem::path& data_dir, const Installed& app);

}  // namespace tamlix::apps
