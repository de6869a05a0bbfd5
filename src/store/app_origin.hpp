#pragma once
// Where an installed app came from, as the store features need to know it:
// its record's source and build, and the store its installed build's trust
// record names (the packages area writes that record; the store reads it).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::store {

struct AppOrigin {
  std::string source;  // "catalog", "folder", …
  std::uint64_t build = 0;
  bool trust_read = false;  // the build's trust record read whole
  std::optional<std::string> store;          // "store", or "company:" and an org
  std::optional<std::string> store_address;  // the address it was got from
};

// None when no app of that id is installed.
std::optional<AppOrigin> installed_app_origin(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace tamlix::store
