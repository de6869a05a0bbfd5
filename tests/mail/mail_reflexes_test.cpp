/*
 * Checks which typed sentences are handled as mail commands and what is answered. mail_reflex
 * turns words into an intent or nothing, with email_ref_words reading the "email 3" part.
 * mail_schedule_reflex then carries the intent out against the store in an isolated home folder
 * and returns the sentence to say. An empty result means the sentence isn't a mail command, so
 * near misses matter as much as hits.
 */
#include "mail/mail_reflexes.hpp"

#include <gtest/gtest.h>

#include "mail/fake_gmail.hpp"
#include "mail/mail_triage.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::mail;
using Kind = MailIntent::Kind;

namespace {

// The names are looked up by the enum's value, so this list must stay in the order of
// MailIntent::Kind. A number of 0 or an empty until is left out, which makes "Check" stand for an
// intent without details.
std::string intent_text(const std::optional<MailIntent>& i) {
  if (!i) return "none";
  constexpr const char* kNames[] = {"Check", "Archive", "Snooze", "NotUrgent", "Open", "StopSchedule", "StartSchedule"};
  std::string out = kNames[static_cast<int>(i->kind)];
  if (i->n != 0) out += fmt::format(" {}", i->n);
  if (!i->until.empty()) out += " " + i->until;
  return out;
}

}  // namespace

TEST(MailReflex, WordsToIntents) {
  // The whole sentence has to fit once greetings and polite words are taken off, so "archive email
  // 3 and 4" gives nothing rather than archiving one of them. A snooze without a time means
  // tomorrow, but a time that isn't understood gives no intent instead of that default. Greetings
  // come off in one order: "hey please" works, "please hey" doesn't. Very long sentences are
  // refused even when they end in a known command.
  const std::pair<const char*, const char*> cases[] = {
      {"Check my email please!", "Check"},
      {"hey Dovrin, could you check my email?", "Check"},
      {"check my email now", "Check"},
      {"is there any new emails today", "Check"},
      {"did i get any email", "Check"},
      {"email", "Check"},
      {"inbox", "Check"},
      {"emails", "none"},
      {"What’s in my inbox?", "Check"},
      {"anything in my inbox right now", "none"},
      {"archive email 3", "Archive 3"},
      {"archive #3", "Archive 3"},
      {"archive number 3", "Archive 3"},
      {"archive the email 3", "Archive 3"},
      {"archive 3", "Archive 3"},
      {"archive email 3 now", "Archive 3"},
      {"archive email 3 and 4", "none"},
      {"archive email 99999999999", "none"},
      {"snooze email 3", "Snooze 3 tomorrow"},
      {"snooze email 3 until monday", "Snooze 3 week"},
      {"snooze 3 for an hour", "Snooze 3 later"},
      {"snooze 3 till next week", "Snooze 3 week"},
      {"snooze 3 for a bit", "none"},
      {"email 3 isn't urgent", "NotUrgent 3"},
      {"email 3 can wait", "NotUrgent 3"},
      {"mail 3 is done", "NotUrgent 3"},
      {"done with email 3", "NotUrgent 3"},
      {"not urgent 3", "NotUrgent 3"},
      {"dismiss email 3", "NotUrgent 3"},
      {"skip 3", "NotUrgent 3"},
      {"open email 12", "Open 12"},
      {"open my email", "none"},
      {"draft a reply to email 3", "none"},
      {"stop checking my email", "StopSchedule"},
      {"please stop checking my email thanks", "StopSchedule"},
      {"stop checking my email for now", "none"},
      {"keep an eye on my inbox", "StartSchedule"},
      {"one two three four five six seven eight nine ten eleven check my email", "none"},
      {"please hey check my email", "none"},
      {"hey please check my email", "Check"},
      {"", "none"},
  };
  for (const auto& [words, want] : cases) EXPECT_EQ(intent_text(mail_reflex(words)), want) << words;
}

TEST(MailReflex, EmailReferences) {
  // The number comes back with the words left after it, trimmed, which is what tells "can wait"
  // from other endings.
  EXPECT_EQ(email_ref_words("the email 7 can wait"), (std::pair<std::uint32_t, std::string>{7, "can wait"}));
  // The hash sign is a way to start a reference, not something that may follow "email".
  EXPECT_FALSE(email_ref_words("email #7"));
  EXPECT_EQ(email_ref_words("  #12"), (std::pair<std::uint32_t, std::string>{12, ""}));
  EXPECT_EQ(email_ref_words("4294967295"), (std::pair<std::uint32_t, std::string>{4294967295u, ""}));
  // One past the largest 32-bit number is refused; it must not wrap round to 0.
  EXPECT_FALSE(email_ref_words("4294967296"));
  EXPECT_FALSE(email_ref_words("number"));
}

TEST(MailReflex, RunnerAnswersInHerWords) {
  test::IsolatedHome home;
  std::filesystem::create_directories(home.data);
  // Nothing is returned for other talk, so the caller can tell it apart from an answered command.
  EXPECT_FALSE(mail_schedule_reflex(home.data, "what's the weather"));
  // Whole hours are said as hours and a single one without its number; 90 minutes doesn't divide
  // evenly and stays in minutes.
  const std::pair<std::uint32_t, const char*> intervals[] = {{60, "hour"}, {90, "90 minutes"}, {120, "2 hours"}};
  for (const auto& [every, words] : intervals) {
    Kept k;
    k.every_min = every;
    // Writing a fresh Kept each round puts enabled back to false, so the check below shows that
    // this very call turned it on.
    ASSERT_TRUE(write_mail_triage(home.data, k));
    EXPECT_EQ(mail_schedule_reflex(home.data, "watch my inbox"),
              fmt::format("ok, i'll check your Gmail every {} (not overnight) and tell you when something new needs you.",
                          words));
    EXPECT_TRUE(read_mail_triage(home.data).enabled);
  }
  EXPECT_EQ(mail_schedule_reflex(home.data, "stop checking my email"),
            "ok, i've stopped checking your email on a schedule. say “check my email” any time.");
  EXPECT_FALSE(read_mail_triage(home.data).enabled);
  // The stored list is empty, so any number is unknown, and the reply names the number asked for.
  EXPECT_EQ(mail_schedule_reflex(home.data, "archive email 9"),
            "i don't have an email 9 on the list anymore; say “check my email” for a fresh one.");
  // No browser in this run: the check's failure is her sentence.
  EXPECT_EQ(mail_schedule_reflex(home.data, "check my email"),
            "i couldn't read your Gmail: couldn't open the mail reader: there is no browser in this run.");
  {
    test::FakeGmail gmail;
    gmail.page = "https://accounts.google.com/ServiceLogin";
    std::vector<std::string> opened;
    // Records the address and the flag instead of opening a drawer. The hook holds a reference to
    // the local vector above.
    core::fill_drawer_handoff_hooks([&](core::DrawerHandoffHooks& h) {
      h.open_in_drawer = [&](const std::string& url, bool apart) -> Result<core::DrawerOpen> {
        opened.push_back(fmt::format("{} {}", url, apart));
        return core::DrawerOpen{url, 1};
      };
    });
    auto reply = mail_schedule_reflex(home.data, "check my email");
    // Taken out before the first ASSERT, which returns early on failure; a hook left in place
    // would point at a vector that is gone.
    core::fill_drawer_handoff_hooks([](core::DrawerHandoffHooks& h) { h.open_in_drawer = nullptr; });
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with("you're not signed in to Gmail in the browser drawer")) << *reply;
    // Being signed out opens Gmail once, with the flag set, so that he can sign in there.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://mail.google.com/ true"}));
  }
  {
    test::ScopedEnv demo("TAMLIX_INSTANCE", "demo");
    // The demo answers without trying the mail reader: the reply is not the "couldn't open"
    // failure seen above.
    EXPECT_EQ(mail_schedule_reflex(home.data, "check my email"), "the demo has no inbox to read.");
  }
}
