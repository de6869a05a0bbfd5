/*
 * Chooses which kept emails still need attention and words them for the owner. pending_mail_items
 * filters and ranks the store, and mail_card turns the first rows of such a list into JSON inside
 * a fenced card block. The clipping, sender and time helpers also word the replies of the mail
 * actions, so a change to them shows in both places. The current time and the UTC offset are
 * passed in, both in seconds.
 */
#include "mail/mail_card.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::mail {

namespace {

constexpr std::size_t kCardRows = 8;
constexpr std::size_t kTitleLimit = 110;
constexpr std::size_t kSnippetLimit = 160;
constexpr std::size_t kSenderLimit = 40;

struct CardAction {
  std::string label;
  // The sentence the action stands for. It names the email by its list number, the same number
  // mail_action looks up.
  std::string say;
};
TAMLIX_RECORD(CardAction, (label), (say));

struct CardRow {
  std::string title;
  std::string subtitle;
  std::string when;
  std::string url;
  std::string url_label = "Open";
  std::vector<CardAction> actions;
  std::vector<std::string> snippets;
};
TAMLIX_RECORD(CardRow, (title), (subtitle), (when), (url), (url_label), (actions), (snippets, omit_empty));

struct CardBody {
  std::string heading;
  std::string layout = "list";
  std::vector<CardRow> items;
};
TAMLIX_RECORD(CardBody, (heading), (layout), (items));

// Rounds down where C++ rounds toward zero: -1 over 86400 gives -1, not 0, which keeps days before
// 1970 distinct.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

CardRow card_row(const Item& it, std::int64_t now, std::int64_t offset) {
  CardRow row;
  row.title = core::trim_text(it.subject).empty() ? "(no subject)" : squash_clip(it.subject, kTitleLimit);
  row.subtitle = fmt::format("#{} · {} · {}{}", it.n, mail_sender_label(it), kind_label(it.kind), it.read ? " (read)" : "");
  row.when = mail_time_words(it.when, now, offset);
  row.url = it.link;
  // Only the reply depends on the email; the other three actions are offered on every row.
  if (it.can_reply) row.actions.push_back({"Draft reply", fmt::format("draft a reply to email {}", it.n)});
  row.actions.push_back({"Archive", fmt::format("archive email {}", it.n)});
  row.actions.push_back({"Snooze", fmt::format("snooze email {}", it.n)});
  row.actions.push_back({"Not urgent", fmt::format("email {} isn't urgent", it.n)});
  if (!core::trim_text(it.snippet).empty()) row.snippets.push_back(squash_clip(it.snippet, kSnippetLimit));
  return row;
}

}  // namespace

// The limit counts characters, not bytes, and includes the ellipsis; 0 means no limit. With limit
// 5, "abc defg" is cut to "abc ", loses the trailing space and ends as "abc…".
std::string squash_clip(std::string_view text, std::size_t limit) {
  std::string line = core::split_words(text);
  if (core::char_count(line) <= limit || limit == 0) return line;
  std::string cut = core::first_chars(line, limit - 1);
  if (cut.ends_with(' ')) cut.pop_back();
  return cut + "…";
}

std::string_view kind_label(std::optional<MailKind> kind) {
  if (!kind) return "";
  switch (*kind) {
    case MailKind::security: return "Security alert";
    case MailKind::bill: return "Bill or payment";
    case MailKind::deadline: return "Deadline";
    case MailKind::reply: return "Needs a reply";
    case MailKind::direct: return "Wrote to you";
  }
  return "";
}

std::string mail_sender_label(const Item& item) {
  return squash_clip(core::trim_text(item.from_name).empty() ? item.from_email : item.from_name, kSenderLimit);
}

std::string mail_time_words(std::int64_t when, std::int64_t now, std::int64_t offset) {
  constexpr std::int64_t kDay = 86400;
  const std::int64_t local = when + offset;
  const std::int64_t s = ((local % kDay) + kDay) % kDay;
  std::int64_t hour = s / 3600;
  const std::int64_t minute = (s / 60) % 60;
  const char* mark = s < 43200 ? "am" : "pm";
  // Second 0 of the day becomes "12 am", 43200 becomes "12 pm" and 47100 becomes "1:05 pm".
  if (hour >= 12) hour -= 12;
  if (hour == 0) hour = 12;
  const std::string clock = minute == 0 ? fmt::format("{} {}", hour, mark) : fmt::format("{}:{:02} {}", hour, minute, mark);
  const std::int64_t day = floor_div(local, kDay);
  // Counts calendar days, not spans of 24 hours: an email from 11 pm is "yesterday" two hours
  // later.
  const std::int64_t d = day - floor_div(now + offset, kDay);
  if (d == 0) return clock;
  if (d == -1) return fmt::format("yesterday {}", clock);
  if (d == 1) return fmt::format("tomorrow {}", clock);
  constexpr std::array<std::string_view, 7> kWeekdays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                        "Friday", "Saturday", "Sunday"};
  return fmt::format("{} {}", kWeekdays[static_cast<std::size_t>(((day + 3) % 7 + 7) % 7)], clock);
}

std::vector<Item> pending_mail_items(const Kept& kept, std::int64_t now) {
  std::vector<Item> out;
  for (const Item& it : kept.seen) {
    if (!it.kind || kept.quiet.contains(it.id)) continue;
    // A snooze hides the email strictly before its end, so at that very second it's listed again.
    if (auto snooze = kept.snoozed.find(it.id); snooze != kept.snoozed.end() && now < snooze->second) continue;
    out.push_back(clone_mail_item(it));
  }
  // Kinds rank by their enum order, so reordering MailKind reorders the list; within a kind the
  // newest comes first. Reading the kind is valid because the loop above dropped items without
  // one.
  std::ranges::stable_sort(out, [](const Item& a, const Item& b) {
    if (*a.kind != *b.kind) return *a.kind < *b.kind;
    return a.when > b.when;
  });
  return out;
}

std::string mail_card(std::span<const Item> items, std::int64_t now, std::int64_t offset, std::string_view heading) {
  CardBody body;
  body.heading = std::string(heading);
  // The caller's order decides which rows make the card. The minimum is needed because asking a
  // span for more than it holds is undefined.
  for (const Item& it : items.first(std::min(items.size(), kCardRows))) body.items.push_back(card_row(it, now, offset));
  return fmt::format("```card note\n{}\n```", core::json::write_compact(body));
}

}  // namespace tamlix::mail
