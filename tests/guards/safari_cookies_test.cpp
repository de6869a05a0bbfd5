// Safari's binary cookie files, built byte by byte in the test: pages,
// records, damaged records and files that are not cookie files at all.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guards/safari_cookies.hpp"

using tamlix::guards::all_safari_cookies;
using tamlix::guards::record_text;
using tamlix::guards::SafariCookie;

namespace {

void put_le32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = char((v >> (8 * i)) & 0xff);
}

void append_be32(std::string& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(char((v >> (8 * i)) & 0xff));
}

void put_double(std::string& b, std::size_t at, double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  for (int i = 0; i < 8; ++i) b[at + static_cast<std::size_t>(i)] = char((bits >> (8 * i)) & 0xff);
}

struct Fields {
  std::string domain = ".example.com";
  std::string name = "sid";
  std::string path = "/";
  std::string value = "v";
  std::uint8_t flags = 0;
  double expiry = 100;
  double created = 50;
};

std::string record(const Fields& f) {
  std::string r(56, '\0');
  r[8] = char(f.flags);
  std::uint32_t at = 56;
  const std::string* texts[] = {&f.domain, &f.name, &f.path, &f.value};
  for (int i = 0; i < 4; ++i) {
    put_le32(r, 16 + static_cast<std::size_t>(i) * 4, at);
    r += *texts[i];
    r.push_back('\0');
    at = static_cast<std::uint32_t>(r.size());
  }
  put_double(r, 40, f.expiry);
  put_double(r, 48, f.created);
  put_le32(r, 0, static_cast<std::uint32_t>(r.size()));
  return r;
}

std::string page(const std::vector<std::string>& records) {
  std::string p(8 + 4 * records.size(), '\0');
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  p[3] = 0;
  put_le32(p, 4, static_cast<std::uint32_t>(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    put_le32(p, 8 + i * 4, static_cast<std::uint32_t>(p.size()));
    p += records[i];
  }
  return p;
}

std::string file(const std::vector<std::string>& pages) {
  std::string f = "cook";
  append_be32(f, static_cast<std::uint32_t>(pages.size()));
  for (const auto& p : pages) append_be32(f, static_cast<std::uint32_t>(p.size()));
  for (const auto& p : pages) f += p;
  return f + "trailing checksum";
}

std::vector<std::string> names(const std::vector<SafariCookie>& cookies) {
  std::vector<std::string> out;
  for (const auto& c : cookies) out.push_back(c.name);
  return out;
}

}  // namespace

TEST(SafariCookies, ReadsEveryFieldOfARecord) {
  Fields f{.domain = ".shop.example.com", .name = "token", .path = "/cart", .value = "abc=1", .flags = 5,
           .expiry = 1000, .created = 10};
  const auto cookies = all_safari_cookies({file({page({record(f)})})});
  ASSERT_EQ(cookies.size(), 1u);
  const SafariCookie& c = cookies[0];
  EXPECT_EQ(c.domain, ".shop.example.com");
  EXPECT_EQ(c.name, "token");
  EXPECT_EQ(c.path, "/cart");
  EXPECT_EQ(c.value, "abc=1");
  EXPECT_TRUE(c.secure);
  EXPECT_TRUE(c.http_only);
  EXPECT_TRUE(c.expires);
  EXPECT_DOUBLE_EQ(c.expiry, 978308200.0);
  EXPECT_DOUBLE_EQ(c.created, 978307210.0);
}

TEST(SafariCookies, FlagsAndExpiry) {
  struct Case {
    std::uint8_t flags;
    double expiry;
    bool secure, http_only, expires;
    double unix_expiry;
  };
  const Case cases[] = {
      {0, 0, false, false, false, 978307200.0},   // a session cookie
      {1, 0.5, true, false, true, 978307200.5},   // half a second after Safari's epoch
      {4, -3, false, true, false, 978307197.0},   // a negative expiry never counts
      {2, 86400, false, false, true, 978393600.0},
  };
  for (const Case& k : cases) {
    const auto cookies = all_safari_cookies({file({page({record({.flags = k.flags, .expiry = k.expiry})})})});
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].secure, k.secure) << int(k.flags);
    EXPECT_EQ(cookies[0].http_only, k.http_only) << int(k.flags);
    EXPECT_EQ(cookies[0].expires, k.expires) << k.expiry;
    EXPECT_DOUBLE_EQ(cookies[0].expiry, k.unix_expiry);
  }
}

TEST(SafariCookies, FilesThatAreNotCookieFilesGiveNothing) {
  const std::string good = file({page({record({})})});
  std::string wrong_magic = good;
  wrong_magic[0] = 'C';
  std::string no_pages = good;
  no_pages[7] = 0;
  std::string too_many_pages = good;
  too_many_pages[4] = 0x7f;
  for (const std::string& bad : {std::string(), std::string("cook"), std::string("cook\0\0\0", 7), wrong_magic,
                                 no_pages, too_many_pages})
    EXPECT_TRUE(all_safari_cookies({bad}).empty()) << bad.size();
  EXPECT_EQ(all_safari_cookies({wrong_magic, good}).size(), 1u);
}

TEST(SafariCookies, ABrokenRecordLeavesTheOthers) {
  std::string short_size = record({.name = "short"});
  put_le32(short_size, 0, 40);
  std::string past_page = record({.name = "long"});
  put_le32(past_page, 0, 5000);
  std::string unterminated = record({.name = "open"});
  unterminated.pop_back();  // the value loses its NUL
  put_le32(unterminated, 0, static_cast<std::uint32_t>(unterminated.size()));
  std::string bad_utf8 = record({.name = std::string("bad\xff")});
  std::string offset_outside = record({.name = "outside"});
  put_le32(offset_outside, 16, 9999);
  const auto cookies = all_safari_cookies({file({page({record({.name = "first"}), short_size, past_page, unterminated,
                                                      bad_utf8, offset_outside, record({.name = "last"})})})});
  EXPECT_EQ(names(cookies), (std::vector<std::string>{"first", "last"}));
}

TEST(SafariCookies, RecordOffsetsOutsideThePageAreSkipped) {
  std::string p = page({record({.name = "a"}), record({.name = "b"})});
  put_le32(p, 8, static_cast<std::uint32_t>(p.size() - 2));  // the first record's size would not fit
  EXPECT_EQ(names(all_safari_cookies({file({p})})), (std::vector<std::string>{"b"}));
}

TEST(SafariCookies, APageWithABadCountIsSkipped) {
  std::string empty = page({record({.name = "x"})});
  put_le32(empty, 4, 0);
  std::string huge = page({record({.name = "y"})});
  put_le32(huge, 4, 100001);
  const auto cookies =
      all_safari_cookies({file({empty, page({record({.name = "kept"})}), huge, std::string("tiny")})});
  EXPECT_EQ(names(cookies), (std::vector<std::string>{"kept"}));
}

TEST(SafariCookies, ATruncatedFileKeepsItsEarlierPages) {
  const std::string whole =
      file({page({record({.name = "one"})}), page({record({.name = "two"})}), page({record({.name = "three"})})});
  const std::string cut = whole.substr(0, whole.size() - std::string("trailing checksum").size() - 10);
  EXPECT_EQ(names(all_safari_cookies({cut})), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(names(all_safari_cookies({cut, whole})), (std::vector<std::string>{"one", "two", "one", "two", "three"}));
}

TEST(SafariCookies, TheReaderStopsWhenAsked) {
  const std::string f = file({page({record({.name = "a"}), record({.name = "b"})}), page({record({.name = "c"})})});
  std::vector<std::string> seen;
  tamlix::guards::safari_cookies({f, f}, [&](const SafariCookie& c) {
    seen.push_back(c.name);
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(SafariCookies, RecordText) {
  const std::string r = std::string("ab\0cd\0ef", 8);
  EXPECT_EQ(record_text(r, 0), "ab");
  EXPECT_EQ(record_text(r, 3), "cd");
  EXPECT_EQ(record_text(r, 2), "");
  EXPECT_EQ(record_text(r, 6), std::nullopt);  // no NUL before the end
  EXPECT_EQ(record_text(r, 8), std::nullopt);
  EXPECT_EQ(record_text(std::string("\xc3\0", 2), 0), std::nullopt);
}
