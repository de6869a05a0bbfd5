/*
 * Runs is_valid_mailto over a table of addresses. The accepted rows have a lower-case scheme, a
 * name, and a domain with a dot inside it; blanks and control bytes are refused wherever they
 * stand.
 */
#include "core/mail_links.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamlix::core {
namespace {

TEST(MailLinks, AMailtoWithANameAndADottedDomainAlone) {
  // 7 + 2029 + 12 bytes make exactly 2048, the longest address accepted; the row with one more
  // byte must fail.
  const std::string longest = "mailto:" + std::string(2029, 'a') + "@example.com";
  const struct {
    std::string address;
    bool valid;
  } cases[] = {
      {"mailto:ada@example.com", true},
      {"mailto:a@b.example?subject=x", true},
      {"mailto:ada@example.com?cc=bob@example.org", true},
      {longest, true},
      {longest + "m", false},
      {"mailto:ada@example.", false},
      {"mailto:@example.com", false},
      {"mailto:ada@.example.com", false},
      {"mailto:ada@example", false},
      {"mailto:nobody", false},
      {"mailto:ada?to=bob@example.org", false},
      {"MAILTO:ada@example.com", false},
      {"https://ada@example.com", false},
      {"mailto:ada@exa mple.com", false},
      {"mailto:ada@example.com\t", false},
      {"mailto:ada@ex\xc2\x85" "ample.com", false},
      {"mailto:ada@ex\xe2\x80\x83" "ample.com", false},
      {"mailto:ada\x7f@example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_mailto(c.address), c.valid) << c.address;
}

}  // namespace
}  // namespace tamlix::core
