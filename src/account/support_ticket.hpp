#pragma once
// A support ticket the assistant files for the owner: its fields from her
// action, the address support answers at, the files that go with it, the
// whole ticket shown on a permission card, and only after his Allow the
// post to the maker's inbox and the upload of its files. Every outcome is
// one sentence for under her reply.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/bug_report.hpp"
#include "account/ticket_files.hpp"
#include "core/json.hpp"
#include "guards/permission_gate.hpp"

namespace tamlix::account {

using LabelTable = std::vector<std::pair<std::string_view, std::string_view>>;
const LabelTable& ticket_categories();
const LabelTable& ticket_priorities();
// The word's label, or the word itself.
std::string key_label(const LabelTable& table, std::string_view word);
// The key when the table has it (exact case), else the default.
std::string known_key_or(std::string_view key, const LabelTable& table, std::string_view otherwise);

// The category and priority her words point to, when she named none the tables know.
std::string infer_ticket_category(std::string_view text);
std::string infer_ticket_priority(std::string_view text);

// Trimmed; longer than `n` characters: its first n-1, trimmed, and "…".
std::string cut_text(std::string_view text, std::size_t n);

// "Name <email>", the email alone without a name or when they are the same.
std::string ticket_contact(const core::json::Json& ticket);

// The ticket record with its caps, the email standing in for a missing name,
// and the fixed channel, status, assignee and tags. `created` is in milliseconds.
core::json::Json build_ticket_record(const std::string& id, const std::string& subject, const std::string& body,
                                     const std::string& category, const std::string& priority, const std::string& name,
                                     const std::string& email, std::int64_t created, const core::json::Json& source);

struct TicketRequest {
  std::string subject;
  std::string message;
  std::string category;
  std::string priority;
  std::string email;
  std::string name;
  std::vector<std::string> files;
};
// Her action: an object, or a bare text that is the message; anything else says nothing.
TicketRequest read_ticket_request(const core::json::Json& action);

// The report that carries the ticket (kind "support"), its record and its files.
BugReport prepare_support_ticket(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                 const TicketRequest& request, std::string_view said, const std::string& name,
                                 const std::string& email, const std::vector<PackedFile>& packed);

// How the card is put to the owner; the permission gate unless a test gives another.
using TicketAsker = ReportAsker;

struct SupportTicketCall {
  std::filesystem::path data_dir;
  std::filesystem::path home;
  core::json::Json action;
  std::string said;  // the owner's message of the turn
  std::uint64_t turn_id = 0;
  TicketAsker ask;   // empty: the permission gate
};

std::string support_ticket(const SupportTicketCall& call);

}  // namespace tamlix::account
