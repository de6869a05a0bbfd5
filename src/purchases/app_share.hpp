#pragma once
// Private shares the owner makes: one installed build of an app he made,
// encrypted for up to 25 people by their sharing codes and signed with his
// developer key, written to Downloads and kept on record in apps/shares.json.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::purchases {


inline constexpr std::int64_t kShareMaxDays = 365;

// One person as the owner lists them on the share sheet.
struct PersonIn {
  std::string name;
  std::string code;
};
TAMLIX_RECORD(PersonIn,
  (name, req),
  (code, req));

struct SharedPerson {
  std::string name;
  std::string install_id;
};
TAMLIX_RECORD(SharedPerson,
  (name, req),
  (install_id, "installId", req));

// One entry of apps/shares.json.
struct ShareRecord {
  std::string app;
  std::string version;
  std::uint64_t build = 0;
  std::int64_t at = 0;
  std::optional<std::int64_t> expires_at;
  std::string file;
  std::vector<SharedPerson> people;
};
TAMLIX_RECORD(ShareRecord,
  (app, req),
  (version, req),
  (build, req),
  (at, req),
  (expires_at, "expiresAt", opt),
  (file, req),
  (people, req));

// What make_share made.
struct ShareMade {
  std::string path;
  std::string file_name;
  std::string name;
  std::size_t people = 0;
  std::optional<std::int64_t> expires_at;
  bool encrypted = false;
};
TAMLIX_RECORD(ShareMade,
  (path, req),
  (file_name, req),
  (name, req),
  (people, req),
  (expires_at, opt),
  (encrypted, req));

std::filesystem::path shares_path(const std::filesystem::path& data_dir);

// The "shares" array; empty when the file is missing or does not read.
std::vector<core::json::Json> read_shares(const std::filesystem::path& data_dir);

// Everyone an app was shared with, by install id, the first name kept.
struct PersonShared {
  std::string name;
  std::string install_id;
};
std::vector<PersonShared> people_shared_with(const std::filesystem::path& data_dir, std::string_view app_id);

// "one person", else "{} people".
std::string people_count_text(std::size_t count);

// Held for each read-append-write of apps/shares.json.
std::mutex& shares_lock();

// Makes the share file in `destination` and records it.
Result<ShareMade> make_share(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                             std::string_view app_id, const std::vector<PersonIn>& people,
                             std::optional<std::int64_t> days, const std::filesystem::path& destination);

}  // namespace tamlix::purchases
