// Safari's binary cookie files, made by hand byte by byte, read back.
#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "keeper/safari_cookies.hpp"

using namespace tamlix;

namespace {

void put_le32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = char((v >> (8 * i)) & 0xFF);
}
void put_be32(std::string& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(char((v >> (8 * i)) & 0xFF));
}
void put_double(std::string& b, std::size_t at, double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  for (int i = 0; i < 8; ++i) b[at + static_cast<std::size_t>(i)] = char((bits >> (8 * i)) & 0xFF);
}

struct Cookie {
  std::string domain, name, path, value;
  std::uint8_t flags = 0;
  double expiry = 0, created = 0;
};

std::string record(const Cookie& c) {
  std::string r(56, '\0');
  r[8] = char(c.flags);
  std::uint32_t at = 56;
  const std::string* texts[] = {&c.domain, &c.name, &c.path, &c.value};
  for (int i = 0; i < 4; ++i) {
    put_le32(r, 16 + 4 * static_cast<std::size_t>(i), at);
    r += *texts[i];
    r.push_back('\0');
    at = static_cast<std::uint32_t>(r.size());
  }
  put_double(r, 40, c.expiry);
  put_double(r, 48, c.created);
  put_le32(r, 0, static_cast<std::uint32_t>(r.size()));
  return r;
}

std::string page(const std::vector<std::string>& records) {
  std::string p(8 + 4 * records.size(), '\0');
  p[0] = 0, p[1] = 0, p[2] = 1, p[3] = 0;
  put_le32(p, 4, static_cast<std::uint32_t>(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    put_le32(p, 8 + 4 * i, static_cast<std::uint32_t>(p.size()));
    p += records[i];
  }
  return p;
}

std::string file(const std::vector<std::string>& pages) {
  std::string f = "cook";
  put_be32(f, static_cast<std::uint32_t>(pages.size()));
  for (const auto& p : pages) put_be32(f, static_cast<std::uint32_t>(p.size()));
  for (const auto& p : pages) f += p;
  return f + "checksum";
}

}  // namespace

TEST(SafariCookies, ReadsPagesAndRecords) {
  const std::string bytes = file({
      page({record({".example.com", "sid", "/", "abc", 5, 100, 50}), record({"example.com", "__cf_bm", "/", "x"})}),
      page({record({"shop.test", "cart", "", "1", 0, 0, 10})}),
  });
  const auto cookies = keeper::read_binary_cookies(bytes);
  ASSERT_EQ(cookies.size(), 2u);
  const auto& c = cookies[0];
  EXPECT_EQ((std::vector<std::string>{c.domain, c.name, c.path, c.value}),
            (std::vector<std::string>{".example.com", "sid", "/", "abc"}));
  EXPECT_EQ(c.expires, 978307300.0);
  EXPECT_EQ(c.created, 978307250.0);
  EXPECT_TRUE(c.secure);
  EXPECT_TRUE(c.http_only);
  EXPECT_EQ(cookies[1].expires, std::nullopt) << "a session cookie";
  EXPECT_FALSE(cookies[1].secure);
}

TEST(SafariCookies, MalformedPartsGiveNothingOfTheirOwn) {
  std::string bad_text = record({"example.com", "sid", "/", "v"});
  bad_text[56] = char(0xFF);  // the domain is not UTF-8
  std::string short_record = record({"example.com", "a", "/", "v"});
  put_le32(short_record, 0, 40);
  EXPECT_TRUE(keeper::read_binary_cookies("nope").empty());
  EXPECT_TRUE(keeper::read_binary_cookies("cook\0\0\0\0").empty());
  const auto some = keeper::read_binary_cookies(
      file({page({bad_text, short_record, record({"example.com", "", "/", "v"}), record({"ok.test", "k", "/", "v"})})}));
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].domain, "ok.test");
  // A second page that runs past the end of the file stops the reading there.
  std::string cut = file({page({record({"a.test", "k", "/", "v"})}), page({record({"b.test", "k", "/", "v"})})});
  cut.resize(cut.size() - 8 - 20);
  const auto first = keeper::read_binary_cookies(cut);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].domain, "a.test");
}
