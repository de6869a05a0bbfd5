#pragma once
// Installed apps laid out in a temporary data folder the way an install
// leaves them.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tamlix::test {

// One record of apps/installed.json with every required key.
inline nlohmann::ordered_json installed_record(const std::string& id, std::uint64_t build = 1) {
  nlohmann::ordered_json r = {{"id", id},          {"name", "App " + id}, {"version", "1.0.0"},
                              {"build", build},    {"kind", "tool"},      {"category", "Utilities"},
                              {"summary", "small"}, {"publisher", "Me"},   {"icon", "store/icon.png"},
                              {"entry", "app/index.html"}, {"installed_at", 1700000000}, {"source", "file"}};
  return r;
}

inline void write_installed(const std::filesystem::path& data, const nlohmann::ordered_json& apps) {
  write_file(data / "apps" / "installed.json", nlohmann::ordered_json({{"format", 1}, {"apps", apps}}).dump());
}

inline std::filesystem::path make_build(const std::filesystem::path& data, const std::string& id,
                                        std::uint64_t build = 1) {
  const auto dir = data / "apps" / id / std::to_string(build);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace tamlix::test
