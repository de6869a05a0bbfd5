#pragma once
// The store page's media of an app about to be submitted: the folder they
// live in, and the check of a changed folder by packing it.
#include <filesystem>
#include <functional>
#include <optional>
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

// What the check of the copy a submission would pack found: whether the app
// has a folder of its own to look for (installed from a folder, or not
// installed but with a local copy) or not.
enum class AppCopy { no_folder, folder };

// The check itself lives with the app views above this area: it brings a
// folder's installed copy up to date and answers a sentence when that copy
// can't be used. The shell installs it at start-up; without it the copy is
// taken as the records show it.
struct AppCopyPort {
  std::function<Result<AppCopy>(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                std::string_view id)>
      resolve;
};
void install_app_copy_port(AppCopyPort port);

// What to pack for an app: its own folder when it is on this computer, else
// the installed copy; the check's sentence when the copy can't be used.
Result<AppSource> app_to_pack(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                              std::string_view id);

// What the App Store would refuse in the folder as it is: the media checks,
// then a real pack into a throw-away folder and the packer's check of it.
std::vector<std::string> pack_folder(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                     const std::filesystem::path& folder);

// The owner's file for the store page through the window's chooser: the
// chooser's message by kind ("video", "poster", else a screenshot); none
// when he cancels. While the recording rig drives this copy, the pick its
// script left in the data folder's rig/pick-<kind>.txt is taken instead.
std::string_view media_chooser_message(std::string_view kind);
Result<std::optional<std::filesystem::path>> pick_media_file(const std::filesystem::path& data_dir,
                                                             std::string_view kind);

// The caption trimmed, 1 to 80 characters; none when it breaks that.
std::optional<std::string> media_caption(std::string_view typed);

struct MediaAddition {
  std::filesystem::path file;
  std::optional<std::filesystem::path> poster;
  std::string caption;  // trimmed
  bool phone = false;
};
// Checks the chosen files, then copies them under store/ and appends their
// entry to the manifest under its lock, kept only when `check` finds no new
// problem. Nothing is changed when a check refuses.
Result<void> add_store_media(const std::filesystem::path& folder, const MediaAddition& add,
                             const std::function<std::vector<std::string>(const std::filesystem::path&)>& check);

}  // namespace tamlix::submission
