#pragma once
// An internal app's email sent through the owner's Fastmail account: the
// message checked, the sending address chosen, the owner shown a preview,
// and only after his "Send" the email created and submitted.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "mail/app_mail.hpp"
#include "mail/mail_account.hpp"

namespace tamlix::mail {

inline constexpr std::size_t kMaxRecipients = 50;

struct MailPreview {
  std::string title;
  std::string detail;
};

Result<core::json::Json> send_app_mail(const std::filesystem::path& data_dir, const AppMailCaller& app,
                                       const core::json::Json& call, const AskOwner& ask);

std::optional<MailIdentity> pick_identity(const std::vector<MailIdentity>& identities,
                                          const std::optional<std::string>& asked_from, std::string_view username);
// A missing value is null.
Result<std::vector<MailAddress>> parse_address_list(const core::json::Json& value);
std::vector<MailAddress> draft_addresses(const core::json::Json& value);
std::string format_addresses(const std::vector<MailAddress>& addresses);
std::vector<std::string> message_ids(const core::json::Json& value);
MailPreview mail_preview_text(std::string_view app_name, const MailAddress& from, const std::vector<MailAddress>& to,
                              const std::vector<MailAddress>& cc, const std::vector<MailAddress>& bcc,
                              std::string_view subject, std::string_view body, bool has_html,
                              const std::vector<AttachmentSummary>& attachments);
Result<std::string> check_send_result(const core::json::Json& responses);
std::optional<std::string> mailbox_by_role(const core::json::Json& mailbox_get, std::string_view role);
std::vector<AttachmentSummary> draft_attachments(const core::json::Json& value);

}  // namespace tamlix::mail
