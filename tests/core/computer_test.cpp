/*
 * Checks how the machine's display name is cleaned, where it is read from and that it is kept, and
 * separately how documents are ordered by kind. Raw text goes through clean_computer_name, then
 * read_computer_name is given files in a temporary folder. A missing file or an empty name there
 * must give the cleaned host name.
 */
#include "core/computer.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::TempDir;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(ComputerName, CleanedFromWhatTheSystemGives) {
  struct Case {
    std::string raw;
    std::string name;
  };
  // The limit counts characters, not bytes: 64 copies of é survive although they take 128 bytes.
  // Control characters vanish without leaving a space, so the tab joins "two" and "words", and a
  // byte that is not UTF-8 becomes the replacement character.
  const Case cases[] = {
      {"  Anna's Laptop\n", "Anna's Laptop"},
      {"two\twords", "twowords"},
      {repeat("x", 80), repeat("x", 64)},
      {repeat("é", 80), repeat("é", 64)},
      {repeat("y", 64) + "\x01", repeat("y", 64)},
      {"a\x7f" "b\xc2\x85" "c", "abc"},  // DEL and U+0085 are control characters
      {"\xe2\x80\x83name\xe2\x80\x83", "name"},  // Unicode white space at both ends
      {"bad\xff", "bad\xef\xbf\xbd"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_computer_name(c.raw), c.name) << c.raw;
}

TEST(ComputerName, PrettyNameFromMachineInfoElseHostName) {
  TempDir dir;
  struct Case {
    std::string file;
    std::string name;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Anna's \\\"Mac\\\"\"\nCHASSIS=laptop\n", "Anna's \"Mac\""},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME='Studio PC'\n", "Studio PC"},
      {"PRETTY_HOSTNAME=plain\n", "plain"},
  };
  for (const auto& c : cases) {
    tamlix::test::write_all(dir / "machine-info", c.file);
    EXPECT_EQ(read_computer_name(dir / "machine-info"), c.name) << c.file;
  }
  // The buffer starts zeroed and gethostname is told of one byte less, so the name ends in a zero
  // even if it is cut.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(read_computer_name(dir / "absent"), clean_computer_name(host));
  tamlix::test::write_all(dir / "machine-info", "PRETTY_HOSTNAME=\"\"\n");
  EXPECT_EQ(read_computer_name(dir / "machine-info"), clean_computer_name(host));
}

TEST(ComputerName, WorkedOutOnce) {
  const std::string& first = computer_name();
  // Comparing addresses shows that both calls return the same string object, which equal text
  // would not prove.
  EXPECT_EQ(&computer_name(), &first);
  // The limit is 64 characters and UTF-8 uses at most four bytes for one, hence 256 bytes.
  EXPECT_LE(first.size(), 64u * 4);
}

TEST(DocOrder, ByKindRankKeepingGatheredOrder) {
  struct Doc {
    std::string kind;
    std::string name;
  };
  std::vector<Doc> docs = {{"manual", "m1"}, {"knowledge", "k"}, {"README", "upper"}, {"readme", "r"},
                           {"manual", "m2"}, {"dovrin", "d"},    {"charter", "c"},    {"brief", "b"}};
  sort_docs_by_kind(docs, [](const Doc& d) { return d.kind; });
  std::vector<std::string> names;
  for (const auto& d : docs) names.push_back(d.name);
  // Capital "README" is not the ranked "readme": it shares the last rank with "manual", where m1,
  // upper and m2 keep the order in which they were gathered.
  EXPECT_EQ(names, (std::vector<std::string>{"r", "d", "c", "b", "k", "m1", "upper", "m2"}));
}

