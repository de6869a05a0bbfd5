#include "account/support_ticket.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "account/account_client.hpp"
#include "account/account_file.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;
using Json = core::json::Json;

namespace {

using WordList = std::vector<std::string_view>;
using KeyedLists = std::vector<std::pair<std::string_view, WordList>>;

const KeyedLists& category_words() {
  static const KeyedLists lists = {
      {"billing",
       {"refund", "refunds", "charged", "charge", "invoice", "billing", "billed", "payment", "subscription", "receipt",
        "pricing", "price", "paid", "pay"}},
      {"account",
       {"sign in", "signin", "log in", "login", "logged out", "password", "account", "locked out", "confirmation email",
        "verify my email", "two-factor", "2fa"}},
      {"feature",
       {"feature", "please add", "could you add", "can you add", "would be nice", "wish it", "suggestion", "request"}},
      {"install",
       {"install", "installer", "installing", "update", "updates", "updating", "upgrade", "download", "uninstall",
        "version"}},
      {"question", {"how do", "how can", "how to", "where is", "where do", "what is", "is there a way", "can i"}},
      {"apps", {"app store", "vapp", "apps", "publish", "submit", "submitted", "zorv mail", "zorv calendar"}},
      {"dovrin", {"dovrin", "viviro", "codex", "gemini", "model", "brain", "ai", "dictation", "voice"}},
  };
  return lists;
}

const KeyedLists& priority_words() {
  static const KeyedLists lists = {
      {"urgent",
       {"urgent", "asap", "emergency", "right now", "charged twice", "double charged", "lost all", "data loss",
        "locked out", "can't work", "cannot work", "can't use", "cannot use"}},
      {"high", {"can't", "cannot", "unable", "won't", "doesn't work", "not working", "blocked", "stuck", "refund", "charged"}},
      {"low", {"feature", "suggestion", "would be nice", "no rush", "whenever", "someday", "wish"}},
  };
  return lists;
}

// Words are runs of letters, digits and the plain apostrophe; a phrase (a space or a
// hyphen in it) is looked for anywhere, a single word only as a whole word.
std::string infer(std::string_view text, const KeyedLists& lists, std::string_view otherwise) {
  const std::string lower = core::lower_text(text);
  const auto runs = core::split_runs(lower, [](char32_t c) { return c != U'\'' && !core::is_unicode_alnum(c); });
  std::vector<std::string_view> words(runs.begin(), runs.end());
  for (const auto& [key, entries] : lists)
    for (std::string_view entry : entries) {
      const bool phrase = entry.find_first_of(" -") != std::string_view::npos;
      if (phrase ? lower.find(entry) != std::string::npos : std::find(words.begin(), words.end(), entry) != words.end())
        return std::string(key);
    }
  return std::string(otherwise);
}

std::string text_of(const Json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? std::string(core::trim_text(it->get_ref<const std::string&>())) : std::string();
}

// The owner's words of the turn less the attachment lines his uploads wrote into them.
std::string said_without_attachments(std::string_view said) {
  std::vector<std::string> kept;
  for (std::string_view line : core::split_lines(said)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view lead = line;
    while (!lead.empty() && (lead.front() == ' ' || lead.front() == '\t')) lead.remove_prefix(1);
    if (lead.starts_with("attached ") && line.find(" at ") != std::string_view::npos) continue;
    kept.emplace_back(line);
  }
  return std::string(core::trim_text(joined(kept, "\n")));
}

std::string ticket_id_of(std::string_view report_id) {
  const std::size_t dash = report_id.rfind('-');
  std::string hex;
  for (char c : report_id.substr(dash == std::string_view::npos ? 0 : dash + 1))
    if (core::is_hex_digit(c)) hex += c;
  if (hex.size() > 6) hex.erase(0, hex.size() - 6);
  return "SUP-" + core::upper_text(hex);
}

bool same_ascii_case(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

// The ticket as the owner reads it on the card.
std::string card_detail(const Json& ticket, const TicketFiles& files) {
  const std::string category = key_label(ticket_categories(), ticket.value("category", ""));
  const std::string priority = key_label(ticket_priorities(), ticket.value("priority", ""));
  const std::string body = ticket["thread"][0].value("body", "");
  std::vector<std::string> lines;
  for (std::string_view line : core::split_lines(body)) lines.emplace_back(line);
  std::string shown = joined(std::vector<std::string>(lines.begin(), lines.begin() + std::min<std::size_t>(12, lines.size())), "\n");
  if (lines.size() > 12) shown += "\n…";
  if (!files.packed.empty()) {
    std::vector<std::string> names;
    for (const PackedFile& f : files.packed) names.push_back(packed_file_summary(f));
    shown += fmt::format("\n\nFiles ({}): {}", files.packed.size(), joined(names, ", "));
  }
  if (!files.notes.empty()) shown += fmt::format("\n\nNot going with it: {}", cut_text(joined(files.notes, ", "), 900));
  return fmt::format("{} “{}”\n{} · {} priority\nFrom: {}\n\n{}", ticket.value("id", ""), ticket.value("subject", ""),
                     category, priority, ticket_contact(ticket), shown);
}

std::string fine_print(const TicketFiles& files) {
  if (files.packed.empty())
    return "It goes to the Tamlix support team with your email, so they can answer you there. No logs or files go "
           "with it. Nothing is sent without your Allow.";
  const std::string listed =
      files.packed.size() == 1 ? std::string("file") : fmt::format("{} files", files.packed.size());
  return fmt::format("It goes to the Tamlix support team with your email and the {} listed, so they can answer you "
                     "there. No logs go with it. Nothing is sent without your Allow.",
                     listed);
}

bool upload_token_ok(const std::string& token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), core::is_ascii_alnum);
}

// The files after the ticket went: how many reached support, and the first reason one didn't.
struct Uploaded {
  std::size_t went = 0;
  std::optional<std::string> reason;
};

Uploaded upload_files(const Json& answer, const std::string& id, const std::vector<PackedFile>& packed) {
  Uploaded up;
  const std::string token = answer.is_object() ? answer.value("upload", Json()).is_string() ? answer["upload"].get<std::string>() : "" : "";
  if (!upload_token_ok(token)) {
    up.reason = "the support inbox doesn't take files yet";
    return up;
  }
  for (const PackedFile& f : packed) {
    const std::string url = fmt::format("{}/{}/files/{}", bug_inbox_url(), id, f.n);
    auto put = put_ticket_file(url, token, f);
    if (!put) put = put_ticket_file(url, token, f);
    if (put) {
      ++up.went;
      continue;
    }
    core::debug_linef("support_ticket: file {} of {} didn't go: {}", f.n, id, put.error());
    if (!up.reason) up.reason = fmt::format("{}: {}", f.name, put.error());
  }
  return up;
}

}  // namespace

const LabelTable& ticket_categories() {
  static const LabelTable table = {{"account", "Account & sign-in"}, {"billing", "Billing & refunds"},
                                   {"bug", "Bug report"},            {"install", "Install & updates"},
                                   {"apps", "Apps & App Store"},     {"dovrin", "Dovrin & AI"},
                                   {"feature", "Feature request"},   {"question", "How-to question"},
                                   {"other", "Other"}};
  return table;
}

const LabelTable& ticket_priorities() {
  static const LabelTable table = {{"urgent", "Urgent"}, {"high", "High"}, {"normal", "Normal"}, {"low", "Low"}};
  return table;
}

std::string key_label(const LabelTable& table, std::string_view word) {
  for (const auto& [key, label] : table)
    if (key == word) return std::string(label);
  return std::string(word);
}

std::string known_key_or(std::string_view key, const LabelTable& table, std::string_view otherwise) {
  const bool known = std::any_of(table.begin(), table.end(), [&](const auto& row) { return row.first == key; });
  return std::string(known ? key : otherwise);
}

Json build_ticket_record(const std::string& id, const std::string& subject, const std::string& body,
                         const std::string& category, const std::string& priority, const std::string& name,
                         const std::string& email, std::int64_t created, const Json& source) {
  const std::string shown = core::trim_text(name).empty() ? std::string(core::trim_text(email)) : std::string(core::trim_text(name));
  Json t = Json::object();
  t["id"] = id;
  t["subject"] = cut_text(subject, 120);
  t["customer"] = Json{{"name", cut_text(shown, 120)}, {"email", cut_text(email, 200)}};
  t["channel"] = "chat";
  t["category"] = category;
  t["priority"] = priority;
  t["status"] = "new";
  t["assignee"] = "";
  t["tags"] = Json::array({"dovrin"});
  t["created"] = created;
  t["updated"] = created;
  t["thread"] = Json::array({Json{{"id", id + "-1"},
                                  {"kind", "customer"},
                                  {"author", cut_text(shown, 120)},
                                  {"body", cut_text(body, 4000)},
                                  {"at", created}}});
  t["source"] = source;
  return t;
}

std::string infer_ticket_category(std::string_view text) { return infer(text, category_words(), "other"); }
std::string infer_ticket_priority(std::string_view text) { return infer(text, priority_words(), "normal"); }

std::string cut_text(std::string_view text, std::size_t n) {
  const std::string_view t = core::trim_text(text);
  if (core::char_count(t) <= n) return std::string(t);
  if (n == 0) return "…";
  return fmt::format("{}…", core::trim_text(core::first_chars(t, n - 1)));
}

std::string ticket_contact(const Json& ticket) {
  const Json customer = ticket.is_object() ? ticket.value("customer", Json::object()) : Json::object();
  const std::string name = customer.is_object() ? text_of(customer, "name") : "";
  const std::string email = customer.is_object() ? text_of(customer, "email") : "";
  if (name.empty() || same_ascii_case(name, email)) return email;
  return fmt::format("{} <{}>", name, email);
}

TicketRequest read_ticket_request(const Json& action) {
  TicketRequest r;
  if (action.is_string()) {
    r.message = std::string(core::trim_text(action.get_ref<const std::string&>()));
    return r;
  }
  if (!action.is_object()) return r;
  r.subject = text_of(action, "subject");
  r.message = text_of(action, "message");
  if (r.message.empty()) r.message = text_of(action, "body");
  r.category = core::ascii_lower(text_of(action, "category"));
  r.priority = core::ascii_lower(text_of(action, "priority"));
  r.email = text_of(action, "email");
  r.name = text_of(action, "name");
  if (auto it = action.find("files"); it != action.end()) r.files = ticket_attachment_paths(*it);
  return r;
}

BugReport prepare_support_ticket(const fs::path& data_dir, const fs::path& home, const TicketRequest& request,
                                 std::string_view said, const std::string& name, const std::string& email,
                                 const std::vector<PackedFile>& packed) {
  const std::string words = fmt::format("{} {} {}", request.subject, request.message, said);
  const std::string category = known_key_or(request.category, ticket_categories(), infer_ticket_category(words));
  const std::string priority = known_key_or(request.priority, ticket_priorities(), infer_ticket_priority(words));
  const std::string body = request.message.empty() ? request.subject : request.message;
  std::string subject = request.subject;
  if (subject.empty()) {
    const auto pieces = core::split_runs(body, [](char32_t c) { return c == U'\n' || c == U'.' || c == U'?' || c == U'!'; });
    for (std::string_view piece : pieces)
      if (!core::trim_text(piece).empty()) {
        subject = std::string(core::trim_text(piece));
        break;
      }
    subject = cut_text(subject.empty() ? std::string("Help with Tamlix") : subject, 80);
  }
  ScrubCounts ignored;
  subject = scrub_secrets(subject, "", "", ScrubMode::words, ignored);
  std::string scrubbed_body = scrub_secrets(body, "", "", ScrubMode::words, ignored);
  const std::string own = said_without_attachments(said);
  if (!own.empty() && scrubbed_body.find(own) == std::string::npos)
    scrubbed_body += fmt::format("\n\n(Said to Dovrin: “{}”)", scrub_secrets(cut_text(own, 1200), "", "", ScrubMode::words, ignored));
  std::string files_line;
  if (!packed.empty()) {
    std::vector<std::string> names;
    for (const PackedFile& f : packed) names.push_back(fmt::format("{} ({})", f.name, file_size_text(f.size)));
    files_line = "\nFiles: " + joined(names, ", ");
  }
  const std::string contact = core::trim_text(name).empty() ? email : fmt::format("{} <{}>", name, email);
  const std::string text = fmt::format(
      "Support ticket, filed by Dovrin.\n\nSubject: {}\nCategory: {}\nPriority: {}\nContact: {}{}\n\n{}", subject,
      key_label(ticket_categories(), category), key_label(ticket_priorities(), priority), contact, files_line,
      scrubbed_body);
  BugReport report = build_bug_report(data_dir, home, text, email, false, std::nullopt);
  const std::string id = ticket_id_of(report.id);
  const std::int64_t created = core::parse_utc_stamp(report.created).value_or(0) * 1000;
  const Json app = bug_report_app();
  const Json source = {{"app", "Tamlix"},
                       {"version", app.value("version", "")},
                       {"build", app.value("build", "")},
                       {"os", "linux"},
                       {"os_version", report.os_version},
                       {"from", kReportFrom},
                       {"report", report.id}};
  Json record = build_ticket_record(id, subject, scrubbed_body, category, priority, name, email, created, source);
  report.kind = "support";
  if (!packed.empty()) {
    Json listed = Json::array();
    std::vector<ReportFile> files;
    for (const PackedFile& f : packed) {
      listed.push_back(Json{{"n", f.n}, {"name", f.name}, {"type", f.mime}, {"size", f.size}});
      files.push_back({f.n, f.name, f.mime, f.size, f.sha256});
    }
    record["thread"][0]["files"] = std::move(listed);
    report.files = std::move(files);
  }
  report.ticket = std::move(record);
  return report;
}

std::string support_ticket(const SupportTicketCall& call) {
  const TicketRequest request = read_ticket_request(call.action);
  if (request.subject.empty() && request.message.empty()) return "no support ticket was sent: it said nothing";
  const auto account = read_account_record(call.data_dir);
  const std::string account_email = account ? std::string(core::trim_text(account->email)) : std::string();
  const std::string account_name = account ? std::string(core::trim_text(account->name)) : std::string();
  const std::string email = looks_like_email(request.email) ? request.email : account_email;
  // No card comes without an address, so the sentence under her reply asks for one.
  if (!looks_like_email(email))
    return "no support ticket was sent, so there is no card to allow: support needs an email address to answer you "
           "at. Which one should they use? Tell me and I'll file it, or sign in to your Tamlix account in Settings";
  std::string name = request.name;
  if (name.empty() && same_ascii_case(email, account_email)) name = account_name;

  const TicketFiles files = pack_ticket_files(call.data_dir, call.home, request.files, call.said);
  const BugReport report = prepare_support_ticket(call.data_dir, call.home, request, call.said, name, email, files.packed);
  const Json& ticket = *report.ticket;
  const std::string id = ticket.value("id", "");
  const std::string summary =
      fmt::format("“{}” ({}, {} priority)", ticket.value("subject", ""),
                  key_label(ticket_categories(), ticket.value("category", "")),
                  core::ascii_lower(key_label(ticket_priorities(), ticket.value("priority", ""))));
  if (files.packed.empty() && !files.notes.empty())
    return fmt::format("support ticket {} was not sent, because none of its files could go: {}. Attach them with the "
                       "paperclip, or name a file or folder in your home folder, and ask again",
                       id, joined(files.notes, ", "));

  guards::GateQuestion question;
  question.turn_id = call.turn_id;
  question.tool = "support_ticket";
  question.action = "send a support ticket to";
  question.target = "Tamlix support";
  question.detail = card_detail(ticket, files);
  question.fine = fine_print(files);
  const auto wait = guards::gate_wait_support_ticket;
  const guards::GateOutcome outcome = call.ask ? call.ask(question, wait) : guards::tamlix_gate_ask(question, wait);
  if (!guards::gate_outcome_allows(outcome)) {
    clear_ticket_zips(call.data_dir, files.packed);
    return fmt::format("support ticket {} was not sent: you didn't allow it", id);
  }
  const std::string not_sent = files.notes.empty() ? "" : fmt::format(". Not sent with it: {}", joined(files.notes, ", "));

  auto sent = send_bug_report(report, call.data_dir);
  if (!sent) {
    clear_ticket_zips(call.data_dir, files.packed);
    auto saved = save_bug_report_copy(call.home, report);
    if (!saved)
      return fmt::format("support ticket {} didn't send ({}) and couldn't be saved ({})", id, sent.error(), saved.error());
    return fmt::format("support ticket {} didn't send ({}); it's saved as {}{}", id, sent.error(),
                       core::path_text(*saved), files.packed.empty() ? "" : ", and its files did not go either");
  }
  std::string files_part;
  if (!files.packed.empty()) {
    const Uploaded up = upload_files(*sent, id, files.packed);
    std::vector<std::string> lines;
    for (const PackedFile& f : files.packed) lines.push_back(packed_file_summary(f));
    if (up.went == files.packed.size())
      files_part = files.packed.size() == 1 ? fmt::format(" with its file ({})", lines[0])
                                            : fmt::format(" with its {} files ({})", lines.size(), joined(lines, ", "));
    else
      files_part = fmt::format(", but {} of its {} files did NOT reach support ({}); ask me to send the ticket again",
                               files.packed.size() - up.went, files.packed.size(), up.reason.value_or("the upload failed"));
  }
  clear_ticket_zips(call.data_dir, files.packed);
  return fmt::format("support ticket {} sent to Tamlix support{}: {}; they'll answer at {}{}", id, files_part, summary,
                     email, not_sent);
}

}  // namespace tamlix::account
