#include "guards/permissions.hpp"

#include "core/files.hpp"

namespace tamlix::guards {

Permissions read_permissions_json(const std::filesystem::path& data_folder) {
  // An empty folder would make a relative path, read from whatever the working
  // folder is: the permissions never come from there.
  if (data_folder.empty()) return {};
  auto text = core::read_text_or_error(data_folder / "permissions.json");
  if (!text || text->empty()) return {};
  auto perms = core::json::read_text<Permissions>(*text);
  return perms ? *perms : Permissions{};
}

}  // namespace tamlix::guards
