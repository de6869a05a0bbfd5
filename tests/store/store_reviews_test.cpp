/*
 * Posts reviews through store::post_review and checks what is refused before sending, what the
 * request holds and how the store's answer is put into words. ReviewedStore lays out a data folder
 * with a stores file and an installed app, and runs a loopback server whose reply a test can
 * change. The tests then look at the returned ok and error members, the requests the server
 * received and the files left in the data folder.
 */
#include "store/store_reviews.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>

#include "apps/apps_fixtures.hpp"
#include "store/store_download.hpp"
#include "store/stores_file.hpp"
#include "store/zorv_store.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// An app installed from the App Store at a loopback address, which answers
// every review with the reply a test sets.
struct ReviewedStore {
  // The order matters: the server's answer uses lock and reply, so both are built before it and
  // outlive it, and address needs the server's port.
  TempDir dir;
  fs::path data = dir / "data";
  fs::path home = dir / "home";
  std::mutex lock;
  std::string reply = LoopbackServer::json_reply(R"({"review":{"id":"r1","stars":4}})");
  LoopbackServer server{LoopbackServer::Answer([this](int conn) {
    // Keeps answer() from swapping the reply while it is being sent.
    std::lock_guard hold(lock);
    ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
  })};
  std::string address = server.url("/");

  ReviewedStore() {
    fs::create_directories(home);
    EXPECT_TRUE(store::write_stores(data, store::Stores{address, {}, "store"}));
    // Lamp meets every condition for a review: it came from the catalog, from the store named
    // "store", at the address in the stores file.
    install("lamp", "catalog", Json{{"store", "store"}, {"store_address", address}});
  }
  // Reads back the apps already installed before adding one, so earlier installs such as lamp stay
  // in the list. The trust record is taken by value and given its source and sealing time here.
  void install(const std::string& id, const std::string& source, Json trust, std::uint64_t build = 7) {
    auto record = installed_record(id, build);
    record["source"] = source;
    Json apps = fs::exists(data / "apps" / "installed.json")
                    ? Json::parse(read_all(data / "apps" / "installed.json"))["apps"]
                    : Json::array();
    apps.push_back(record);
    write_installed(data, apps);
    trust["source"] = source;
    trust["sealed_at"] = 1700000000;
    write_file(make_build(data, id, build) / "signature" / "trust.json", trust.dump());
  }
  void answer(std::string text) {
    std::lock_guard hold(lock);
    reply = std::move(text);
  }
  Json post(const std::string& id, const Json& review) { return store::post_review(data, home, id, review); }
  // Boils the result down to one string to compare. A result without an ok member counts as a
  // success, and a refusal without an error text reads "?".
  std::string error(const std::string& id, const Json& review) {
    const Json r = post(id, review);
    return r.value("ok", true) ? "ok" : r.value("error", std::string("?"));
  }
  // Uses the same kind of source and address as the store under test, so it names the very file
  // that a post drops.
  fs::path cached_reviews(const std::string& id) const {
    return store::store_cache_file(data, {store::StoreSource::Kind::web, address, "", ""}, "reviews/" + id + ".json");
  }
};

Json good_review() { return Json{{"stars", 4}, {"title", "Bright"}, {"text", "Lights the shed."}, {"name", "Ann"}}; }

// The 4 steps over the two line breaks that end the headers; the request must have them.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST(StoreReviews, AReviewIsCheckedBeforeAnythingIsSent) {
  ReviewedStore store;
  // 80 characters but 81 bytes in UTF-8, so it tells a count of characters from a count of bytes.
  // With one more letter it is refused, and alone it is sent.
  const std::string accented = std::string(79, 'a') + "\u00E9";
  // The numbers sit just outside each limit: 0 and 6 stars, then 81, 2001 and 41 characters.
  struct Case {
    Json review;
    std::string said;
  } cases[] = {
      {Json{{"stars", 4.5}}, "pick one to five stars"},
      {Json{{"stars", 0}}, "pick one to five stars"},
      {Json{{"stars", 6}}, "pick one to five stars"},
      {Json{{"stars", "5"}}, "pick one to five stars"},
      {Json{{"title", "fine"}}, "pick one to five stars"},
      // Stars come first, even when the texts are wrong too.
      {Json::array({5}), "pick one to five stars"},
      {Json{{"stars", 5}, {"title", accented + "b"}}, "the title is longer than 80 characters"},
      {Json{{"stars", 5}, {"text", std::string(2001, 'x')}}, "the review is longer than 2000 characters"},
      {Json{{"stars", 5}, {"name", std::string(41, 'n')}}, "the name is longer than 40 characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(store.error("lamp", c.review), c.said) << c.review.dump();
  EXPECT_TRUE(store.server.requests().empty());

  // 4.0 is four stars; an accented letter is one character; white space is trimmed away.
  const Json sent = store.post("lamp", Json{{"stars", 4.0}, {"title", accented}, {"text", "  \n "}, {"name", 3}});
  ASSERT_EQ(sent, Json::parse(R"({"ok":true,"review":{"id":"r1","stars":4}})")) << sent.dump();
  ASSERT_EQ(store.server.requests().size(), 1u);
  const std::string request = store.server.requests().front();
  EXPECT_TRUE(request.starts_with("POST /reviews/v1/apps/lamp HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos) << request;
  // Compared as text, so the order of members counts and 4.0 must go out as 4. A name that isn't
  // text is sent empty, not refused, and the build comes from the installed record.
  EXPECT_EQ(body_of(request), Json({{"stars", 4}, {"title", accented}, {"text", ""}, {"name", ""}, {"build", 7}}).dump());
}

// Each app here fails one of the conditions that lamp meets, and they all get the same sentence.
TEST(StoreReviews, OnlyAnAppFromThisAppStoreIsReviewed) {
  ReviewedStore store;
  const std::string first = "Get the app from the App Store first: only an app installed from it can be reviewed here";
  store.install("made-here", "folder", Json{{"store", "store"}, {"store_address", store.address}});
  store.install("from-work", "catalog", Json{{"store", "company:acme"}, {"store_address", store.address}});
  store.install("elsewhere", "catalog", Json{{"store", "store"}, {"store_address", store.address + "other/"}});
  store.install("no-address", "catalog", Json{{"store", "store"}});
  store.install("no-trust", "catalog", Json::object());
  // The install helper writes a trust file each time, so it is taken away again to leave an
  // installed app without one; 7 is the helper's default build.
  fs::remove(store.data / "apps" / "no-trust" / "7" / "signature" / "trust.json");
  for (const char* id : {"made-here", "from-work", "elsewhere", "no-address", "no-trust", "not-installed"})
    EXPECT_EQ(store.error(id, good_review()), first) << id;
  // An id of the wrong form has its own sentence, apart from that for an app that isn't installed.
  EXPECT_EQ(store.error("Not An Id", good_review()), "not an app id");
  EXPECT_TRUE(store.server.requests().empty());

  // A store site folder on this computer takes no reviews; no store at all neither.
  TempDir bare;
  EXPECT_EQ(store::post_review(bare / "data", bare / "home", "lamp", good_review())["error"],
            "the App Store isn't on this computer");
  // The site's index page alone is enough to count as a store on this computer, which changes the
  // sentence from no store to one that isn't online.
  write_file(store::store_site_index_path(bare / "home"), "<html></html>");
  EXPECT_EQ(store::post_review(bare / "data", bare / "home", "lamp", good_review())["error"],
            "reviews need the online App Store");
}

TEST(StoreReviews, TheReviewerTokenIsMadeOnceKeptPrivateAndNeverLeftInAHeaderFile) {
  ReviewedStore store;
  const fs::path file = store.data / "apps" / "reviewer";
  // Cuts the token out of a recorded request: 19 is the length of the header's name, colon and
  // space. Without the header it gives an empty string, which equals no token.
  const auto token_sent = [&](std::size_t request) {
    const std::string r = store.server.requests().at(request);
    const auto at = r.find("X-Tamlix-Reviewer: ");
    return at == std::string::npos ? std::string() : r.substr(at + 19, r.find("\r\n", at) - at - 19);
  };
  ASSERT_EQ(store.error("lamp", good_review()), "ok");
  const std::string token = read_all(file);
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(store::is_reviewer_token(token));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(token_sent(0), token);
  // The token is kept in its one file and in no other the call wrote.
  for (const auto& entry : fs::recursive_directory_iterator(store.data))
    if (entry.is_regular_file() && entry.path() != file) {
      EXPECT_EQ(read_all(entry.path()).find(token), std::string::npos) << entry.path();
    }

  // The same token next time, trimmed, with the file left as it was.
  write_file(file, token + "\n");
  ASSERT_EQ(store.error("lamp", good_review()), "ok");
  EXPECT_EQ(token_sent(1), token);
  EXPECT_EQ(read_all(file), token + "\n");

  // Too short, or with a character no token has: a new one takes its place.
  int sent = 2;
  // Starts at 2 above because two requests have gone out already; each round adds one.
  for (const std::string& bad : {std::string(31, 'a'), std::string(20, 'a') + "+" + std::string(20, 'b')}) {
    // The mode is loosened as well, so the 0600 found afterwards shows that the replacement sets
    // it again.
    write_file(file, bad);
    ::chmod(file.c_str(), 0644);
    ASSERT_EQ(store.error("lamp", good_review()), "ok");
    const std::string fresh = read_all(file);
    EXPECT_EQ(fresh.size(), 43u);
    EXPECT_EQ(token_sent(sent++), fresh);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // 128 characters pass and 129 don't, so 128 is the longest a token may be.
  EXPECT_FALSE(store::is_reviewer_token(std::string(129, 'a')));
  EXPECT_TRUE(store::is_reviewer_token(std::string(128, '_')));
}

TEST(StoreReviews, TheStoresAnswerIsSaidAndTheCachedReviewsAreDropped) {
  ReviewedStore store;
  // The no-app code wins over both the message and the status 429. Otherwise a message is trimmed
  // and shown as it is, and a blank or unreadable one gives way to the sentence for the status:
  // 404 and 429 have their own, 500 is named by number. A 200 without a review isn't a success.
  struct Case {
    int status;
    std::string body;
    std::string said;
  } cases[] = {
      {201, R"({"review":{"id":"r2"}})", "ok"},
      {200, "{}", "the store answered 200"},
      {404, R"({"message":"  not today  "})", "not today"},
      {429, R"({"error":"no-app","message":"x"})", "this app isn't in the online App Store yet, so it can't be reviewed"},
      {404, "not json", "the App Store doesn't take reviews yet"},
      {429, R"({"message":"   "})", "that's a lot of reviews for one day: try again tomorrow"},
      {500, "{}", "the store answered 500"},
  };
  for (const Case& c : cases) {
    // Written afresh for each case, since the post before removed it; refusals by the store drop
    // it too.
    write_file(store.cached_reviews("lamp"), "[]");
    store.answer(LoopbackServer::json_reply(c.body, c.status));
    EXPECT_EQ(store.error("lamp", good_review()), c.said) << c.status << " " << c.body;
    EXPECT_FALSE(fs::exists(store.cached_reviews("lamp"))) << c.body;
  }
}

TEST(StoreReviews, PlainHttpGoesOnlyToThisComputerAndAnUnreachableStoreIsNamed) {
  ReviewedStore store;
  // A plain http store on another host: refused, and its cached reviews still dropped.
  const std::string outside = "http://store.example/";
  ASSERT_TRUE(store::write_stores(store.data, store::Stores{outside, {}, "store"}));
  // Its trust names the same outside address as the stores file, so the app passes the origin
  // check and meets the rule on https. The other tests post over plain http to the loopback
  // address.
  store.install("far", "catalog", Json{{"store", "store"}, {"store_address", outside}});
  const fs::path far_cache =
      store::store_cache_file(store.data, {store::StoreSource::Kind::web, outside, "", ""}, "reviews/far.json");
  write_file(far_cache, "[]");
  EXPECT_EQ(store.error("far", good_review()), "the App Store's address must be https");
  EXPECT_FALSE(fs::exists(far_cache));

  // Nothing listens at the store's address any more.
  std::string gone;
  {
    // The server ends with this block and only its address is kept, so the post finds nobody
    // there.
    LoopbackServer closed{LoopbackServer::json_reply("{}")};
    gone = closed.url("/");
  }
  ASSERT_TRUE(store::write_stores(store.data, store::Stores{gone, {}, "store"}));
  store.install("near", "catalog", Json{{"store", "store"}, {"store_address", gone}});
  EXPECT_EQ(store.error("near", good_review()), "the App Store couldn't be reached (127.0.0.1)");
  // A failed post must leave no temporary folder behind.
  EXPECT_FALSE(fs::exists(store.data / "apps" / "tmp"));
  // The fixture's first server is still running, so this shows that neither post went to it
  // instead.
  EXPECT_TRUE(store.server.requests().empty());
}

}  // namespace
