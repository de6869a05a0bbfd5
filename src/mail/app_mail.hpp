#pragma once
// The message side of the mail internal apps send through the owner's
// Fastmail account: one address read and checked, an app's email as the JMAP
// Email object with its create and submit calls, the plain text of an
// HTML-only email, and the small texts the sending and its preview share.
// Nothing here reads a file or sends anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::mail {

struct MailAddress {
  std::string name;  // may be empty
  std::string email;
};

struct MailIdentity {
  std::string id;
  std::string email;  // "*@domain" for a wildcard identity
  std::string name;
};

struct AppMailMessage {
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;
  std::string subject;
  std::string text;
  std::optional<std::string> html;
  std::vector<std::string> inReplyTo;
  std::vector<std::string> references;
};

struct AttachmentSummary {
  std::string name;
  std::uint64_t size = 0;
};

inline constexpr std::string_view address_type_sentence =
    "an address is a text such as \"someone@example.com\" or {name, email}";

bool is_email_address(std::string_view text);
core::json::Json address_json(const MailAddress& address);
Result<MailAddress> check_address(const core::json::Json& value);

// The two method calls: Email/set creating "draft" (call "e") and
// EmailSubmission/set sending it (call "s").
core::json::Json build_jmap_email(std::string_view account_id, std::string_view identity_id, const MailAddress& from,
                                  const AppMailMessage& message, std::string_view drafts_mailbox,
                                  const std::optional<std::string>& sent_mailbox);
core::json::Json sent_patch(const std::optional<std::string>& drafts_mailbox,
                            const std::optional<std::string>& sent_mailbox);

Result<MailIdentity> identity_or_error(const std::optional<MailIdentity>& identity,
                                       const std::optional<std::string>& asked_from);
std::optional<std::string> clean_from_name(const std::optional<std::string>& name);
std::optional<std::string> html_to_text(const std::optional<std::string>& html);
std::string mail_size_text(std::uint64_t bytes);
AttachmentSummary attachment_summary(const core::json::Json& attachment);
std::optional<std::string> clean_message_id(std::string_view text);

}  // namespace tamlix::mail
