#pragma once
// The store page's media of an app about to be submitted: the folder they
// live in, and the check of a changed folder by packing it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "submission/prepare.hpp"

namespace tamlix::submission {

struct MediaFolder {
  std::filesystem::path path;
  bool source = false;  // the app's own folder, which may be changed
};
// The app's own folder when it is on this computer, else its installed build.
Result<MediaFolder> media_folder(const std::filesystem::path& data_dir, std::string_view id);

// What to pack for an app: its own folder when it is on this computer, else
// the installed copy.
AppSource app_to_pack(const std::filesystem::path& data_dir, std::string_view id);

// What the App Store would refuse in the folder as it is: the media checks,
// then a real pack into a throw-away folder and the packer's check of it.
std::vector<std::string> pack_folder(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                     const std::filesystem::path& folder);

}  // namespace tamlix::submission
