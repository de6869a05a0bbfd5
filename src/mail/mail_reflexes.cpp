/*
 * Recognises short chat messages about email by fixed phrases and carries them out. mail_reflex
 * normalises the text, strips polite words from both ends and tries numbered commands first, then
 * schedule phrases, then requests for a check. mail_schedule_reflex runs the resulting intent and
 * returns the reply, or nothing when the message is not a mail request. A check blocks while the
 * Gmail page works, so callers must keep it off the main thread.
 */
#include "mail/mail_reflexes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/handoff.hpp"
#include "core/text.hpp"
#include "mail/mail_actions.hpp"
#include "mail/mail_check.hpp"
#include "mail/mail_triage.hpp"

namespace tamlix::mail {

namespace {

using Kind = MailIntent::Kind;

// The order counts, because drop_openers goes through the list once: “hey can you archive email 3”
// loses “hey ” and then “can you ”. The closing space keeps an entry from cutting into a longer
// word.
constexpr std::array<std::string_view, 14> kOpeners = {
    "hey dovrin ", "dovrin ", "hey ", "ok ", "okay ", "please ", "can you ", "could you ", "would you ", "will you ",
    "go ahead and ", "lets ", "let s ", "pls "};
constexpr std::array<std::string_view, 6> kClosers = {" please", " for me", " thanks", " thank you", " now", " dovrin"};
constexpr std::array<std::pair<std::string_view, Kind>, 5> kVerbs = {{{"archive ", Kind::Archive},
                                                                      {"snooze ", Kind::Snooze},
                                                                      {"open ", Kind::Open},
                                                                      {"dismiss ", Kind::NotUrgent},
                                                                      {"skip ", Kind::NotUrgent}}};
// Left is a word to find in the message, right the term passed to mail_action. The first row that
// matches wins, so “later this week” becomes “week”.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSnoozeWords = {
    {{"tomorrow", "tomorrow"}, {"week", "week"}, {"monday", "week"}, {"later", "later"}, {"hour", "later"},
     {"tonight", "later"}, {"today", "later"}}};
// Compared after apostrophes are removed, so “isn't urgent” has to be listed as “isnt urgent”.
constexpr std::array<std::string_view, 7> kNotUrgentTails = {"isnt urgent", "is not urgent", "not urgent", "can wait",
                                                             "is fine",     "is done",       "done"};
constexpr std::array<std::string_view, 8> kMailWords = {"email", "emails", "mail",    "inbox",
                                                        "gmail", "e-mail", "e-mails", "mailbox"};
// The phrase lists from here on are compared with the whole message, not searched in it. A new
// phrase must be in lower case without apostrophes or commas, start with no opener, end with no
// closer and contain one of kMailWords, or it cannot match.
constexpr std::array<std::string_view, 8> kStopPhrases = {
    "stop checking my email", "stop checking my inbox", "stop checking my mail", "stop watching my email",
    "stop watching my inbox", "turn off email checks",  "turn off email triage", "stop email triage"};
constexpr std::array<std::string_view, 9> kStartPhrases = {
    "keep an eye on my email", "keep an eye on my inbox",  "watch my email",           "watch my inbox",
    "turn on email checks",    "turn on email triage",     "check my email every hour", "check my inbox every hour",
    "start checking my email"};
constexpr std::array<std::string_view, 48> kCheckPhrases = {
    "check my email", "check my emails", "check my inbox", "check my mail", "check my gmail", "check email",
    "check emails", "check the inbox", "triage my email", "triage my inbox", "triage my emails", "email triage",
    "inbox triage", "go through my email", "go through my inbox", "go through my emails", "comb through my email",
    "comb through my inbox", "look through my email", "look through my inbox", "look at my email",
    "look at my inbox", "scan my email", "scan my inbox", "whats in my inbox", "what is in my inbox",
    "whats in my email", "anything urgent in my email", "anything urgent in my inbox",
    "anything important in my email", "anything important in my inbox", "any urgent emails",
    "any important emails", "any new emails", "do i have any urgent emails", "do i have any important emails",
    "do i have any new emails", "do i have any emails", "do i have mail", "do i have any mail",
    "anything in my inbox", "anything in my email", "what needs me in my inbox", "what needs me in my email",
    "my email", "my inbox", "email", "inbox"};
constexpr std::array<std::string_view, 4> kShortChecks = {"any emails", "any urgent email", "any important email",
                                                          "any email"};
// email_ref_words drops at most one of these, so “the email 4”, “number 4”, “#4” and a bare “4”
// all lead to 4.
constexpr std::array<std::string_view, 7> kRefOpeners = {"the email ", "email ", "mail ", "message ",
                                                         "number ",    "no ",    "#"};

// The curly apostrophe becomes a straight one here because mail_reflex later erases single bytes,
// and the curly one takes three.
std::string normalised(std::string_view message) {
  std::string_view t = core::trim_text(message);
  t = core::drop_trailing(t, ".!?");
  std::string text = core::replace_all(core::lower_text(t), "\u2019", "'");
  return text;
}

// Removes each prefix of the list in order, each as often as it stands there.
void drop_openers(std::string& text, std::span<const std::string_view> openers, bool trim) {
  for (std::string_view o : openers) {
    // Each round shortens the text, so the loop ends as long as no entry is empty. Trimming in
    // between lets the next opener be seen after extra spaces.
    while (text.starts_with(o)) {
      text.erase(0, o.size());
      if (trim) text = std::string(core::trim_text(text));
    }
  }
}

void drop_closers(std::string& text, std::span<const std::string_view> closers, bool trim) {
  for (std::string_view c : closers) {
    while (text.ends_with(c)) {
      text.erase(text.size() - c.size());
      if (trim) text = std::string(core::trim_text(text));
    }
  }
}

bool among(std::span<const std::string_view> list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

// Has three outcomes: an intent; none with `ends` set, when a numbered email was named but the
// rest is not understood; and plain none, when later tests may still try. “archive email 3 and
// tell me why” sets `ends`, so nothing is archived on half an understanding, while “open the door”
// names no number and goes on.
std::optional<MailIntent> verb_intent(const std::string& text, bool& ends) {
  for (const auto& [verb, kind] : kVerbs) {
    if (!text.starts_with(verb)) continue;
    auto ref = email_ref_words(std::string_view(text).substr(verb.size()));
    if (!ref) continue;
    const auto& [n, rest] = *ref;
    if (kind != Kind::Snooze) {
      if (rest.empty()) return MailIntent{kind, n, ""};
      ends = true;
      return std::nullopt;
    }
    // A snooze without a time means tomorrow. “snooze 5 until monday” leaves “until monday”, whose
    // first matching row is “monday”, and so gives “week”.
    if (rest.empty()) return MailIntent{kind, n, "tomorrow"};
    for (const auto& [word, until] : kSnoozeWords)
      if (rest.find(word) != std::string::npos) return MailIntent{kind, n, std::string(until)};
    ends = true;
    return std::nullopt;
  }
  return std::nullopt;
}

// Takes the number in the middle, as in “email 4 can wait”, or at the end, as in “done with email
// 4”. The tail has to match exactly, so “email 4 can wait until friday” is left alone.
std::optional<MailIntent> not_urgent_intent(std::string_view text) {
  for (std::string_view head : {std::string_view("email "), std::string_view("mail ")}) {
    if (!text.starts_with(head)) continue;
    if (auto ref = email_ref_words(text.substr(head.size())); ref && among(kNotUrgentTails, ref->second))
      return MailIntent{Kind::NotUrgent, ref->first, ""};
  }
  for (std::string_view head : {std::string_view("done with "), std::string_view("not urgent ")}) {
    if (!text.starts_with(head)) continue;
    if (auto ref = email_ref_words(text.substr(head.size())); ref && ref->second.empty())
      return MailIntent{Kind::NotUrgent, ref->first, ""};
  }
  return std::nullopt;
}

bool has_mail_word(std::string_view text) {
  for (std::string_view w : core::ascii_words(text))
    if (among(kMailWords, w)) return true;
  return false;
}

std::string set_reply(bool enabled, const std::filesystem::path& data_dir) {
  // The interval named in the reply comes from the returned record, and a failed change is told to
  // the owner as a sentence.
  auto kept = set_mail_triage(data_dir, enabled, std::nullopt);
  if (!kept) return fmt::format("i couldn't change that: {}.", kept.error());
  if (!enabled) return "ok, i've stopped checking your email on a schedule. say “check my email” any time.";
  return fmt::format("ok, i'll check your Gmail every {} (not overnight) and tell you when something new needs you.",
                     every_words(kept->every_min));
}

}  // namespace

// Splits a reference into its number and the trimmed rest: “email 12 until monday” gives 12 and
// “until monday”. None when no digit follows the opener. Callers must look at the rest, since
// “12th” gives 12 and “th”.
std::optional<std::pair<std::uint32_t, std::string>> email_ref_words(std::string_view text) {
  text = core::drop_leading(text, " \t\r\n\f\v");
  for (std::string_view o : kRefOpeners) {
    if (text.starts_with(o)) {
      text.remove_prefix(o.size());
      break;
    }
  }
  std::size_t digits = 0;
  while (digits < text.size() && core::is_ascii_digit(text[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, n);
  // A number too big for 32 bits counts as no reference and is not cut short.
  if (ec != std::errc() || end != text.data() + digits) return std::nullopt;
  return std::pair{n, std::string(core::trim_text(text.substr(digits)))};
}

// Turns a message into an intent, or none when it should be handled as ordinary chat. “Hey Dovrin,
// what's in my inbox?” becomes “whats in my inbox”, which is a listed check.
std::optional<MailIntent> mail_reflex(std::string_view message) {
  std::string text = normalised(message);
  // A longer message is likely to say more than a fixed phrase can cover. The words are counted
  // before openers and closers are dropped, so polite ones count too.
  if (core::split_runs(text, core::is_unicode_space).size() > 12) return std::nullopt;
  std::erase_if(text, [](char c) { return c == '\'' || c == ','; });
  text = std::string(core::trim_text(text));
  drop_openers(text, kOpeners, true);
  drop_closers(text, kClosers, true);
  bool ends = false;
  // Numbered commands come before the mail-word test because “archive 3” holds no such word.
  if (auto verb = verb_intent(text, ends)) return verb;
  if (ends) return std::nullopt;
  if (auto quiet = not_urgent_intent(text)) return quiet;
  if (!has_mail_word(text)) return std::nullopt;
  if (among(kStopPhrases, text)) return MailIntent{Kind::StopSchedule, 0, ""};
  if (among(kStartPhrases, text)) return MailIntent{Kind::StartSchedule, 0, ""};
  // A copy loses the question's frame: “did i get any emails today” becomes “any emails”, found in
  // kShortChecks. The stop and start phrases were already tried on the text as it stood.
  std::string asked = text;
  constexpr std::array<std::string_view, 3> kAskOpeners = {"is there ", "are there ", "did i get "};
  constexpr std::array<std::string_view, 2> kAskClosers = {" today", " lately"};
  drop_openers(asked, kAskOpeners, false);
  drop_closers(asked, kAskClosers, false);
  if (among(kCheckPhrases, asked) || among(kCheckPhrases, text) || among(kShortChecks, asked))
    return MailIntent{Kind::Check, 0, ""};
  return std::nullopt;
}

std::optional<std::string> mail_schedule_reflex(const std::filesystem::path& data_dir, std::string_view message) {
  const auto intent = mail_reflex(message);
  if (!intent) return std::nullopt;
  // Stands after the intent test, so a demo instance still lets messages that are not about mail
  // pass through.
  if (core::is_demo_instance()) return "the demo has no inbox to read.";
  // An action's error text becomes the reply too, so the owner hears about a failure in the chat.
  auto acted = [&](std::string_view op, std::string_view until) {
    auto reply = mail_action(data_dir, intent->n, op, until);
    return reply ? *reply : reply.error();
  };
  switch (intent->kind) {
    case Kind::Archive: return acted("archive", "");
    case Kind::Snooze: return acted("snooze", intent->until);
    case Kind::NotUrgent: return acted("quiet", "");
    case Kind::Open: return acted("open", "");
    case Kind::StopSchedule: return set_reply(false, data_dir);
    case Kind::StartSchedule: return set_reply(true, data_dir);
    // Leaves the switch for the slow path below; the other kinds have returned by then.
    case Kind::Check: break;
  }
  auto check = check_gmail(data_dir, true);
  if (!check) return fmt::format("i couldn't read your Gmail: {}.", check.error());
  if (check->signed_out) {
    // The signed-out reply tells the owner that Gmail was opened in the drawer, and this is the
    // step that opens it. A failure to open goes to the log and does not change the reply.
    if (auto opened = core::open_in_drawer(std::string(gmail_address), true); !opened)
      core::debug_linef("mail: Gmail did not open in the drawer: {}", opened.error());
  }
  return check->text;
}

}  // namespace tamlix::mail
