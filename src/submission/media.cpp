/*
 * Finds the folder an app's store media live in, chooses between that folder and the installed
 * build for packing, lists what a trial pack complains about, and adds a picture or video to the
 * manifest. app_to_pack asks a check kept in one process-wide slot behind a mutex; until
 * install_app_copy_port fills it, the app records answer instead. For an addition, pick_media_file
 * and media_caption supply the parts, and add_store_media checks the files before it takes the
 * manifest's lock.
 */
#include "submission/media.hpp"

#include <algorithm>
#include <mutex>

#include "core/files.hpp"
#include "core/records_apps.hpp"
#include "core/window_port.hpp"
#include "core/text.hpp"
#include "packages/local_apps.hpp"
#include "store/store_media.hpp"
#include "submission/prepare.hpp"
#include "submission/state.hpp"
#include "rig/recording_rig.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

Result<MediaFolder> media_folder(const fs::path& data_dir, std::string_view id) {
  auto app = core::is_valid_app_id(id) ? core::find_installed_app(data_dir, id) : std::nullopt;
  if (!app) return fail("that app isn't installed");
  // Its own folder when it runs from one; else the folder on this computer
  // that holds the app a file or a store installed.
  if (app->source == "folder") {
    if (auto own = packages::local_folder_of_id(data_dir, id)) return MediaFolder{*own, true};
  } else if (auto local = packages::local_folder_of_id(data_dir, id)) {
    return MediaFolder{*local, true};
  }
  // Also reached by an app marked "folder" whose folder can't be found. The false tells the caller
  // that this is the installed build, not a folder to edit.
  return MediaFolder{core::app_build_dir(data_dir, app->id, app->build), false};
}

namespace {

struct CopyPortSlot {
  std::mutex lock;
  AppCopyPort port;
};
// A function-local static is built on first use, so the order of start-up code doesn't matter.
CopyPortSlot& copy_port() {
  static CopyPortSlot slot;
  return slot;
}

// The finding as the records give it, for a run without the check.
AppCopy recorded_copy(const fs::path& data_dir, std::string_view id) {
  if (const auto app = core::find_installed_app(data_dir, id))
    return app->source == "folder" ? AppCopy::folder : AppCopy::no_folder;
  return packages::local_folder_of_id(data_dir, id) ? AppCopy::folder : AppCopy::no_folder;
}

}  // namespace

void install_app_copy_port(AppCopyPort port) {
  std::lock_guard hold(copy_port().lock);
  copy_port().port = std::move(port);
}

Result<AppSource> app_to_pack(const fs::path& data_dir, const fs::path& home, std::string_view id) {
  // The function is copied out and the lock let go before it runs, so a slow check doesn't block
  // other callers and one that calls back into this code can't deadlock.
  const auto resolve = [] {
    std::lock_guard hold(copy_port().lock);
    return copy_port().port.resolve;
  }();
  const AppCopy copy = resolve ? TAMLIX_TRY(resolve(data_dir, home, id)) : recorded_copy(data_dir, id);
  if (copy == AppCopy::folder)
    if (auto own = packages::local_folder_of_id(data_dir, id)) return AppSource{AppSource::Kind::folder, own->string()};
  // The folder as it is now is what goes, for a copy installed from a file
  // or a store as much as for one run from its folder.
  if (const auto app = core::is_valid_app_id(id) ? core::find_installed_app(data_dir, id) : std::nullopt;
      app && app->source != "folder")
    if (auto local = packages::local_folder_of_id(data_dir, id)) return AppSource{AppSource::Kind::folder, local->string()};
  // What is left is an app with no local folder found, or one run from a folder for which the
  // check answered no_folder. The id goes on as given; prepare_submission refuses it if no such
  // app is installed.
  return AppSource{AppSource::Kind::installed, std::string(id)};
}

std::vector<std::string> pack_folder(const fs::path& data_dir, const fs::path& home, const fs::path& folder) {
  std::vector<std::string> problems;
  if (auto m = store::load_folder_manifest(folder)) problems = store::check_store_media(folder, m->manifest).problems;
  else problems = {"manifest.json isn't JSON"};
  // From here on each early return still hands back the media problems found so far, so without
  // Node the list holds only those.
  const auto node = find_node(home);
  if (!node) return problems;
  auto script = write_packer(data_dir);
  if (!script) return problems;
  auto random = core::random_hex(8);
  if (!random) return problems;
  const fs::path out = data_dir / "submit" / ("media-" + *random);
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return problems;
  const fs::path package = out / "package.vapp";
  if (auto run = run_node(*node, {script->string(), "pack", folder.string(), "-o", package.string()})) {
    if (run->status != 0 || !fs::is_regular_file(package, ec)) {
      // The first line of the packer's output is its heading, not a problem: err "bad:\none" with
      // out "two" adds "one" and "two".
      bool heading = true;
      // Named: the lines are views into it, and a temporary would be gone
      // before the loop reads them.
      const std::string said_all = run->err + "\n" + run->out;
      for (std::string_view line : core::split_lines(said_all)) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (heading) {
          heading = false;
          continue;
        }
        if (auto said = core::trim_text(line); !said.empty()) problems.emplace_back(said);
      }
    } else if (auto check = run_packer_check(data_dir, *node, package)) {
      problems.insert(problems.end(), check->errors.begin(), check->errors.end());
    }
  }
  fs::remove_all(out, ec);
  // unique only drops equal neighbours, so the sort has to come first; the media checks and the
  // packer can then name the same problem without showing it twice.
  std::sort(problems.begin(), problems.end());
  problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
  return problems;
}

namespace {

// 100 times 1,048,576 bytes, and 50 times that for a picture; a file of exactly the limit passes.
constexpr std::uintmax_t kMostVideoBytes = 104'857'600;
constexpr std::uintmax_t kMostPictureBytes = 52'428'800;
constexpr std::size_t kMostCaptionChars = 80;

// "Shot.PNG" gives "png", and a name without an extension gives an empty text. The unsigned char
// matters because tolower is undefined for negative values.
std::string lower_extension(const fs::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool is_picture_extension(std::string_view ext) { return ext == "png" || ext == "jpg" || ext == "jpeg"; }

// A plain file's size; none when the path is not one.
std::optional<std::uintmax_t> plain_file_size(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

// Tells a video from a picture by the extension alone and checks sizes; the content isn't opened
// here. `video` means something only when this succeeds.
Result<void> check_media_files(const MediaAddition& add, bool& video) {
  std::error_code ec;
  const auto status = fs::status(add.file, ec);
  if (ec || !fs::exists(status)) return fail("that file isn't there");
  if (!fs::is_regular_file(status)) return fail("that isn't a file");
  const auto size = plain_file_size(add.file);
  if (!size) return fail("that isn't a file");
  const std::string ext = lower_extension(add.file);
  if (ext == "mp4") {
    video = true;
    if (*size > kMostVideoBytes) return fail("that video is over 100 MB; shorten it or lower its bitrate");
    if (add.poster) {
      const auto poster = plain_file_size(*add.poster);
      // A wrong extension, a missing file and one over the picture limit all get this one
      // sentence.
      if (!is_picture_extension(lower_extension(*add.poster)) || !poster || *poster > kMostPictureBytes)
        return fail("a video's poster is a PNG or JPEG picture");
    }
    return {};
  }
  if (is_picture_extension(ext)) {
    video = false;
    if (*size > kMostPictureBytes) return fail("that picture is too big for a screenshot");
    if (add.poster) return fail("a poster is for a video");
    return {};
  }
  return fail("the store page takes PNG or JPEG screenshots and MP4 (H.264) videos");
}

}  // namespace

std::string_view media_chooser_message(std::string_view kind) {
  if (kind == "video") return "Choose a video for the App Store page (MP4, H.264, at most 60 seconds and 100 MB)";
  if (kind == "poster") return "Choose the video's poster: the picture shown before it plays (PNG or JPEG)";
  return "Choose a screenshot for the App Store page (PNG or JPEG, at least 320 px on a side)";
}

// An error means the choosing failed; an empty optional inside a success means it was cancelled.
Result<std::optional<fs::path>> pick_media_file(const fs::path& data_dir, std::string_view kind) {
  // A script driving the window can't answer a file dialog.
  // A pick file left blank is the script's cancel.
  if (rig::rig_on())
    if (auto picked = rig::take_rig_pick(rig::rig_folders_in(data_dir).root, kind))
      return picked->empty() ? std::optional<fs::path>() : std::optional<fs::path>(*picked);
  // Also reached while the rig is on, when it has no pick for this kind.
  const auto chosen = TAMLIX_TRY(core::choose_file(std::string(media_chooser_message(kind))));
  if (!chosen) return std::optional<fs::path>();
  return std::optional<fs::path>(*chosen);
}

std::optional<std::string> media_caption(std::string_view typed) {
  const std::string_view caption = core::trim_text(typed);
  const std::size_t chars = core::char_count(caption);
  if (chars == 0 || chars > kMostCaptionChars) return std::nullopt;
  return std::string(caption);
}

Result<void> add_store_media(const fs::path& folder, const MediaAddition& add,
                             const std::function<std::vector<std::string>(const fs::path&)>& check) {
  bool video = false;
  TAMLIX_TRY(check_media_files(add, video));
  // The same lock file that the listing edits use. The manifest is opened after it is taken, so
  // the new entry is added to the current content.
  auto lock = TAMLIX_TRY(core::with_file_lock(folder / "manifest.json"));
  store::MediaChange change = TAMLIX_TRY(store::open_media_change(folder, check));
  auto entry = store::build_media_entry(change, video, add.file, add.poster);
  if (!entry) {
    // Files may already have been copied in by the time building the entry fails, so they are
    // taken out again.
    store::undo_media_files(change);
    return fail(entry.error());
  }
  (*entry)["caption"] = add.caption;
  if (add.phone) (*entry)["device"] = "phone";
  const char* list = video ? "videos" : "screenshots";
  // push_back needs an array, so a missing list or one of another type is replaced by an empty
  // one.
  if (!change.manifest.contains(list) || !change.manifest[list].is_array()) change.manifest[list] = core::json::Json::array();
  change.manifest[list].push_back(std::move(*entry));
  return store::commit_media_change(change, {}, check);
}

}  // namespace tamlix::submission
