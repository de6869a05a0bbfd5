/*
 * Decides where an agent's requests go and checks the owner's changes to it. Reading starts from
 * the saved settings, falls back to the address in the card's owner text, and blanks whatever the
 * card's never_relay list covers. Saving applies the same list first, then the shape checks, and
 * touches the stored settings only once everything has passed. Both directions go through
 * never_relay_hit, so a rule changed there changes what is shown and what can be saved.
 */
#include "store/request_relays.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::store {

namespace fs = std::filesystem;

namespace {

// Reduces a number to its digits, so +1 (555) 010-0199 becomes 15550100199.
std::string digits_of(std::string_view text) {
  std::string out;
  for (char c : text)
    if (core::is_ascii_digit(c)) out += c;
  return out;
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged. A card
// of the right name that doesn't take requests counts as not found.
const core::Card* card_named(const std::vector<core::Card>& cards, std::string_view name) {
  for (const core::Card& card : cards)
    if (card.name == name && relays_requests(card)) return &card;
  return nullptr;
}

}  // namespace

// A true result also means card.store is set; relay_views relies on that when it reads the demo
// flag.
bool relays_requests(const core::Card& card) {
  if (!card.store) return false;
  const auto& actions = card.store->actions;
  return std::find(actions.begin(), actions.end(), "request") != actions.end();
}

std::string default_relay_address(const core::Card& card) {
  const std::size_t open = card.owner.rfind('<'), close = card.owner.rfind('>');
  if (open == std::string::npos || close == std::string::npos || open > close) return "";
  const std::string inside(core::trim_text(std::string_view(card.owner).substr(open + 1, close - open - 1)));
  return looks_like_email(inside) ? inside : "";
}

// Entries that begin with @ are tried only against e-mail addresses, the others only against
// numbers. Both sides are trimmed and lower-cased first, but the entry is returned as written.
std::optional<std::string> never_relay_hit(const core::Card& card, std::string_view address) {
  const std::string addr = core::ascii_lower(core::trim_text(address));
  if (addr.empty() || !card.store) return std::nullopt;
  const std::string digits = digits_of(addr);
  const bool is_email = addr.find('@') != std::string::npos;
  for (const std::string& written : card.store->never_relay) {
    const std::string entry = core::ascii_lower(core::trim_text(written));
    // Every text ends with the empty text, so without this a blank entry would match every number.
    if (entry.empty()) continue;
    if (entry.front() == '@') {
      if (!is_email) continue;
      const std::string_view domain = std::string_view(entry).substr(1);
      const std::string_view host = std::string_view(addr).substr(addr.rfind('@') + 1);
      // A domain covers its subdomains, never a name that merely ends alike.
      if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                             host[host.size() - domain.size() - 1] == '.'))
        return written;
    } else if (!is_email && digits.ends_with(entry)) {
      // Matching from the end lets an entry without a country code catch the full number: 5550100
      // is found at the end of 15550100.
      return written;
    }
  }
  return std::nullopt;
}

bool looks_like_email(std::string_view text) {
  if (text.size() > 254) return false;
  for (std::size_t i = 0; i < text.size();) {
    // Moves i past the character it reads, which is why the loop has no step of its own.
    const char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    // A comma or semicolon could split one value into several recipients, and ? or & could add
    // fields to a mailto link.
    if (c == '"' || c == '&' || c == ',' || c == ';' || c == '<' || c == '>' || c == '?') return false;
  }
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = text.substr(at + 1);
  if (domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos) return false;
  return !domain.starts_with('.') && !text.ends_with('.');
}

std::optional<std::string> phone_number_form(std::string_view number) {
  std::string digits;
  for (std::size_t i = 0; i < number.size(); ++i) {
    const char c = number[i];
    if (core::is_ascii_digit(c)) digits += c;
    else if (c == '+') {
      // A plus counts only as the very first character, so even a leading blank before it fails;
      // save_relay trims beforehand.
      if (i != 0) return std::nullopt;
    } else if (c != ' ' && c != '(' && c != ')' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  // Counts digits alone, without the plus or the punctuation.
  if (digits.size() < 7 || digits.size() > 16) return std::nullopt;
  return number.starts_with('+') ? "+" + digits : digits;
}

std::vector<RelayView> relay_views(const fs::path& data, const std::vector<core::Card>& cards) {
  const Relays relays = load_relays(data);
  std::vector<RelayView> views;
  for (const core::Card& card : cards) {
    if (!relays_requests(card)) continue;
    RelayView view;
    view.agent = card.name;
    view.title = card.team;
    view.via = "email";
    view.demo = card.store->demo;
    // A saved setting replaces the card's address as a whole: if its e-mail is empty, the card's
    // address is not used instead.
    if (auto it = relays.find(card.name); it != relays.end()) {
      view.email = it->second.email;
      view.sms = it->second.sms;
      view.via = it->second.via;
      view.custom = true;
    } else {
      view.email = default_relay_address(card);
    }
    // What belongs to the real business is never shown as where requests go.
    if (never_relay_hit(card, view.email)) view.email.clear();
    // Each field is blanked on its own; via and custom keep their values.
    if (never_relay_hit(card, view.sms)) view.sms.clear();
    views.push_back(std::move(view));
  }
  return views;
}

Result<void> save_relay(const fs::path& data, const std::vector<core::Card>& cards, std::string_view name,
                        std::string_view email_in, std::string_view sms_in, std::string_view via) {
  const core::Card* card = card_named(cards, name);
  if (!card) return fail(fmt::format("{} is not an installed agent that sends requests", name));
  const std::string email(core::trim_text(email_in));
  const std::string sms(core::trim_text(sms_in));
  // Tested before the shape checks, so a listed address gets this reason and not a complaint about
  // its form. Empty values match nothing.
  for (const std::string& value : {email, sms}) {
    if (never_relay_hit(*card, value))
      return fail(fmt::format(
          "{} belongs to the real business: this demo never sends there. Use your own test inbox or phone.", value));
  }
  if (!email.empty() && !looks_like_email(email)) return fail(fmt::format("{} doesn't look like an e-mail address", email));
  std::string number;
  if (!sms.empty()) {
    auto form = phone_number_form(sms);
    if (!form) return fail(fmt::format("{} isn't a phone number (7 to 16 digits)", sms));
    number = std::move(*form);
  }
  // Stays empty when both fields are blank, which makes the update below erase the record.
  std::optional<Relay> setting;
  if (!email.empty() || !number.empty()) {
    // Any via other than "text" is taken as e-mail. The channel chosen must have its own address,
    // while the other one is stored along with it.
    if (via == "text") {
      if (number.empty()) return fail("to send by text, give a mobile number");
      setting = Relay{email, number, "text"};
    } else {
      if (email.empty()) return fail("to send by e-mail, give an e-mail address");
      setting = Relay{email, number, "email"};
    }
  }
  return update_relays(data, [&](Relays& relays) -> Result<void> {
    if (setting) relays.insert_or_assign(std::string(name), *setting);
    else relays.erase(std::string(name));
    return {};
  });
}

}  // namespace tamlix::store
