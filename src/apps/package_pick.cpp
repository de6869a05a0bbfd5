/*
 * Turns a picked .vapp into an install listing, and falls back to the source folder when the
 * refusal is about sharing. In the fallback the folder is registered first, the change is
 * announced next, and the opener is called last with the new entry's id.
 */
#include "apps/package_pick.hpp"

#include "apps/app_list.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/window_port.hpp"
#include "packages/local_apps.hpp"
#include "packages/vapp.hpp"
#include "submission/submissions.hpp"

namespace tamlix::apps {

namespace fs = std::filesystem;

Result<std::optional<StoreListing>> prepare_picked_package(const fs::path& data_dir, const fs::path& home,
                                                           const fs::path& path, const AppOpener& open) {
  if (path.extension() != ".vapp") return fail("that isn't a .vapp");
  auto listing = prepare_package_path(data_dir, home, path, std::nullopt, "file", {});
  if (listing) return std::optional(std::move(*listing));
  const std::string sentence = listing.error();
  // The refusal is recognised by its wording, which check_recipient also uses; rewording it there
  // would end this fallback and the remembering below.
  if (sentence.find("wasn't shared with you") == std::string::npos) return fail(sentence);
  const std::optional<fs::path> folder = submission::source_folder_of_package(path);
  if (!folder) {
    remember_unshared_package(path.string(), sentence);
    return fail(sentence);
  }
  // His own app, built from the folder beside it: it runs from that folder.
  const auto entry = TAMLIX_TRY(packages::add_local_app(data_dir, home, *folder, "file"));
  emit_apps_changed(data_dir);
  TAMLIX_TRY(open(entry.id));
  return std::optional<StoreListing>();
}

}  // namespace tamlix::apps
