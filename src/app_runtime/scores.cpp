/*
 * Carries out an app's leaderboard calls, chosen by op name. The player question is answered from
 * account.json alone; the other ops check their arguments first and then make one curl run against
 * the service. A board read goes out with or without an account token, but a ticket or a post
 * without one gets a 401 refusal made here and sends nothing. Failure has two forms: bad
 * arguments, an unreachable service or a refused board read fail the Result, while a refused
 * ticket or post is a value with "ok" false.
 */
#include "app_runtime/scores.hpp"

#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::app_runtime {
namespace fs = std::filesystem;
using core::json::Json;
namespace {

constexpr std::string_view kSaidNo = "the leaderboard said no";

// Gives a null value when no JSON object can be read, so callers test is_object() before looking
// inside. The file is read again on each call, so a sign-in or sign-out counts from the next one.
core::json::Json read_account(const fs::path& data_dir) {
  auto value = core::read_json_file(data_dir / "account.json");
  return value && value->is_object() ? std::move(*value) : core::json::Json();
}

std::string error_of(const core::json::Json& answer) {
  if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
    return answer["error"].get<std::string>();
  return std::string(kSaidNo);
}

// "signedOut" is true for 401 alone, so a page can tell a missing sign-in from other refusals
// without reading the error text.
core::json::Json refusal(std::uint16_t status, std::string error) {
  return core::json::Json{{"ok", false}, {"status", status}, {"error", std::move(error)}, {"signedOut", status == 401}};
}

// A wrong kind of limit gives the default, a number out of range the nearest bound: "20", 7.5 and
// -3 give 50, 0 gives 1 and 250 gives 100.
std::uint64_t board_limit(const core::json::Json& arguments) {
  if (!arguments.is_object() || !arguments.contains("limit")) return 50;
  const core::json::Json& limit = arguments["limit"];
  // The sign is tested before the unsigned read below, where -3 would wrap to a huge number and be
  // clamped to 100.
  if (!limit.is_number_integer() || limit.get<std::int64_t>() < 0) return 50;
  return std::clamp<std::uint64_t>(limit.get<std::uint64_t>(), 1, 100);
}

}  // namespace

std::string scores_base_url_from(const char* variable) {
  std::string base(kScoresAddress);
  if (variable != nullptr) {
    const std::string_view v = variable;
    const bool loopback = v.size() > 16 && (v.starts_with("http://127.0.0.1:") || v.starts_with("http://localhost:"));
    // Any other value, such as plain http to another host, is ignored without an error and the
    // built-in address stays.
    if (core::is_valid_utf8(v) && (v.starts_with("https://") || loopback)) base = v;
  }
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string scores_base_url() { return scores_base_url_from(std::getenv("TAMLIX_SCORES_URL")); }

// Accepts 1 to 32 lower-case letters, digits and dashes. The id goes into the board's URL path
// without escaping, so a wider set of characters would need escaping there.
Result<std::string> scores_board_id(const core::json::Json& arguments) {
  const core::json::Json* board = arguments.is_object() && arguments.contains("board") ? &arguments["board"] : nullptr;
  if (board == nullptr || !board->is_string()) return fail("board: a board's id");
  const std::string id = board->get<std::string>();
  if (id.empty() || id.size() > 32) return fail("board: a board's id");
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return fail("board: a board's id");
  return id;
}

// A stored token without the account prefix counts as no token at all, so it is never sent.
std::optional<std::string> scores_token(const fs::path& data_dir) {
  const core::json::Json account = read_account(data_dir);
  if (!account.is_object() || !account.contains("token") || !account["token"].is_string()) return std::nullopt;
  const std::string token = account["token"].get<std::string>();
  if (token.size() <= 3 || !token.starts_with(core::kAccountTokenPrefix)) return std::nullopt;
  return token;
}

core::json::Json scores_signed_out() {
  return refusal(401, "sign in to your Tamlix account (Settings → Account) to be on the leaderboard");
}

// Each value is escaped before it becomes a line, since a raw quote or line break in it could end
// the setting early.
std::string scores_curl_config(std::string_view method, const std::optional<std::string>& body,
                               const std::optional<std::string>& token) {
  std::string config = fmt::format("request = {}\n", core::escape_curl_config_value(method));
  config += fmt::format("header = {}\n", core::escape_curl_config_value("Accept: application/json"));
  if (token) config += fmt::format("header = {}\n", core::escape_curl_config_value("Authorization: Bearer " + *token));
  if (body) {
    config += fmt::format("header = {}\n", core::escape_curl_config_value("Content-Type: application/json"));
    // curl takes a data-binary value that begins with "@" as the name of a file to send. A long
    // body is passed that way; the inline bodies made here are JSON objects and begin with "{".
    config += fmt::format("data-binary = {}\n", core::escape_curl_config_value(*body));
  }
  return config;
}

namespace {

// curl reads no configuration line over 100 KB, and a run may be twice
// that: a long body goes in a private file the configuration names.
constexpr std::size_t kLongestConfigBody = 65'536;

// Removes the folder on every way out of the function that holds it. The error_code overload keeps
// a failed removal from throwing out of the destructor.
struct BodyFile {
  std::string folder;
  ~BodyFile() {
    if (folder.empty()) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

}  // namespace

Result<ScoresReply> scores_curl(std::string_view method, const std::string& url, const std::optional<std::string>& body,
                                const std::optional<std::string>& token) {
  // "-K -" reads the configuration from standard input, and "-w" prints a line break and the HTTP
  // status after the body, which the split below depends on.
  std::vector<std::string> args = {"-sS", "--max-time", "15", "-K", "-", "-w", "\n%{http_code}"};
  if (url.starts_with("https://")) {
    // The "=" allows https and nothing else; a loopback http address must go without this option.
    args.push_back("--proto");
    args.push_back("=https");
  }
  args.push_back("--");
  args.push_back(url);
  core::Command c = core::curl_command(std::move(args));
  // The token travels on standard input only, never on a command line.
  BodyFile body_file;
  if (body && body->size() > kLongestConfigBody) {
    auto made = core::sys::make_temp_dir((fs::temp_directory_path() / "tamlix-scores-XXXXXX").string());
    if (!made) return fail(fmt::format("couldn't run curl: {}", core::sys::system_reason(made.error())));
    // Recorded before the write, so a failed write still gets the folder removed. The folder stays
    // until the function returns, after curl has read the file.
    body_file.folder = *made;
    const fs::path file = *made / "body.json";
    TAMLIX_TRY(core::write_private_file(file, *body));
    c.input = scores_curl_config(method, "@" + core::path_text(file), token);
  } else {
    c.input = scores_curl_config(method, body, token);
  }
  c.kill_group_on_exit = true;
  auto run = core::run_command_bytes(c, "curl", 30);
  if (!run) return fail(fmt::format("couldn't run curl: {}", run.error()));
  const std::string& out = run->out;
  // The last line break is the one "-w" added, so line breaks within the body do no harm: {"a":1},
  // a break and 200 split into the JSON and the status.
  const std::size_t cut = out.rfind('\n');
  const std::string_view status_text =
      core::trim_text(cut == std::string::npos ? std::string_view(out) : std::string_view(out).substr(cut + 1));
  std::string_view digits = status_text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  unsigned status = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  // curl prints 000 when no response came, so status 0 means unreachable and curl's error text
  // gives the reason. The upper bound keeps the cast to 16 bits exact.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || status == 0 || status > 65535) {
    const std::string said(core::trim_text(run->err));
    return fail(fmt::format("the leaderboard can't be reached ({})", said.empty() ? "nothing answered" : said));
  }
  auto answer = core::json::parse_text(cut == std::string::npos ? "" : out.substr(0, cut));
  if (!answer) return fail(fmt::format("the leaderboard can't be reached (it answered {}, not as the leaderboard)", status));
  return ScoresReply{static_cast<std::uint16_t>(status), std::move(*answer)};
}

// A 200 with {"rank":3} becomes {"rank":3,"ok":true}, and a success that is no object becomes just
// {"ok":true}. Outside 200 to 299 only the error text of the answer is kept.
core::json::Json scores_answer(std::uint16_t status, const core::json::Json& answer) {
  if (status >= 200 && status <= 299) {
    core::json::Json out = answer.is_object() ? answer : core::json::Json::object();
    out["ok"] = true;
    return out;
  }
  return refusal(status, error_of(answer));
}

Result<core::json::Json> scores_call(const fs::path& data_dir, std::string_view app_id, std::string_view op, const core::json::Json& arguments) {
  return scores_call_at(scores_base_url(), data_dir, app_id, op, arguments);
}

Result<core::json::Json> scores_call_at(const std::string& base, const fs::path& data_dir, std::string_view app_id,
                            std::string_view op, const core::json::Json& arguments) {
  const std::string app(app_id);
  if (op == "scores.player") {
    const core::json::Json account = read_account(data_dir);
    const bool signed_in = account.is_object() && account.contains("account_id") && !account["account_id"].is_null() &&
                           account.contains("token") && !account["token"].is_null();
    // Stays null unless the player is signed in and the stored name has more than blanks.
    core::json::Json name;
    if (signed_in && account.contains("name") && account["name"].is_string() &&
        !core::trim_text(account["name"].get<std::string>()).empty())
      name = account["name"];
    return core::json::Json{{"signedIn", signed_in}, {"name", name}};
  }
  if (op == "scores.board") {
    const std::string board = TAMLIX_TRY(scores_board_id(arguments));
    const std::string url = fmt::format("{}/v1/boards/{}/{}?limit={}", base, app, board, board_limit(arguments));
    const ScoresReply reply = TAMLIX_TRY(scores_curl("GET", url, std::nullopt, scores_token(data_dir)));
    // Passed on as the service sent it, without the "ok" field that tickets and posts get.
    if (reply.status >= 200 && reply.status <= 299) return reply.answer;
    return fail(error_of(reply.answer));
  }
  if (op == "scores.ticket") {
    const std::string board = TAMLIX_TRY(scores_board_id(arguments));
    const auto token = scores_token(data_dir);
    if (!token) return scores_signed_out();
    const ScoresReply reply =
        TAMLIX_TRY(scores_curl("POST", base + "/v1/tickets", core::json::Json{{"app", app}, {"board", board}}.dump(), token));
    return scores_answer(reply.status, reply.answer);
  }
  if (op == "scores.post") {
    const std::string board = TAMLIX_TRY(scores_board_id(arguments));
    const core::json::Json* run = arguments.is_object() && arguments.contains("run") ? &arguments["run"] : nullptr;
    if (run == nullptr || !run->is_object()) return fail("run: the game's seed and moves");
    // Measured on the serialized run, in bytes, before the sign-in check; exactly kLongestRun
    // still passes.
    if (run->dump().size() > kLongestRun) return fail("that run is too long to post");
    const auto token = scores_token(data_dir);
    if (!token) return scores_signed_out();
    core::json::Json body = {{"app", app}, {"board", board}, {"run", *run}};
    // The ticket is optional, and one that is not text is left out rather than refused. Indexing
    // is fine here because a run was found, so the arguments are an object.
    if (arguments.contains("ticket") && arguments["ticket"].is_string()) body["ticket"] = arguments["ticket"];
    const ScoresReply reply = TAMLIX_TRY(scores_curl("POST", base + "/v1/scores", body.dump(), token));
    return scores_answer(reply.status, reply.answer);
  }
  return fail(fmt::format("unknown call {}", op));
}

}  // namespace tamlix::app_runtime
