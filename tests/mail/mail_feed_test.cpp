/*
 * Checks how Gmail's Atom feed text becomes entries, and how senders are told apart. The first
 * half builds feeds as strings and runs them through parse_gmail_atom, covering counts, ids,
 * links, times and entries that must be dropped, then tests tag lookup and text decoding alone.
 * The second half tests plain functions on addresses, names and phrases, plus the rule for which
 * pages count as Google's. Tables pair each input with its result, and many rows sit just either
 * side of a rule's edge.
 */
#include "mail/mail_feed.hpp"

#include <gtest/gtest.h>

using namespace tamlix;
using namespace tamlix::mail;

namespace {

// The link goes into the attribute as given, so it must already have its & written as &amp;.
// id_tag and extra are whole tags, which lets a test leave them out. The address has capitals to
// show that it is lowered on reading.
std::string atom_entry(std::string_view link, std::string_view id_tag, std::string_view extra = "") {
  return fmt::format(R"(<entry><title>Hi &amp; bye</title><summary>short</summary><link rel="alternate" href="{}" type="text/html" />{}<author><name>Ann Lee</name><email>Ann@Example.COM</email></author>{}</entry>)",
                     link, id_tag, extra);
}

// The count is text rather than a number so that unreadable counts can be written too.
std::string atom_feed(std::string_view count, const std::vector<std::string>& entries) {
  std::string out = fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?><feed version="0.3" xmlns="http://purl.org/atom/ns#"><title>Gmail - Inbox</title><fullcount>{}</fullcount>)",
      count);
  for (const auto& e : entries) out += e;
  return out + "</feed>";
}

// The entities must be decoded before the query is split; otherwise the key would read
// "amp;message_id".
constexpr std::string_view kLink = "https://mail.google.com/mail/u/0?account_id=a@b.c&amp;message_id=18d0abcDEF&amp;view=conv";

}  // namespace

TEST(GmailAtom, FeedsAndCounts) {
  // A sign-in page gives no result at all, which callers can tell apart from a feed with nothing
  // in it.
  EXPECT_FALSE(parse_gmail_atom("<html><body>Sign in</body></html>", false));
  // Spaces and a plus sign are accepted. Words, negative numbers and values too large for 32 bits
  // count as 0, and the feed is still read.
  const std::pair<const char*, std::uint32_t> counts[] = {
      {"12", 12}, {" 12 ", 12}, {"+7", 7}, {"abc", 0}, {"-3", 0}, {"", 0}, {"99999999999", 0}};
  for (const auto& [text, n] : counts) {
    const auto page = parse_gmail_atom(atom_feed(text, {}), false);
    ASSERT_TRUE(page) << text;
    EXPECT_EQ(page->fullcount, n) << text;
    EXPECT_TRUE(page->entries.empty());
  }
  // A feed without the tag at all.
  const auto bare = parse_gmail_atom("<feed></feed>", true);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->fullcount, 0u);
}

TEST(GmailAtom, EntriesTheirIdsAndWhichAreDropped) {
  // The link's message_id wins if it is a hex number; "18zz" isn't, so the text after the last
  // colon of the id tag is used, trimmed. A message_id without "=" is passed over and the next one
  // taken, but an empty one ends the search, so that row falls back to "1". An entry is dropped
  // when it has no link, when the link's host isn't exactly mail.google.com, or when neither
  // source gives an id.
  const struct {
    std::string entry;
    std::optional<std::string> id;  // none: dropped
  } cases[] = {
      {atom_entry(kLink, "<id>tag:gmail.google.com,2004:111</id>"), "18d0abcDEF"},
      {atom_entry("https://mail.google.com/mail/u/0?message_id=18zz", "<id>tag:gmail.google.com,2004: 222 </id>"), "222"},
      {atom_entry("https://mail.google.com/mail/u/0/#inbox", "<id>tag:gmail.google.com,2004:333</id>"), "333"},
      {atom_entry("https://mail.google.com/mail?x&message_id&message_id=ab", "<id>a:1</id>"), "ab"},
      {atom_entry("https://mail.google.com/mail?message_id=&message_id=ab", "<id>a:1</id>"), "1"},
      {atom_entry("https://evil.example/mail?message_id=abc", "<id>a:1</id>"), std::nullopt},
      {atom_entry("https://mail.google.com.evil.example/x", "<id>a:1</id>"), std::nullopt},
      {atom_entry("https://mail.google.com/mail/u/0/#inbox", ""), std::nullopt},
      {atom_entry("https://mail.google.com/mail/u/0/#inbox", "<id>tag:gmail.google.com,2004:</id>"), std::nullopt},
      {"<entry><id>a:5</id></entry>", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto page = parse_gmail_atom(atom_feed("1", {c.entry}), true);
    // A dropped entry must not fail the whole feed.
    ASSERT_TRUE(page);
    if (!c.id) {
      EXPECT_TRUE(page->entries.empty()) << c.entry;
      continue;
    }
    ASSERT_EQ(page->entries.size(), 1u) << c.entry;
    EXPECT_EQ(page->entries[0].id, *c.id) << c.entry;
    // The flag is the parser's second argument, copied to the entries; nothing in the feed text
    // says it.
    EXPECT_TRUE(page->entries[0].primary);
  }
}

TEST(GmailAtom, FieldsOfAnEntry) {
  const auto page = parse_gmail_atom(
      atom_feed("2", {atom_entry(kLink, "", "<issued>2026-01-31T09:00:00+01:00</issued>"),
                 atom_entry(kLink, "", "<issued>soon</issued><modified>2026-01-31T09:00:00Z</modified>"),
                 atom_entry(kLink, "", "<modified>2026-01-31t08:00:00Z</modified>"),
                 // An entry with no closing tag runs to the next one.
                 "<entry><title>open</title><link href=\"https://mail.google.com/m\"/><id>x:9</id>"}),
      false);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->entries.size(), 4u);
  const FeedEntry& e = page->entries[0];
  EXPECT_EQ(e.subject, "Hi & bye");
  EXPECT_EQ(e.snippet, "short");
  EXPECT_EQ(e.from_name, "Ann Lee");
  EXPECT_EQ(e.from_email, "ann@example.com");
  EXPECT_EQ(e.link, "https://mail.google.com/mail/u/0?account_id=a@b.c&message_id=18d0abcDEF&view=conv");
  // 09:00 at +01:00 is 08:00 UTC, the same moment as the third entry's modified time, which is
  // used because that entry has no issued tag.
  EXPECT_EQ(e.when, 1769846400);
  EXPECT_FALSE(e.primary);
  EXPECT_EQ(page->entries[1].when, 0);  // an unreadable issued does not fall back
  EXPECT_EQ(page->entries[2].when, 1769846400);
  EXPECT_EQ(page->entries[3].subject, "open");
  EXPECT_EQ(page->entries[3].from_name, "");
  EXPECT_EQ(page->entries[3].id, "9");
}

TEST(GmailAtom, TagTextAndDecoding) {
  // The tag name has to end where the match ends, so "linkage" is not taken for "link".
  EXPECT_EQ(xml_tag_text("<linkage>a</linkage><link>b</link>", "link"), "b");
  // A self-closing tag is present but empty, unlike a tag that is never closed, which gives no
  // value.
  EXPECT_EQ(xml_tag_text("<title/>", "title"), "");
  EXPECT_EQ(xml_tag_text("<title a=\"1\">x</title>", "title"), "x");
  EXPECT_FALSE(xml_tag_text("<title>x", "title"));
  EXPECT_FALSE(xml_tag_text("<titles>x</titles>", "title"));
  // Whatever can't be decoded stays as written: unknown names, overlong ones, surrogates such as
  // D800 and code points past 10FFFF. Numeric forms may have a capital X or a plus sign, so &#+66;
  // and &#x+42; are both "B". Entities inside a CDATA wrapper are decoded too, and runs of white
  // space shrink to one space.
  const std::pair<const char*, const char*> cases[] = {
      {"&amp; &lt; &gt;", "& < >"},
      {"&#x41;&#66;", "AB"},
      {"&#X41;&#+66;&#x+42;", "ABB"},
      {"&hellip;", "&hellip;"},
      {"a & b", "a & b"},
      {"&amp123456789;", "&amp123456789;"},
      {"&#xD800;&#x110000;&#xZZ;", "&#xD800;&#x110000;&#xZZ;"},
      {"&quot;&apos;a&nbsp;b", "\"'a b"},
      {"<![CDATA[Tom &amp; Jerry]]>", "Tom & Jerry"},
      {"  two\n lines\t  here ", "two lines here"},
      {"<![CDATA[]]>", ""},
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(xml_text_decode(raw), text) << raw;
}

TEST(SenderClasses, AutomatedSenders) {
  // A known local part counts alone or when followed by +, - or _, so "news-daily" matches and
  // "newsroom" doesn't. Domains match on whole labels, which keeps "notsubstack.com" out. Without
  // an @ the whole text is taken as the local part.
  const std::pair<const char*, bool> cases[] = {
      {"noreply@shop.example", true},       {"noreply+abc@shop.example", true}, {"news-daily@paper.example", true},
      {"alerts_eu@bank.example", true},     {"ann@mail.substack.com", true},    {"ann@substack.com", true},
      {"ann@email.shop.example", true},     {"ann@marketing.shop.example", true}, {"newsroom@paper.example", false},
      {"no.reply@paper.example", false},    {"ann@example.com", false},         {"ann@notsubstack.com", false},
      {"noreply", true},
  };
  for (const auto& [addr, want] : cases) EXPECT_EQ(automated_sender(addr), want) << addr;
}

TEST(SenderClasses, PersonsDomainsAndPhrases) {
  // Business words count only as whole words: "The Bank" is no person, "Bankside Hotel" passes.
  // Five words are too many for a name.
  const std::pair<const char*, bool> names[] = {
      {"Ann Lee", true},      {"Bankside Hotel", true},           {"One Two Three Four Five", false},
      {"Acme Support", false}, {"The Bank", false},                {"", false},
      {"   ", false},         {"Ann Lee via Docs", false},        {"José María", true},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(looks_like_person(name), want) << name;

  // The domain starts after the last @; with no @ the whole text comes back.
  EXPECT_EQ(mail_domain("a@b@c.example"), "c.example");
  EXPECT_EQ(mail_domain("plain"), "plain");
  const std::vector<std::string_view> list = {"reddit.com", "x.com"};
  EXPECT_TRUE(domain_in_list("a@x.com", list));
  EXPECT_TRUE(domain_in_list("a@mail.reddit.com", list));
  // "box.com" ends in "x.com", but a listed domain must match whole or after a dot.
  EXPECT_FALSE(domain_in_list("a@box.com", list));

  // The padding at both ends lets a phrase be searched for with spaces around it and so match only
  // whole words. The question mark turns into a space and the end padding is added to it, hence
  // the two at the end.
  EXPECT_EQ(spaced_words("Hey, can you check my e-mail?"), " hey can you check my e mail  ");
  // An apostrophe vanishes instead of splitting the word, while % and $ are kept.
  EXPECT_EQ(spaced_words("Don’t miss 50% OFF $5"), " dont miss 50% off $5 ");
  EXPECT_EQ(spaced_words("Ünïcode ²"), " ünïcode ² ");
  const std::vector<std::string_view> phrases = {"bank", "e mail", "check my"};
  // Both "e mail" and "check my" occur; the list's order decides, not the position in the text.
  EXPECT_EQ(find_phrase(spaced_words("Check my e-mail"), phrases), "e mail");
  EXPECT_FALSE(find_phrase(spaced_words("Bankside"), phrases));
  EXPECT_EQ(bulk_mail_domains.size(), 29u);
}

TEST(SenderClasses, GooglePages) {
  const std::pair<const char*, bool> cases[] = {
      {"https://mail.google.com/mail/u/0/", true}, {"https://accounts.google.com/x", true},
      {"http://mail.google.com/", false},          {"https://google.com/", false},
      {"https://mail.google.com.evil.example/", false}, {"https://notgoogle.com/", false},
      {"file:///etc/passwd", false},
  };
  // Both parts are needed: https, and a host that ends in ".google.com". The bare google.com fails
  // the second.
  for (const auto& [url, want] : cases) {
    const auto addr = core::parse_web_address(url);
    ASSERT_TRUE(addr) << url;
    EXPECT_EQ(google_https_page(*addr), want) << url;
  }
}
