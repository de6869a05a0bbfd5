/*
 * Checks how sort_mail_entry turns one mail into a kind, a reason and a reply flag. One helper
 * builds a mail and another flattens the result to a single string, so a table row compares the
 * three parts at once. The second argument holds mail sorted earlier and decides whether a sender
 * has had enough plain messages let through, so the later test feeds each result back in before
 * sorting the next.
 */
#include "mail/mail_sorting.hpp"

#include <gtest/gtest.h>

using namespace tamlix;
using namespace tamlix::mail;

namespace {

// The defaults describe a mail from a person in Primary, so a case overrides just the fields its
// rule looks at.
FeedEntry incoming(std::string subject, std::string snippet = "", std::string from = "ann@example.com",
               std::string name = "Ann Lee", bool primary = true) {
  FeedEntry e;
  e.id = "1";
  e.subject = std::move(subject);
  e.snippet = std::move(snippet);
  e.from_email = std::move(from);
  e.from_name = std::move(name);
  e.primary = primary;
  e.link = "https://mail.google.com/mail/u/0/#inbox/1";
  return e;
}

// An empty kind means the mail is passed over and prints as "skip".
std::string shown(const MailSort& s) {
  return fmt::format("{}|{}|{}", s.kind ? std::string(core::json::word_of(*s.kind)) : "skip", s.why, s.can_reply);
}

}  // namespace

// Many entries match several rules, and the expected reason shows which one wins. "Past due" in
// the subject beats "payment received" in the snippet, yet "Order confirmed" in the subject beats
// the overdue invoice in the snippet. Security wording wins even for a no-reply sender.
TEST(MailSorting, RulesInTheirOrder) {
  const struct {
    FeedEntry entry;
    const char* want;
  } cases[] = {
      {incoming("Security alert: unusual sign in attempt", "", "no-reply@accounts.example"),
       "security|mentions “security alert”|false"},
      {incoming("Black Friday security deals", "", "ann@shop.example", "Shop Team"), "skip|promotion or newsletter|false"},
      {incoming("Suspicious deals on your account"), "security|mentions “suspicious”|false"},
      {incoming("Your verification code is 123456"), "skip|a sign-in code|false"},
      {incoming("hello", "", "ann@linkedin.com"), "skip|social notification|false"},
      {incoming("hello", "", "ann@e.mail.reddit.com"), "skip|social notification|false"},
      {incoming("Re: your ticket", "", "support-team@vendor.example", "Vendor Support"),
       "reply|an answer to your support request|true"},
      {incoming("Re: your ticket", "", "support@vendor.example", "Vendor Support", false),
       "skip|automated|false"},
      {incoming("Your invoice is ready", "", "ann@biz.example"), "bill|mentions “invoice”|false"},
      {incoming("Your invoice is ready unsubscribe", "", "ann@biz.example"), "skip|promotion or newsletter|false"},
      {incoming("Order confirmed", "your invoice is past due"), "skip|a receipt or confirmation|false"},
      {incoming("Past due", "payment received"), "bill|mentions “past due”|false"},
      {incoming("Thanks", "payment received"), "skip|a receipt or confirmation|false"},
      {incoming("Please RSVP by Friday", "", "events@club.example", "Club", false), "skip|automated|false"},
      {incoming("Please RSVP by Friday"), "deadline|mentions “rsvp”|true"},
      {incoming("Please RSVP by Friday", "", "news@club.example"), "deadline|mentions “rsvp”|false"},
      {incoming("RSVP weekly", ""), "skip|promotion or newsletter|false"},
      {incoming("lunch?"), "reply|a person, asking you something|true"},
      {incoming("Lunch", "see you at noon"), "direct|a person, writing to you|true"},
      {incoming("Re: plans"), "reply|a person, asking you something|true"},
      {incoming("Plans", "let me know"), "reply|a person, asking you something|true"},
      {incoming("Lunch", "", "ann@example.com", "Ann Lee", false), "skip|not in Primary|false"},
      {incoming("Lunch", "", "ann@example.com", "One Two Three Four Five"), "skip|a company, not a person|false"},
      {incoming("Lunch", "", "ann@example.com", ""), "direct|a person, writing to you|true"},
      {incoming("Lunch", "", "ann@substack.com"), "skip|promotion or newsletter|false"},
      {incoming("Lunch", "", "noreply@example.com"), "skip|automated|false"},
  };
  // The history is empty, so the limit per sender cannot change a result here.
  for (const auto& c : cases) EXPECT_EQ(shown(sort_mail_entry(c.entry, {})), c.want) << c.entry.subject;
}

TEST(MailSorting, AtMostTwoWritingToYouPerSender) {
  std::vector<Item> made;
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    const FeedEntry e = incoming("Lunch", "see you");
    // Sorting comes before the push, so pass i sees i earlier mails: passes 0 and 1 find fewer
    // than two direct ones, passes 2 and 3 find two.
    const MailSort s = sort_mail_entry(e, made);
    got.push_back(shown(s));
    Item it;
    // This assigns only the FeedEntry part of the item, so kind and why have to be copied
    // separately.
    static_cast<FeedEntry&>(it) = e;
    it.kind = s.kind;
    it.why = s.why;
    made.push_back(it);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"direct|a person, writing to you|true", "direct|a person, writing to you|true",
                                           "skip|more from the same sender|false",
                                           "skip|more from the same sender|false"}));
  // Another sender is counted on its own; a question from the same one is still kept.
  EXPECT_EQ(shown(sort_mail_entry(incoming("Lunch", "", "bob@example.com", "Bob"), made)),
            "direct|a person, writing to you|true");
  // The question mark makes this a reply, which the limit on direct mail leaves alone although
  // this sender has used it up.
  EXPECT_EQ(shown(sort_mail_entry(incoming("Lunch?"), made)), "reply|a person, asking you something|true");
}
