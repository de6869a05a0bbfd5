/*
 * Checks the leaderboard calls by running them against a loopback HTTP server and comparing the
 * results as exact text. Each call takes a base URL, a data folder that may hold an account file,
 * an operation name and JSON arguments. The tests then look at two things: the flattened result
 * and the request the server recorded. Key order matters in both, because the JSON type in use
 * keeps keys in insertion order.
 */
#include "app_runtime/scores.hpp"

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
namespace rt = tamlix::app_runtime;
using Json = nlohmann::ordered_json;

namespace {

struct Player {
  // Must stay above data, whose initializer reads it; members are initialized in declaration
  // order.
  TempDir dir;
  fs::path data = dir / "data";
  // Until this is called there is no account file, which is the signed-out state the posting test
  // starts from.
  void account(const Json& a) { write_file(data / "account.json", a.dump()); }
  Result<Json> call(const std::string& base, const std::string& op, const Json& args) {
    return rt::scores_call_at(base, data, "snake", op, args);
  }
};

// Folds success and failure into one string, so a single comparison covers both; a failure is told
// apart by its "error: " prefix.
std::string outcome(const Result<Json>& r) { return r ? r->dump() : "error: " + r.error(); }

}  // namespace

TEST(Scores, BoardIdsAndLimits) {
  for (const char* good : {"daily", "speed-run-2"}) EXPECT_TRUE(rt::scores_board_id(Json{{"board", good}})) << good;
  for (const Json& bad : {Json("Daily"), Json("speed_run"), Json(""), Json(3), Json(std::string(33, 'a'))})
    EXPECT_EQ(rt::scores_board_id(Json{{"board", bad}}).error(), "board: a board's id") << bad.dump();
  LoopbackServer server(LoopbackServer::json_reply(R"({"entries":[]})"));
  Player p;
  // Whole numbers from 0 up are clamped, so 0 becomes 1 and 500 becomes 100, while a negative,
  // fractional or text limit falls back to 50. The nullptr row stands for leaving the key out.
  const std::pair<Json, std::string> limits[] = {{0, "limit=1"},    {500, "limit=100"}, {-5, "limit=50"},
                                                 {2.5, "limit=50"}, {"20", "limit=50"}, {nullptr, "limit=50"}};
  for (const auto& [limit, want] : limits) {
    Json args = {{"board", "daily"}};
    if (!limit.is_null()) args["limit"] = limit;
    EXPECT_EQ(outcome(p.call(server.url(""), "scores.board", args)), R"({"entries":[]})");
    // The space after the limit ends the match, otherwise "limit=1" would also be found in
    // "limit=100".
    EXPECT_NE(server.requests().back().find("GET /v1/boards/snake/daily?" + want + " "), std::string::npos)
        << server.requests().back();
  }
}

TEST(Scores, TheServiceAddressIsHttpsOrALoopbackPort) {
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, "https://scores.tamlix.app"},
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787"},
      {"https://elsewhere.example/x//", "https://elsewhere.example/x"},
      {"http://example.com:8787", "https://scores.tamlix.app"},
      {"http://localhost/", "https://scores.tamlix.app"},
  };
  // Plain http is kept only for the loopback address with a port; the other http rows fall back to
  // the default address, as does an unset variable. Trailing slashes are dropped.
  for (const auto& [variable, want] : cases) EXPECT_EQ(rt::scores_base_url_from(variable), want);
  EXPECT_EQ(rt::scores_curl_config("POST", R"({"a":"b"})", "tmx_t"),
            "request = \"POST\"\nheader = \"Accept: application/json\"\nheader = \"Authorization: Bearer tmx_t\"\n"
            "header = \"Content-Type: application/json\"\ndata-binary = \"{\\\"a\\\":\\\"b\\\"}\"\n");
}

TEST(Scores, PostingNeedsTheOwnersAccount) {
  LoopbackServer server(LoopbackServer::json_reply(R"([1])"));
  Player p;
  const std::string base = server.url("");
  const Json run = {{"seed", 1}, {"moves", "udlr"}};
  // Both argument errors come back while no account exists, so arguments are checked before
  // sign-in.
  EXPECT_EQ(outcome(p.call(base, "scores.post", {{"board", "Bad"}, {"run", run}})), "error: board: a board's id");
  EXPECT_EQ(outcome(p.call(base, "scores.post", {{"board", "daily"}, {"run", Json::array()}})),
            "error: run: the game's seed and moves");
  const std::string signed_out =
      R"({"ok":false,"status":401,"error":"sign in to your Tamlix account (Settings → Account) to be on the leaderboard","signedOut":true})";
  EXPECT_EQ(outcome(p.call(base, "scores.post", {{"board", "daily"}, {"run", run}})), signed_out);
  // A token without the expected prefix still lets the player's name be shown, but counts as
  // signed out for a ticket.
  p.account({{"name", "Ann"}, {"account_id", "a1"}, {"token", "bad-prefix"}});
  EXPECT_EQ(outcome(p.call(base, "scores.player", Json::object())), R"({"signedIn":true,"name":"Ann"})");
  EXPECT_EQ(outcome(p.call(base, "scores.ticket", {{"board", "daily"}})), signed_out);
  // Everything refused so far was refused locally, without a request being sent.
  EXPECT_TRUE(server.requests().empty());

  p.account({{"name", " "}, {"account_id", "a1"}, {"token", "tmx_secret"}});
  EXPECT_EQ(outcome(p.call(base, "scores.player", Json::object())), R"({"signedIn":true,"name":null})");
  EXPECT_EQ(outcome(p.call(base, "scores.post", {{"board", "daily"}, {"run", run}, {"ticket", "t1"}})), R"({"ok":true})");
  const std::string request = server.requests().back();
  EXPECT_NE(request.find("POST /v1/scores "), std::string::npos);
  EXPECT_NE(request.find("Authorization: Bearer tmx_secret"), std::string::npos);
  EXPECT_NE(request.find(R"({"app":"snake","board":"daily","run":{"seed":1,"moves":"udlr"},"ticket":"t1"})"),
            std::string::npos)
      << request;
  // A run of exactly the limit is posted; one byte more is refused.
  Json big = {{"m", ""}};
  // The empty object {"m":""} takes 8 bytes, and each x adds one because it needs no escaping, so
  // the dump lands exactly on the limit.
  big["m"] = std::string(rt::kLongestRun - big.dump().size(), 'x');
  ASSERT_EQ(big.dump().size(), rt::kLongestRun);
  EXPECT_EQ(outcome(p.call(base, "scores.post", {{"board", "daily"}, {"run", big}})), R"({"ok":true})");
  // With no ticket the run is the last key, so only the body's closing brace follows it.
  EXPECT_NE(server.requests().back().find(big.dump() + "}"), std::string::npos);
  big["m"] = big["m"].get<std::string>() + "x";
  EXPECT_EQ(outcome(p.call(base, "scores.post", {{"board", "daily"}, {"run", big}})),
            "error: that run is too long to post");
  EXPECT_EQ(outcome(p.call(base, "scores.other", Json::object())), "error: unknown call scores.other");
}

TEST(Scores, RefusalsAndAServiceThatIsDown) {
  LoopbackServer server(LoopbackServer::json_reply(R"({"error":"no such board"})", 404));
  Player p;
  // Without a tmx_ token the ticket call would stop at the sign-in answer and never meet the 404.
  p.account({{"account_id", "a1"}, {"token", "tmx_secret"}});
  EXPECT_EQ(outcome(p.call(server.url(""), "scores.board", {{"board", "daily"}})), "error: no such board");
  // The same 404 is a failed result for a board read but a successful result carrying ok false for
  // a ticket.
  EXPECT_EQ(outcome(p.call(server.url(""), "scores.ticket", {{"board", "daily"}})),
            R"({"ok":false,"status":404,"error":"no such board","signedOut":false})");
  LoopbackServer text_server(std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
  EXPECT_EQ(outcome(p.call(text_server.url(""), "scores.board", {{"board", "daily"}})),
            "error: the leaderboard can't be reached (it answered 200, not as the leaderboard)");
  std::string gone;
  {
    // The inner scope destroys this server while its URL lives on, leaving an address that refuses
    // connections, which curl reports as exit code 7.
    LoopbackServer closed(std::string(""));
    gone = closed.url("");
  }
  const std::string down = outcome(p.call(gone, "scores.board", {{"board", "daily"}}));
  EXPECT_TRUE(down.starts_with("error: the leaderboard can't be reached (curl: (7)")) << down;
}
