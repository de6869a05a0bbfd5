#pragma once
// The installed apps as apps/installed.json in the data folder lists them:
// the fields the chat cards and the turn read of each record, with the card
// types the app declares. Only installing and removing apps write the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records_apps.hpp"

namespace tamlix::apps {

struct CardType {
  std::string type;
  std::string title;
  std::string page;
  std::optional<std::string> draw;
  std::string instructions;
  std::uint32_t height = 280;
  std::optional<std::string> layout;
  std::vector<std::string> match;
};
TAMLIX_RECORD(CardType,
  (type, req),
  (title, req),
  (page, def),
  (draw, opt_def),
  (instructions, req),
  (height, req),
  (layout, opt_def | omit_empty),
  (match, def | omit_empty));

struct AppRecord {
  std::string id;
  std::string name;
  std::uint64_t build = 0;
  std::uint64_t installed_at = 0;
  std::vector<CardType> cards;
};
TAMLIX_RECORD(AppRecord,
  (id, req),
  (name, req),
  (build, req),
  (installed_at, req),
  (cards, def));

std::filesystem::path installed_json_path(const std::filesystem::path& data);
// The records in file order whose id is valid and whose build folder exists;
// none when the file is missing or any record does not read.
std::vector<AppRecord> read_installed_apps(const std::filesystem::path& data);
using core::app_build_dir;
// (id, name) of each installed app, in list order.
std::vector<std::pair<std::string, std::string>> installed_app_pairs(const std::filesystem::path& data);

}  // namespace tamlix::apps
