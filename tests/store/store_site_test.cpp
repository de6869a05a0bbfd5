/*
 * Exercises the store's request handling from its small parts up to whole answers: range parsing,
 * path cleaning and freshness ages first, then full requests. Site stands in for a web store: it
 * writes a stores.json whose store_url is a loopback server, so a request goes through the source
 * lookup, the fetch and the store-cache folder before its range is cut. The server's request log
 * then tells a fresh fetch from a kept copy. The last test uses a store folder under a home
 * directory instead, where no server takes part.
 */
#include "store/store_site.hpp"
#include "store/zorv_store.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <map>

#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

// Flattens the three possible answers into one comparable string; the end is inclusive, so 2-4
// means three bytes.
std::string range_text(const store::RangeAnswer& a) {
  if (std::holds_alternative<store::Unsatisfiable>(a)) return "416";
  if (std::holds_alternative<store::IgnoreRange>(a)) return "ignore";
  const auto& r = std::get<store::ByteRange>(a);
  return std::to_string(r.start) + "-" + std::to_string(r.end);
}

// Returns the first header with exactly this spelling, and a marker when there is none, so a test
// can also assert absence.
std::string header(const store::StoreResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "(none)";
}

// A store site on a loopback server, with this copy's data folder pointing at it.
struct Site {
  TempDir dir;
  fs::path data = dir / "data";
  // Keyed by the path as it stands in the request line, leading slash included. Declared before
  // server, so the map is built before the answering lambda can read it and destroyed after the
  // server is.
  std::map<std::string, std::string> files = {
      {"/index.html", "<!doctype html><html><head><title>S</title></head><body>store</body></html>"},
      {"/ten.bin", "0123456789"},
      {"/art/a.png", "png-bytes"},
      {"/catalog/catalog.json", "{}"},
      {"/reviews/x.mp4", "0123456789"},
  };
  // Filled in by the constructor body, after server exists; the lambda reads the request log
  // through it, so no request may arrive earlier.
  LoopbackServer* self = nullptr;
  LoopbackServer server{LoopbackServer::Answer([this](int conn) {
    // The newest logged request is taken as the one on this connection, which holds because the
    // tests ask for one file at a time.
    const std::string request = self->requests().back();
    // Skips the four characters of "GET ". For "GET /ten.bin HTTP/1.1" the next space is at 12, so
    // 12 - 4 = 8 characters are kept: "/ten.bin".
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    auto it = files.find(path);
    const std::string reply =
        it == files.end() ? "HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n"
                          : fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", it->second.size(), it->second);
    ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
  })};
  Site() {
    self = &server;
    write_file(data / "apps" / "stores.json",
               nlohmann::ordered_json({{"store_url", server.url("/")}, {"companies", nlohmann::ordered_json::array()},
                                       {"pick", ""}})
                   .dump());
  }
  store::StoreResponse get(const std::string& path, std::optional<std::string> range = std::nullopt) {
    return store::serve_store_request(data, dir.path(), path, range);
  }
  // The space after the path makes the match exact, so a longer path with the same beginning isn't
  // counted.
  std::size_t asked(const std::string& path) {
    std::size_t n = 0;
    for (const std::string& r : server.requests())
      if (r.starts_with("GET " + path + " ")) ++n;
    return n;
  }
};

}  // namespace

TEST(StoreSite, ByteRangesFollowTheOneRangeRule) {
  // All for a size of 10. A suffix of 3 starts at 10 - 3 = 7, and one of 20 is cut to the whole
  // file; an end of 100 becomes 9. A start at the size itself is 416, while backwards, multiple,
  // signed or overflowing values are ignored.
  const std::pair<std::string, std::string> cases[] = {
      {"bytes=0-", "0-9"},   {"bytes=0-100", "0-9"}, {"bytes=-3", "7-9"},     {"bytes=-20", "0-9"},
      {"bytes=10-", "416"},  {"bytes=-0", "416"},    {"bytes=5-2", "ignore"}, {"bytes=0-1,4-5", "ignore"},
      {"bytes=+2-4", "ignore"}, {"items=0-1", "ignore"}, {"bytes=abc", "ignore"}, {" bytes= 2 - 4 ", "2-4"},
      {"bytes=-", "ignore"}, {"bytes=-+3", "ignore"}, {"bytes=99999999999999999999-", "ignore"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(range_text(store::parse_byte_range(value, 10)), want) << value;
  // An empty file has no byte to give, so both an open range and a suffix are unsatisfiable.
  EXPECT_EQ(range_text(store::parse_byte_range("bytes=0-", 0)), "416");
  EXPECT_EQ(range_text(store::parse_byte_range("bytes=-5", 0)), "416");
}

TEST(StoreSite, PathsAndFreshness) {
  // One bad segment or character refuses the whole path; nothing is repaired, not even a doubled
  // slash.
  const std::pair<std::string, std::optional<std::string>> paths[] = {
      {"", "index.html"}, {"a/b.png", "a/b.png"}, {"a//b", std::nullopt}, {".hidden", std::nullopt},
      {"a/../b", std::nullopt}, {"a\\b", std::nullopt}, {"a\nb", std::nullopt}};
  for (const auto& [in, out] : paths) EXPECT_EQ(store::clean_store_path(in), out) << in;
  // Seconds. The extension is compared without regard to case, and the packages rule needs the
  // full folder name: packagesx falls back to 30.
  const std::pair<std::string, std::optional<std::int64_t>> ages[] = {
      {"catalog/packages/x.vapp", std::nullopt}, {"art/A.PNG", 3600}, {"v.mp4", 3600}, {"catalog/catalog.json", 30},
      {"catalog/packagesx/y", 30}};
  for (const auto& [in, out] : ages) EXPECT_EQ(store::store_file_max_age(in), out) << in;
  EXPECT_EQ(store::store_path("a b/c%d.png"), "a%20b/c%25d.png");
}

TEST(StoreSite, TheKeysScriptNeedsNoStore) {
  TempDir dir;
  // Neither folder holds a store, yet the script is answered.
  const auto keys = store::serve_store_request(dir / "data", dir.path(), "/__tamlix/keys.js", std::nullopt);
  EXPECT_EQ(keys.status, 200);
  EXPECT_EQ(keys.content_type, "text/javascript; charset=utf-8");
  EXPECT_NE(keys.body.find("tamlix.keys/1"), std::string::npos);
  EXPECT_EQ(header(keys, "Content-Length"), "(none)");
}

TEST(StoreSite, PagesGetTheKeysTagAndRangesAreServed) {
  Site s;
  // The range is not applied to the page, which comes back whole with status 200 and the script
  // placed straight after the head tag.
  const auto page = s.get("/", "bytes=0-3");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<head><script src=\"/__tamlix/keys.js\"></script><title>"), std::string::npos) << page.body;
  EXPECT_EQ(header(page, "Accept-Ranges"), "bytes");

  const auto first = s.get("/ten.bin", "bytes=-3");
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, "789");
  EXPECT_EQ(header(first, "Content-Range"), "bytes 7-9/10");
  const auto again = s.get("/ten.bin", "bytes=2-4");
  EXPECT_EQ(again.body, "234");
  const auto over = s.get("/ten.bin", "bytes=10-");
  EXPECT_EQ(over.status, 416);
  EXPECT_EQ(over.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(header(over, "Content-Range"), "bytes */10");
  EXPECT_EQ(header(over, "Accept-Ranges"), "(none)");
  EXPECT_EQ(s.get("/ten.bin", "bytes=5-2").body, "0123456789");
  // A file of a short freshness limit is fetched again once that passes; pictures keep for an hour.
  EXPECT_EQ(s.asked("/ten.bin"), 1u);
  // The cache folder is the store's key with "web:" replaced by "web-", hence substr(4). Moving
  // the file's time back 31 seconds puts it just past the 30 second limit.
  set_mtime(s.data / "store-cache" / ("web-" + store::store_cache_key(*store::find_store_source(s.data, s.dir.path())).substr(4)) / "ten.bin",
            std::time(nullptr) - 31);
  EXPECT_EQ(s.get("/ten.bin", "bytes=0-0").body, "0");
  EXPECT_EQ(s.asked("/ten.bin"), 2u);
  EXPECT_EQ(s.get("/art/a.png").body, "png-bytes");
  EXPECT_EQ(s.get("/art/a.png", "bytes=0-2").body, "png");
  EXPECT_EQ(s.asked("/art/a.png"), 1u);
  // Reviews go the whole-file way, the range cut from its answer.
  const auto review = s.get("/reviews/x.mp4", "bytes=0-1");
  EXPECT_EQ(review.status, 206);
  EXPECT_EQ(review.body, "01");
  EXPECT_EQ(header(review, "Content-Range"), "bytes 0-1/10");
}

TEST(StoreSite, RefusalsKeepTheirStatus) {
  Site s;
  const auto missing = s.get("/nothing.css");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such file");
  // A broken percent escape is a bad request, whereas a hidden name is answered like a missing
  // file.
  EXPECT_EQ(s.get("/%zz").status, 400);
  EXPECT_EQ(s.get("/.env").status, 404);
  // The loopback server sends no Content-Type, so this one is set on the serving side.
  EXPECT_EQ(header(s.get("/catalog/catalog.json"), "Content-Type"), "application/json");
}

TEST(StoreSite, AFolderStoreHandsOutNothingOutsideItself) {
  TempDir home, data;
  const fs::path site = store::store_site_index_path(home.path()).parent_path();
  write_file(site / "index.html", "<html><head></head><body>here</body></html>");
  write_file(site / "shots" / "a.png", std::string("\x89PNG\r\n", 6));
  write_file(site / "inner" / "x.txt", "inside");
  fs::create_directory_symlink(site / "inner", site / "linked");
  write_file(home / "secret.txt", "outside");
  fs::create_symlink(home / "secret.txt", site / "secret.txt");
  EXPECT_TRUE(store::find_folder_store_file(site, "inner/x.txt"));
  EXPECT_FALSE(store::find_folder_store_file(site, "linked/x.txt")) << "a linked folder, even one inside";
  EXPECT_FALSE(store::find_folder_store_file(site, "secret.txt"));
  EXPECT_FALSE(store::find_folder_store_file(site, "inner"));

  const auto page = store::serve_store_page(data.path(), home.path(), "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, "<html><head><script src=\"/__tamlix/keys.js\"></script></head><body>here</body></html>");
  const auto png = store::serve_store_page(data.path(), home.path(), "/shots/a.png");
  EXPECT_EQ(png.body, std::string("\x89PNG\r\n", 6));
  // Bytes 1 to 3 of the six are the letters after the leading 0x89.
  const auto ranged = store::serve_store_request(data.path(), home.path(), "/shots/a.png", "bytes=1-3");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, "PNG");
  EXPECT_EQ(store::serve_store_page(data.path(), home.path(), "/linked/x.txt").status, 404);
  EXPECT_EQ(store::serve_store_page(data.path(), home.path(), "/%zz").status, 400);

  TempDir bare;
  const auto none = store::serve_store_page(bare.path(), bare.path(), "/");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "the App Store isn't on this computer");
}
