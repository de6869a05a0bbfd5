/*
 * Follows one store file from its requested path to the bytes handed back: the path is cleaned, a
 * cached copy is judged by its age, and otherwise the store is asked and its answer is cached or
 * turned into a status and a sentence. The path, header and refusal rules are checked as plain
 * functions first. The download tests then use a local server that can fail, cut an answer short
 * or hold it back, with each test owning its server and cache folder.
 */
#include "store/store_download.hpp"

#include <dirent.h>

#include <gtest/gtest.h>

#include <thread>

#include "store/store_site.hpp"
#include "store_fixtures.hpp"
#include "store_server.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

// Gives one comparable string for both outcomes, such as "bytes:old" or "404 no such file", so a
// test can check the status and the sentence together.
std::string outcome(const store::StoreFileResult& r) {
  return r ? "bytes:" + *r : fmt::format("{} {}", r.error().status, r.error().sentence);
}

// dir comes first because data and server are made inside it, and source comes after server
// because it takes its address. As the thread tests call get() concurrently, it only reads these
// members.
struct Store {
  TempDir dir;
  fs::path data = dir / "data";
  StoreServer server{dir / "server"};
  store::StoreSource source{store::StoreSource::Kind::web, server.url(), "", ""};
  store::StoreFileResult get(const std::string& path, bool refresh = false) {
    return store::download_store_file(data, source, path, refresh);
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    // Iterating over a folder that isn't there would throw, and a store that has cached nothing
    // has no partial files to report.
    if (!fs::exists(data / "store-cache")) return out;
    for (const auto& e : fs::recursive_directory_iterator(data / "store-cache"))
      if (e.path().filename().string().find(".part-") != std::string::npos) out.push_back(e.path().string());
    return out;
  }
};


}  // namespace

TEST(StorePaths, CleanPathsAgesAndEncoding) {
  // Outer slashes are dropped and an empty path becomes index.html, but an empty inner segment, a
  // segment starting with a dot, a backslash or a control character refuses the path. The control
  // character U+0085 is written as two literals because a following b would otherwise be read as
  // part of the hex escape.
  const std::pair<std::string, std::optional<std::string>> paths[] = {
      {"/", "index.html"},           {"", "index.html"},     {"/catalog/catalog.json/", "catalog/catalog.json"},
      {"a//b", std::nullopt},        {".well-known/x", std::nullopt}, {"a/../b", std::nullopt},
      {"a\\b", std::nullopt},        {"a\tb", std::nullopt}, {"a\xC2\x85" "b", std::nullopt},
      {"caf\xC3\xA9.png", "caf\xC3\xA9.png"}};
  for (const auto& [in, out] : paths) EXPECT_EQ(store::clean_store_path(in), out) << in;
  // A package file has no age limit, pictures and fonts get an hour whatever the case of their
  // extension, and the rest get 30 seconds. The bare folder path catalog/packages counts among the
  // rest.
  const std::pair<std::string, std::optional<std::int64_t>> ages[] = {
      {"catalog/packages/notes-1.vapp", std::nullopt}, {"shots/Shot.PNG", 3600}, {"catalog/catalog.json", 30},
      {"catalog/packages", 30}, {"fonts/a.woff2", 3600}};
  for (const auto& [in, out] : ages) EXPECT_EQ(store::store_file_max_age(in), out) << in;
  // store_path keeps the slashes between segments, while url_slug_encode treats its input as a
  // single segment and encodes them too.
  EXPECT_EQ(store::store_path("a b/c.png"), "a%20b/c.png");
  EXPECT_EQ(store::url_slug_encode("a/b@c"), "a%2Fb%40c");
}

TEST(StorePaths, HeadersAndRefusals) {
  // Header names match in either case, and a line without a colon is passed over, not taken for a
  // header.
  const std::string dump = "HTTP/1.1 403 Forbidden\r\nX-Tamlix-Refused: clock\r\nx-tamlix-time: 1007200\r\nbad line\r\n";
  EXPECT_EQ(store::header_value(dump, "x-tamlix-refused"), "clock");
  EXPECT_EQ(store::header_value(dump, "X-TAMLIX-TIME"), "1007200");
  EXPECT_FALSE(store::header_value(dump, "bad line"));
  struct Case {
    std::uint16_t status;
    std::string headers;
    std::uint16_t want_status;
    std::string sentence;
  } cases[] = {
      {403, dump, 403,
       "Acme turned this computer away because its clock is off by about 120 minutes. Set the date and time "
       "automatically (Settings → Date & Time, Automatic Date & Time), then try again."},
      {403, "x-tamlix-refused: 1\nx-tamlix-time: soon\n", 403,
       "This build can't open Acme: install the latest work build of Tamlix."},
      {403, "", 403, "the store refused this address: it may have expired, or you need to sign in again"},
      {401, dump, 401, "the store refused this address: it may have expired, or you need to sign in again"},
  };
  for (const auto& c : cases) {
    // The local clock is given as 1'000'000 and the dump's time is 1007200, so the gap is 7200
    // seconds, or 120 minutes. The refusal header counts only with a 403: the same dump under a
    // 401 yields the plain sentence.
    const auto r = store::refused_reason(c.status, c.headers, "Acme", 1'000'000);
    EXPECT_EQ(r.status, c.want_status) << c.headers;
    EXPECT_EQ(r.sentence, c.sentence) << c.headers;
  }
  // Status 0 stands for no answer at all and names just the host. A status with no sentence of its
  // own, like 418, is passed on as 502, and 200 is no failure.
  EXPECT_EQ(store::status_failure(0, "https://s.example/x", "", "A")->sentence, "couldn't reach the store (s.example)");
  EXPECT_EQ(store::status_failure(418, "https://s.example/x", "", "A")->status, 502);
  EXPECT_FALSE(store::status_failure(200, "https://s.example/x", "", "A"));
}

TEST(StoreDownloads, CachedFreshThenFetchedAgainWhenAsked) {
  Store s;
  ASSERT_TRUE(s.server.started());
  s.server.put("catalog/catalog.json", "{\"apps\":[]}");
  EXPECT_EQ(outcome(s.get("catalog/catalog.json")), "bytes:{\"apps\":[]}");
  EXPECT_EQ(outcome(s.get("catalog/catalog.json")), "bytes:{\"apps\":[]}");
  EXPECT_EQ(s.server.asked("/catalog/catalog.json"), 1u);
  s.server.put("catalog/catalog.json", "{\"apps\":[1]}");
  // Passing true goes to the store although the cached copy is only moments old.
  EXPECT_EQ(outcome(s.get("catalog/catalog.json", true)), "bytes:{\"apps\":[1]}");
  EXPECT_EQ(s.server.asked("/catalog/catalog.json"), 2u);
  // Once older than its 30 s, a list is asked for again.
  set_mtime(store::store_cache_file(s.data, s.source, "catalog/catalog.json"), core::unix_now_secs() - 31);
  EXPECT_EQ(outcome(s.get("catalog/catalog.json")), "bytes:{\"apps\":[1]}");
  EXPECT_EQ(s.server.asked("/catalog/catalog.json"), 3u);
  s.server.put("a b.png", "png");
  EXPECT_EQ(outcome(s.get("a b.png")), "bytes:png");
  // The request carries the encoded path, while the caller and the cache go by the plain one.
  EXPECT_EQ(s.server.asked("/a%20b.png"), 1u);
}

// A file's change time can be a little ahead of the whole second the clock
// gives: a copy written just now is fresh, one from the future is not.
TEST(StoreDownloads, ACopyWrittenJustNowIsFresh) {
  TempDir dir;
  const fs::path file = dir / "catalog.json";
  // Written over and over across two turns of the second, where the two
  // clocks part.
  const std::int64_t start = core::unix_now_secs();
  for (int i = 0; core::unix_now_secs() < start + 2; ++i) {
    write_file(file, "{}");
    ASSERT_TRUE(store::cache_is_fresh(file, "catalog/catalog.json")) << "write " << i;
  }
  // Two minutes ahead is more than the difference between the two clocks can explain, so such a
  // copy isn't trusted to be fresh.
  set_mtime(file, core::unix_now_secs() + 120);
  EXPECT_FALSE(store::cache_is_fresh(file, "catalog/catalog.json"));
}

TEST(StoreDownloads, AStaleCopyServesOnlyWhenTheStoreCannotAnswer) {
  Store s;
  ASSERT_TRUE(s.server.started());
  s.server.put("list.json", "old");
  ASSERT_TRUE(s.get("list.json"));
  set_mtime(store::store_cache_file(s.data, s.source, "list.json"), core::unix_now_secs() - 600);
  // A 503 says nothing about the file itself, so the old copy is served. An explicit refresh gets
  // the failure instead, and a 404 or 401 is a real answer about this file that the old copy must
  // not hide.
  s.server.status("list.json", 503);
  EXPECT_EQ(outcome(s.get("list.json")), "bytes:old");
  EXPECT_EQ(outcome(s.get("list.json", true)), "502 the store answered 503");
  s.server.status("list.json", 404);
  EXPECT_EQ(outcome(s.get("list.json")), "404 no such file");
  s.server.status("list.json", 401);
  EXPECT_EQ(outcome(s.get("list.json")),
            "401 the store refused this address: it may have expired, or you need to sign in again");
}

TEST(StoreDownloads, AnAnswerCutShortIsNeverCached) {
  Store s;
  ASSERT_TRUE(s.server.started());
  s.server.put("catalog/catalog.json", "{\"apps\":[]}");
  s.server.cut_short("catalog/catalog.json");
  const auto r = s.get("catalog/catalog.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 502);
  EXPECT_EQ(r.error().sentence, "the store's answer was cut short (127.0.0.1)");
  EXPECT_FALSE(fs::exists(store::store_cache_file(s.data, s.source, "catalog/catalog.json")));
  // The bytes received so far must not stay behind under a temporary name either.
  EXPECT_TRUE(s.leftovers().empty());
}

TEST(StoreDownloads, SimultaneousDownloadsOfOneFileEachLandWhole) {
  Store s;
  ASSERT_TRUE(s.server.started());
  const std::string body(200'000, 'x');
  s.server.put("big.bin", body);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // The refresh flag makes each thread fetch for itself; without it a late thread could be
      // served the cached result of an earlier one. The counter is atomic because four threads
      // raise it.
      if (auto r = s.get("big.bin", true); r && *r == body) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
  EXPECT_EQ(read_all(store::store_cache_file(s.data, s.source, "big.bin")), body);
  // Each download must have removed or renamed its own partial file, even when another finished
  // with the same target first.
  EXPECT_TRUE(s.leftovers().empty());
}

TEST(StoreDownloads, PlainHttpOnlyToThisComputer) {
  TempDir dir;
  // No server is needed: the address is refused for being plain http to another machine, whereas
  // the local test server is reached over http in the other tests.
  const store::StoreSource lan{store::StoreSource::Kind::web, "http://192.168.1.20/", "", ""};
  EXPECT_EQ(outcome(store::download_store_file(dir.path(), lan, "catalog/signed.json", false)),
            "502 a store's address must be https (http only on this computer)");
}

TEST(StoreDownloads, ACompanyStoreGetsTheTokenOffTheCommandLine) {
  WorkBuildHome home{"acme"};
  Store s;
  ASSERT_TRUE(s.server.started());
  const std::string key = "KeyOfTheStore_0123456789";
  s.source = {store::StoreSource::Kind::web, s.server.url("w/" + key + "/c/acme/"), "acme", "Acme"};
  s.server.put("w/" + key + "/c/acme/me.json", "{}");
  // Holding the answer keeps the download in progress while the command lines are searched; once
  // it had finished, a child process that carried the token could already be gone.
  s.server.hold("w/" + key + "/c/acme/me.json");
  std::optional<store::StoreFileResult> got;
  std::thread t([&] { got = s.get("me.json", true); });
  // The search may start only when the server has seen the request, since the token to look for is
  // read from that request's headers.
  ASSERT_TRUE(eventually([&] { return s.server.asked("/w/" + key + "/c/acme/me.json") == 1; }, std::chrono::seconds(20)));
  const auto asked = s.server.requests().back();
  const std::string token = asked["headers"].value("X-Tamlix-Work-Build", "");
  EXPECT_FALSE(token.empty());
  EXPECT_FALSE(on_a_command_line(token));
  EXPECT_FALSE(on_a_command_line(key));
  // The answer has to be let go before the join, because the thread is waiting for it.
  s.server.release("w/" + key + "/c/acme/me.json");
  t.join();
  EXPECT_EQ(outcome(*got), "bytes:{}");
  // The header dump is gone with its request.
  EXPECT_TRUE(fs::is_empty(s.data / "store-cache" / ".headers"));
  // The folder for header dumps is open to its owner alone.
  EXPECT_EQ(mode_of(s.data / "store-cache" / ".headers") & 0777, 0700u);

  // Its clock refusal reads the dumped headers.
  s.server.clear("w/" + key + "/c/acme/me.json");
  s.server.status("w/" + key + "/c/acme/me.json", 403);
  s.server.headers("w/" + key + "/c/acme/me.json",
                   fmt::format("x-tamlix-refused: clock\nx-tamlix-time: {}\n", core::unix_now_secs() + 7200));
  const auto refused = s.get("me.json", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 403);
  // The store's time is set 7200 seconds ahead, but a second may pass before the comparison and
  // make it 119 minutes, so the text is matched only up to the first digit.
  EXPECT_TRUE(refused.error().sentence.starts_with("Acme turned this computer away because its clock is off by about 1"))
      << refused.error().sentence;

  // Another company's store is not this build's to open.
  s.source.company = "other";
  EXPECT_EQ(outcome(s.get("me.json", true)),
            "403 This work build of Tamlix isn't other's, so it can't open that company's store.");
}
