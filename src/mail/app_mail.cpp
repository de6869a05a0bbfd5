/*
 * Turns an app's message into the JSON that creates and sends an email, and tidies the small texts
 * around it. Addresses come in through check_address, which accepts a text or an object and passes
 * both through the same tests; address_json writes them out again for build_jmap_email. That
 * function puts the draft, its submission and the patch from sent_patch into two linked calls. The
 * other functions clean names, message ids, HTML and attachment data. The functions share no
 * changing state, so they need no order of calls beyond checking addresses before building.
 */
#include "mail/app_mail.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::mail {
namespace {

using core::json::Json;

// Counted in characters, not bytes. An address name over this is refused, while a sender name from
// clean_from_name is cut to it.
constexpr std::size_t kMaxNameChars = 120;

bool forbidden_in_address(char32_t c) {
  // Control characters: those below the space, then delete (127) and the block up to 159.
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  if (core::is_unicode_space(c)) return true;
  return std::u32string_view(U"<>,;\"()[]\\").find(c) != std::u32string_view::npos;
}

// Counts decoded characters, so an accented letter is one. A name of 120 passes, 121 doesn't, and
// an empty name is fine. Any control character, a line break or tab among them, refuses the name.
bool one_short_line(std::string_view name) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = core::next_utf8_char(name, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (++count > kMaxNameChars) return false;
  }
  return true;
}

std::string_view drop_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

Json address_array(const std::vector<MailAddress>& list) {
  Json out = Json::array();
  for (const MailAddress& a : list) out.push_back(address_json(a));
  return out;
}

Json text_array(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

// The words of one line joined by single spaces.
std::string tidy_text_line(std::string_view line) { return core::split_words(line); }

}  // namespace

bool is_email_address(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = text.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.')) return false;
  if (text.ends_with('.') || text.size() > 254) return false;
  for (std::size_t i = 0; i < text.size();)
    if (forbidden_in_address(core::next_utf8_char(text, i))) return false;
  return true;
}

Json address_json(const MailAddress& address) {
  Json out = Json::object();
  // An address with no name carries a JSON null here, not an empty string.
  out["name"] = address.name.empty() ? Json() : Json(address.name);
  out["email"] = address.email;
  return out;
}

Result<MailAddress> check_address(const Json& value) {
  MailAddress out;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const std::size_t open = text.rfind('<');
    // The closing bracket must be the very last character. With a space after it the whole text is
    // taken as the email, which the test below refuses for its "<".
    if (open != std::string::npos && text.ends_with('>')) {
      out.name = std::string(drop_quotes(core::trim_text(std::string_view(text).substr(0, open))));
      out.email = std::string(core::trim_text(std::string_view(text).substr(open + 1, text.size() - open - 2)));
    } else {
      out.email = std::string(core::trim_text(text));
    }
  } else if (value.is_object()) {
    // A name that is missing or isn't a string counts as no name. An email of that kind stays
    // empty and fails the address test.
    if (auto n = value.find("name"); n != value.end() && n->is_string())
      out.name = std::string(core::trim_text(n->get_ref<const std::string&>()));
    if (auto e = value.find("email"); e != value.end() && e->is_string())
      out.email = std::string(core::trim_text(e->get_ref<const std::string&>()));
  } else {
    return fail(std::string(address_type_sentence));
  }
  if (!is_email_address(out.email))
    return fail(fmt::format("\"{}\" isn't an email address", core::first_chars(out.email, 80)));
  if (!one_short_line(out.name)) return fail("a name in an address is one short line");
  return out;
}

Json sent_patch(const std::optional<std::string>& drafts_mailbox, const std::optional<std::string>& sent_mailbox) {
  Json patch = Json::object();
  // In a JMAP patch null removes an entry and true adds it. The move needs both mailboxes; with
  // one unknown the email stays where it is and only loses its draft mark.
  if (drafts_mailbox && sent_mailbox) {
    patch[fmt::format("mailboxIds/{}", *drafts_mailbox)] = nullptr;
    patch[fmt::format("mailboxIds/{}", *sent_mailbox)] = true;
  }
  patch["keywords/$draft"] = nullptr;
  return patch;
}

Json build_jmap_email(std::string_view account_id, std::string_view identity_id, const MailAddress& from,
                      const AppMailMessage& message, std::string_view drafts_mailbox,
                      const std::optional<std::string>& sent_mailbox) {
  Json email = Json::object();
  email["mailboxIds"] = Json{{std::string(drafts_mailbox), true}};
  email["keywords"] = Json{{"$draft", true}, {"$seen", true}};
  email["from"] = Json::array({address_json(from)});
  email["to"] = address_array(message.to);
  email["subject"] = message.subject;
  // The texts are stored under part ids, "t" for plain and "h" for HTML; textBody and htmlBody
  // must name the same ids to find them.
  Json values = Json{{"t", Json{{"value", message.text}}}};
  if (message.html) values["h"] = Json{{"value", *message.html}};
  email["bodyValues"] = std::move(values);
  email["textBody"] = Json::array({Json{{"partId", "t"}, {"type", "text/plain"}}});
  if (message.html) email["htmlBody"] = Json::array({Json{{"partId", "h"}, {"type", "text/html"}}});
  if (!message.cc.empty()) email["cc"] = address_array(message.cc);
  if (!message.bcc.empty()) email["bcc"] = address_array(message.bcc);
  if (!message.inReplyTo.empty()) email["inReplyTo"] = text_array(message.inReplyTo);
  // Replied-to ids go at the end of the references unless already there: references a, b with
  // inReplyTo b, c give a, b, c.
  if (!message.inReplyTo.empty() || !message.references.empty()) {
    std::vector<std::string> refs = message.references;
    for (const std::string& id : message.inReplyTo)
      if (std::find(refs.begin(), refs.end(), id) == refs.end()) refs.push_back(id);
    email["references"] = text_array(refs);
  }
  Json create = Json::object();
  create["accountId"] = std::string(account_id);
  create["create"] = Json{{"draft", std::move(email)}};
  Json submit = Json::object();
  submit["accountId"] = std::string(account_id);
  // "#draft" stands for the id the server gives the email created under the key "draft", so
  // Email/set has to come first in the array. "#send" points to this submission in the same way,
  // and its patch is applied only when the submission succeeds.
  submit["create"] = Json{{"send", Json{{"emailId", "#draft"}, {"identityId", std::string(identity_id)}}}};
  submit["onSuccessUpdateEmail"] = Json{{"#send", sent_patch(std::string(drafts_mailbox), sent_mailbox)}};
  return Json::array({Json::array({"Email/set", std::move(create), "e"}),
                      Json::array({"EmailSubmission/set", std::move(submit), "s"})});
}

Result<MailIdentity> identity_or_error(const std::optional<MailIdentity>& identity,
                                       const std::optional<std::string>& asked_from) {
  if (identity) return *identity;
  if (!asked_from) return fail("this Fastmail account has no sending address");
  return fail(fmt::format("{} isn't one of this Fastmail account's sending addresses", *asked_from));
}

std::optional<std::string> clean_from_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string text = *name;
  // Line breaks become spaces before the trim, so one at either end disappears. A blank name gives
  // an empty string, not an absent one.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return core::first_chars(core::trim_text(text), kMaxNameChars);
}

std::optional<std::string> html_to_text(const std::optional<std::string>& html) {
  if (!html) return std::nullopt;
  const std::string& in = *html;
  // Lowering ASCII letters keeps each byte in its place, so offsets found in `lower` also hold in
  // `in`.
  const std::string lower = core::ascii_lower(in);
  std::string text;
  std::size_t at = 0;
  while (at < in.size()) {
    const std::size_t open = in.find('<', at);
    const std::size_t stop = open == std::string::npos ? in.size() : open;
    for (std::size_t i = at; i < stop; ++i) {
      const char c = in[i];
      // Line breaks in the source are mere spaces in HTML; the only newlines in `text` come from
      // the tags below.
      text += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    }
    if (open == std::string::npos) break;
    const std::size_t close = in.find('>', open);
    // A "<" that is never closed makes the rest of the input one tag, and none of it reaches the
    // text.
    const std::size_t after = close == std::string::npos ? in.size() : close + 1;
    const std::string_view tag = std::string_view(lower).substr(open, after - open);
    static constexpr std::pair<std::string_view, std::string_view> skipped[] = {
        {"<style", "</style"}, {"<script", "</script"}, {"<head", "</head"}};
    bool skipping = false;
    bool dropped_rest = false;
    // For these elements the content goes too, up to the end of the closing tag. Without a closing
    // tag the rest of the input is dropped.
    for (const auto& [start, end] : skipped) {
      if (!tag.starts_with(start)) continue;
      skipping = true;
      const std::size_t found = lower.find(end, after);
      if (found == std::string::npos) {
        dropped_rest = true;
      } else {
        const std::size_t gt = lower.find('>', found);
        at = gt == std::string::npos ? in.size() : gt + 1;
      }
      break;
    }
    if (dropped_rest) break;
    if (skipping) continue;
    for (std::string_view breaker : {"<br", "</p", "</div", "</tr", "</li", "</h", "</table"})
      if (tag.starts_with(breaker)) {
        text += '\n';
        break;
      }
    at = after;
  }
  static constexpr std::pair<std::string_view, std::string_view> entities[] = {
      {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
      {"&quot;", "\""}, {"&#39;", "'"}, {"&middot;", "\u00B7"}, {"&rarr;", "\u2192"}};
  // Entities are replaced only after the tags are gone, so an escaped "&lt;b&gt;" stays as
  // readable text and isn't taken for a tag.
  for (const auto& [entity, plain] : entities) text = core::replace_all(std::move(text), entity, plain);
  std::string out;
  std::size_t from = 0;
  // Collapses spaces within lines and keeps at most one blank line in a row, none at the start.
  // "<p>Hi</p>", a line break and "<p>Yo</p>" leave "Hi\n Yo\n" in `text` and come out as
  // "Hi\nYo".
  while (from <= text.size()) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = tidy_text_line(std::string_view(text).substr(from, nl - from));
    if (!line.empty()) {
      out += line;
      out += '\n';
    } else if (!out.empty() && !out.ends_with("\n\n")) {
      out += '\n';
    }
    from = nl + 1;
  }
  return std::string(core::trim_text(out));
}

std::string mail_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  // Adding 512 rounds to the nearest KB: 1535 bytes give 1 KB, 1536 give 2 KB.
  if (bytes < 1048576) return fmt::format("{} KB", (bytes + 512) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

AttachmentSummary attachment_summary(const Json& attachment) {
  AttachmentSummary out;
  if (auto n = attachment.find("name"); attachment.is_object() && n != attachment.end() && n->is_string()) {
    std::string name = n->get<std::string>();
    for (char& c : name)
      if (c == '\r' || c == '\n') c = ' ';
    out.name = std::string(core::trim_text(name));
  }
  if (out.name.empty()) out.name = "(a file with no name)";
  if (attachment.is_object())
    if (auto s = attachment.find("size"); s != attachment.end()) {
      // The size may arrive as any JSON number. Negative or fractional values leave it 0: 2048.0
      // gives 2048, 10.5 gives 0. The 1.8e19 bound lies below 2^64, which keeps the cast from a
      // double defined.
      if (s->is_number_unsigned()) out.size = s->get<std::uint64_t>();
      else if (s->is_number_integer() && s->get<std::int64_t>() >= 0) out.size = static_cast<std::uint64_t>(s->get<std::int64_t>());
      else if (s->is_number_float()) {
        const double d = s->get<double>();
        if (d >= 0 && d < 1.8e19 && std::floor(d) == d) out.size = static_cast<std::uint64_t>(d);
      }
    }
  return out;
}

std::optional<std::string> clean_message_id(std::string_view text) {
  std::string_view id = core::trim_text(text);
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  if (!is_email_address(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace tamlix::mail
