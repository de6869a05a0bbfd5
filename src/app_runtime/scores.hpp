#pragma once
// Shared leaderboards for games: who the player is, a board read, a ticket
// for a run and the run posted, as the owner's account. The service plays
// each run again to score it; one curl child per call, its request written
// on the child's standard input.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {

inline constexpr std::string_view kScoresAddress = "https://scores.tamlix.app";
inline constexpr std::size_t kLongestRun = 204'800;

// The service address: TAMLIX_SCORES_URL when it is https or a loopback
// address with a port, else the built-in one; no trailing "/".
std::string scores_base_url();
std::string scores_base_url_from(const char* variable);

Result<std::string> scores_board_id(const core::json::Json& arguments);
std::optional<std::string> scores_token(const std::filesystem::path& data_dir);
core::json::Json scores_signed_out();

struct ScoresReply {
  std::uint16_t status = 0;
  core::json::Json answer;
};
// The curl configuration of one request, a line per setting.
std::string scores_curl_config(std::string_view method, const std::optional<std::string>& body,
                               const std::optional<std::string>& token);
Result<ScoresReply> scores_curl(std::string_view method, const std::string& url, const std::optional<std::string>& body,
                                const std::optional<std::string>& token);
core::json::Json scores_answer(std::uint16_t status, const core::json::Json& answer);

// One "scores." bridge call of the app.
Result<core::json::Json> scores_call(const std::filesystem::path& data_dir, std::string_view app_id,
                                     std::string_view op, const core::json::Json& arguments);
Result<core::json::Json> scores_call_at(const std::string& base, const std::filesystem::path& data_dir,
                                        std::string_view app_id, std::string_view op,
                                        const core::json::Json& arguments);

}  // namespace tamlix::app_runtime
