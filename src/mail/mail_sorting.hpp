#pragma once
// Sorting one unread email: one of the five kinds that need the owner, with
// its reason and whether a drafted reply makes sense, or a reason to pass it
// over. Keeps no state.
#include <optional>
#include <span>
#include <string>

#include "mail/mail_triage.hpp"

namespace tamlix::mail {

struct MailSort {
  std::optional<MailKind> kind;  // none: passed over, with `why` its skip reason
  std::string why;
  bool can_reply = false;
};

// `made`: the items this check has already made, in order.
MailSort sort_mail_entry(const FeedEntry& entry, std::span<const Item> made);

}  // namespace tamlix::mail
