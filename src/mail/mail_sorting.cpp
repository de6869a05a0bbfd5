/*
 * Decides whether an inbox entry is worth the owner's attention, and as what kind, from its
 * subject, snippet and sender alone. The rules form a ladder in which the first match wins, so
 * their order is part of the meaning: security comes first, then codes and social mail are
 * dropped, then come support answers, receipts, bills, deadlines and last mail from people. The
 * public function runs the ladder, limits repeated mail from one sender and settles whether a
 * reply makes sense. Each verdict carries a reason in words, also when the entry is skipped.
 */
#include "mail/mail_sorting.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.hpp"
#include "mail/mail_feed.hpp"

namespace tamlix::mail {

namespace {

// Phrases here and in the lists below are matched against text that has been through spaced_words,
// so they are written in lower case and without apostrophes or hyphens, as in "verify its you".
// The array size must follow the number of phrases: a size too large leaves empty entries at the
// end.
constexpr std::array<std::string_view, 44> kSecurity = {
    "security alert", "critical security alert", "new sign in", "sign in attempt", "signin attempt", "login attempt",
    "new login", "suspicious", "unusual activity", "unusual sign in", "password was changed", "password changed",
    "password has been changed", "reset your password", "password reset", "verify its you", "was this you",
    "is this you", "new device", "account locked", "account has been locked", "account suspended", "unauthorized",
    "fraud alert", "fraudulent", "compromised", "recovery email", "2 step verification", "two factor", "2fa",
    "access to your account", "someone has your password", "account was accessed", "new sign on",
    "sign on notification", "sign on attempt", "unrecognized", "unrecognised", "unknown device", "new browser",
    "confirm access", "login from a new", "signed in from", "sign in from a new"};
// Phrases that keep a subject in security even when it also holds a promotional word.
constexpr std::array<std::string_view, 4> kStrongSecurity = {"security alert", "new sign in", "suspicious",
                                                            "unusual activity"};
constexpr std::array<std::string_view, 8> kSignInCode = {"verification code", "security code", "one time code",
                                                        "one time passcode", "login code", "sign in code",
                                                        "your code", "confirmation code"};
constexpr std::array<std::string_view, 54> kPromo = {
    "% off", "off", "sale", "deal", "deals", "discount", "coupon", "promo code", "promo", "free shipping",
    "limited time", "shop now", "webinar", "newsletter", "unsubscribe", "black friday", "cyber monday",
    "new arrivals", "save up to", "exclusive", "last chance", "dont miss", "sponsored", "digest", "weekly",
    "recommended for you", "top picks", "trending", "new episode", "podcast", "just dropped", "free trial",
    "special offer", "flash sale", "members only", "earn", "points", "rewards", "giveaway", "your weekly",
    "this week in", "issue", "edition", "roundup", "we noticed you", "stopped using", "we miss you",
    "havent seen you", "come back", "product updates", "whats new", "new features", "introducing", "gift ideas"};
constexpr std::array<std::string_view, 17> kReceipt = {
    "receipt", "purchase confirmed", "order confirmed", "order confirmation", "thank you for your purchase",
    "thanks for your purchase", "thanks for your order", "thank you for your order", "payment received",
    "payment was successful", "payment successful", "has been paid", "payment confirmation",
    "your order has shipped", "has shipped", "out for delivery", "was delivered"};
constexpr std::array<std::string_view, 31> kBill = {
    "invoice", "payment due", "bill is due", "bill is ready", "your bill", "past due", "overdue", "amount due",
    "balance due", "minimum payment", "statement is ready", "statement is available", "payment failed",
    "payment declined", "card declined", "card was declined", "payment was declined", "couldnt process your payment",
    "could not process your payment", "update your payment", "autopay", "will renew", "renews on", "renewal notice",
    "final notice", "payment reminder", "due on", "is due", "pay by", "tax", "irs"};
constexpr std::array<std::string_view, 33> kDeadline = {
    "deadline", "due by", "due date", "due today", "due tomorrow", "expires today", "expires tomorrow", "expiring",
    "action required", "action needed", "response required", "respond by", "reply by", "rsvp", "by end of day",
    "eod", "by tomorrow", "by friday", "by monday", "urgent", "asap", "time sensitive", "please confirm",
    "confirm by", "court", "appointment", "jury", "renew your", "contract", "signature requested", "please sign",
    "docusign", "review and sign"};
constexpr std::array<std::string_view, 13> kAsking = {"can you", "could you", "would you", "are you", "do you",
                                                     "will you", "let me know", "what do you think", "thoughts",
                                                     "when can", "are we", "can we", "please advise"};
constexpr std::array<std::string_view, 6> kSupportLocalParts = {"support", "help", "helpdesk", "service", "care",
                                                               "success"};
// The social domains are the last 13 entries of bulk_mail_domains, so the order of that list
// matters: adding or moving an entry near its end means adjusting this count.
constexpr std::size_t kSocialCount = 13;
constexpr std::size_t kDirectPerSender = 2;

std::span<const std::string_view> social_domains() {
  return std::span<const std::string_view>(bulk_mail_domains).last(kSocialCount);
}

// An empty kind means the entry is not kept.
MailSort skip(std::string_view why) { return {std::nullopt, std::string(why), false}; }

MailSort kept(MailKind kind, std::string why) { return {kind, std::move(why), false}; }

std::string mentions(std::string_view phrase) { return fmt::format("mentions “{}”", phrase); }

MailSort sort_rules(const FeedEntry& e) {
  // `all` joins subject and snippet, while `subj` is the subject alone, for rules where a word in
  // the snippet would be too weak a sign.
  const std::string all = spaced_words(fmt::format("{} {}", e.subject, e.snippet));
  const std::string subj = spaced_words(e.subject);
  const std::string_view from = e.from_email;
  const std::string_view local = from.substr(0, from.find('@'));

  // A promotional subject cancels a security phrase unless the subject also has a strong one.
  // "Reset your password and save up to 20%" goes on down the ladder, while "Suspicious sign-in,
  // free trial paused" stays security.
  if (auto p = find_phrase(all, kSecurity)) {
    if (!find_phrase(subj, kPromo) || find_phrase(subj, kStrongSecurity)) return kept(MailKind::security, mentions(*p));
  }
  if (find_phrase(all, kSignInCode)) return skip("a sign-in code");
  if (domain_in_list(from, social_domains())) return skip("social notification");

  // Promotional words count only in the subject; a sender on the bulk list is promotional whatever
  // the subject says.
  const bool promo = find_phrase(subj, kPromo) || domain_in_list(from, bulk_mail_domains);
  const bool automated = automated_sender(from);
  // Must come before the automated test, which could otherwise drop a support address. The start
  // of the local part is enough, so support-eu@ counts as support.
  if (e.primary && !promo && subj.starts_with(" re ") &&
      std::ranges::any_of(kSupportLocalParts, [&](std::string_view s) { return local.starts_with(s); }))
    return kept(MailKind::reply, "an answer to your support request");
  // A receipt phrase in the subject settles it, even beside a bill word. One found only in the
  // snippet gives way to a bill in the subject: "Invoice 12" with "payment received" in the
  // snippet goes on and is kept as a bill.
  if (find_phrase(subj, kReceipt)) return skip("a receipt or confirmation");
  if (find_phrase(all, kReceipt) && !find_phrase(subj, kBill)) return skip("a receipt or confirmation");
  if (auto b = find_phrase(all, kBill); b && !promo) return kept(MailKind::bill, mentions(*b));
  // A deadline phrase ends the ladder either way. Automated mail passes here only if it is in
  // Primary, which lets a signing service's request through while the general automated rule below
  // would drop it.
  if (auto d = find_phrase(all, kDeadline)) {
    if (promo) return skip("promotion or newsletter");
    if (automated && !e.primary) return skip("automated");
    return kept(MailKind::deadline, mentions(*d));
  }
  if (promo) return skip("promotion or newsletter");
  if (automated) return skip("automated");
  if (!e.primary) return skip("not in Primary");
  // A sender without a name is treated as a person, as there is no name to judge by.
  if (e.from_name.empty() || looks_like_person(e.from_name)) {
    // The raw subject and snippet are used to look for "re:" and question marks, because the colon
    // and the like don't survive in the spaced text.
    const bool asks = core::lower_text(core::trim_text(e.subject)).starts_with("re:") ||
                      e.subject.find('?') != std::string::npos || e.snippet.find('?') != std::string::npos ||
                      find_phrase(all, kAsking);
    return asks ? kept(MailKind::reply, "a person, asking you something")
                : kept(MailKind::direct, "a person, writing to you");
  }
  return skip("a company, not a person");
}

}  // namespace

// `made` must hold the items already kept, as the limit per sender is counted from it: with two
// direct emails from an address there, a third is skipped. Only the direct kind is counted and
// limited, so a question from the same person still comes through.
MailSort sort_mail_entry(const FeedEntry& entry, std::span<const Item> made) {
  MailSort out = sort_rules(entry);
  if (out.kind == MailKind::direct &&
      std::ranges::count_if(made, [&](const Item& it) {
        return it.kind == MailKind::direct && it.from_email == entry.from_email;
      }) >= static_cast<std::ptrdiff_t>(kDirectPerSender))
    return skip("more from the same sender");
  // Reply is allowed even for senders that look automated, since support answers come from such
  // addresses. For direct mail the sender test changes nothing, as the ladder has already dropped
  // automated senders; it matters for deadlines kept because they were in Primary.
  if (out.kind) {
    switch (*out.kind) {
      case MailKind::security:
      case MailKind::bill: out.can_reply = false; break;
      case MailKind::reply: out.can_reply = true; break;
      case MailKind::deadline:
      case MailKind::direct: out.can_reply = !automated_sender(entry.from_email); break;
    }
  }
  return out;
}

}  // namespace tamlix::mail
