#include "submission/media.hpp"

#include <algorithm>

#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "packages/local_apps.hpp"
#include "store/store_media.hpp"
#include "submission/prepare.hpp"
#include "submission/state.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

Result<MediaFolder> media_folder(const fs::path& data_dir, std::string_view id) {
  auto app = core::is_valid_app_id(id) ? core::find_installed_app(data_dir, id) : std::nullopt;
  if (!app) return fail("that app isn't installed");
  if (app->source == "folder")
    if (auto own = packages::local_folder_of_id(data_dir, id)) return MediaFolder{*own, true};
  return MediaFolder{core::app_build_dir(data_dir, app->id, app->build), false};
}

AppSource app_to_pack(const fs::path& data_dir, std::string_view id) {
  if (auto folder = media_folder(data_dir, id); folder && folder->source)
    return AppSource{AppSource::Kind::folder, folder->path.string()};
  return AppSource{AppSource::Kind::installed, std::string(id)};
}

std::vector<std::string> pack_folder(const fs::path& data_dir, const fs::path& home, const fs::path& folder) {
  std::vector<std::string> problems;
  if (auto m = store::load_folder_manifest(folder)) problems = store::check_store_media(folder, m->manifest).problems;
  else problems = {"manifest.json isn't JSON"};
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
      bool heading = true;
      for (std::string_view line : core::split_lines(run->err + "\n" + run->out)) {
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
  std::sort(problems.begin(), problems.end());
  problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
  return problems;
}

}  // namespace tamlix::submission
