#pragma once
// The mail card in her chat, and the small texts every mail line shares: a
// clipped line, the sender as she names it, when an email came, and the
// emails that still wait on the owner.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_triage.hpp"

namespace tamlix::mail {

// One line with single spaces, cut to `limit` characters with "…".
std::string squash_clip(std::string_view text, std::size_t limit);

// "Security alert", "Bill or payment", ...; empty for none.
std::string_view kind_label(std::optional<MailKind> kind);

std::string mail_sender_label(const Item& item);

// "9:05 am", "yesterday 12 pm", "Tuesday 9 am", in the local day of `offset`.
std::string mail_time_words(std::int64_t when, std::int64_t now, std::int64_t offset);

// The listed emails that need him, neither quiet nor snoozed past now,
// by kind and then newest first.
std::vector<Item> pending_mail_items(const Kept& kept, std::int64_t now);

// The `card note` block showing the first 8 items under the heading.
std::string mail_card(std::span<const Item> items, std::int64_t now, std::int64_t offset, std::string_view heading);

}  // namespace tamlix::mail
