/*
 * Scans Gmail's Atom feed text into entries without building a document tree, and holds the text
 * tests that tell a person from bulk mail. parse_gmail_atom cuts the feed at its entry tags, and
 * read_entry pulls the fields out of a piece with xml_tag_text and cleans them with
 * xml_text_decode. The sender tests work on lower-case addresses, and the phrase tests need their
 * text put through spaced_words first. The functions keep no state between calls, and returned
 * views point into the caller's text, which must outlive them.
 */
#include "mail/mail_feed.hpp"

#include <array>
#include <charconv>

#include "account/google_connectors.hpp"
#include "core/text.hpp"

namespace tamlix::mail {

namespace {

// automated_sender compares these with the part before the @, as a whole or as its leading piece.
// Entries must be in lower case, and the array size has to follow the list.
constexpr std::array<std::string_view, 46> kAutomatedLocalParts = {
    "noreply",  "no-reply",  "no_reply",      "donotreply",    "do-not-reply", "do_not_reply", "newsletter",
    "newsletters", "news",   "marketing",     "promo",         "promos",       "promotions",   "deals",
    "offers",   "digest",    "mailer",        "mailer-daemon", "bounce",       "bounces",      "campaign",
    "campaigns", "announcements", "notifications", "notification", "notify",   "alerts",       "alert",
    "updates",  "update",    "info",          "hello",         "team",         "store",        "shop",
    "orders",   "receipts",  "billing",       "account",       "accounts",     "security",     "support",
    "service",  "members",   "community",     "events"};

// The closing dot makes these whole labels: mail.example.com is caught, mailroom.example is not.
constexpr std::array<std::string_view, 5> kBulkDomainPrefixes = {"e.", "email.", "mail.", "news.", "marketing."};

// Matched as whole words after spaced_words, so “bank” catches “First Bank” but not “Banks”.
// Punctuation has become spaces by then, which is why “no reply” also covers “No-Reply”.
constexpr std::array<std::string_view, 26> kCompanyNameWords = {
    "team", "support", "notifications", "notification", "via",  "inc",    "llc",      "app",  "news",
    "the",  "service", "customer",      "billing",      "account", "accounts", "store", "shop", "official",
    "bank", "card",    "hq",            "update",       "updates", "info", "no reply", "noreply"};

constexpr std::string_view kGoogleDomain = "google.com";

// Reads the whole text as a number or gives none: “+12” is 12, while “12x”, “-1”, an empty text
// and 4294967296, one past the range, are refused.
std::optional<std::uint32_t> plain_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The value of the href attribute of the entry's first link tag, decoded.
std::string first_link(std::string_view entry) {
  // A missing tag, bracket or quote gives an empty link, and read_entry then drops the entry
  // because it does not start with Gmail's address.
  const std::size_t at = entry.find("<link ");
  if (at == std::string_view::npos) return {};
  const std::size_t close = entry.find('>', at);
  if (close == std::string_view::npos) return {};
  const std::string_view tag = entry.substr(at, close - at);
  const std::size_t href = tag.find("href=\"");
  if (href == std::string_view::npos) return {};
  const std::size_t start = href + 6;
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return {};
  // The address is written with &amp; between its parameters, so it has to be decoded before
  // id_from_link can split it at a plain &.
  return xml_text_decode(tag.substr(start, end - start));
}

bool all_hex(std::string_view s) {
  // Without this an empty message_id would pass as an id, since the loop has nothing to object to.
  if (s.empty()) return false;
  for (char c : s)
    if (!core::is_hex_digit(c)) return false;
  return true;
}

// Walks the parameters after the ?, and the first message_id decides:
// “?a=1&message_id=18c2f&view=x” gives 18c2f. A value that is not hexadecimal gives none, and
// read_entry falls back to the id tag.
std::optional<std::string> id_from_link(std::string_view link) {
  const std::size_t q = link.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = link.substr(q + 1);
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == "message_id") {
      const std::string_view value = part.substr(eq + 1);
      if (all_hex(value)) return std::string(value);
      return std::nullopt;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

std::string decoded_tag(std::string_view text, std::string_view tag) {
  const auto raw = xml_tag_text(text, tag);
  return raw ? xml_text_decode(*raw) : std::string();
}

// Builds one entry, or none when it has no id or its link is not on Gmail. Missing names, subject
// or snippet only leave those fields empty, and a missing or unreadable date leaves `when` at its
// default.
std::optional<FeedEntry> read_entry(std::string_view entry, bool primary) {
  FeedEntry e;
  e.link = first_link(entry);
  if (auto id = id_from_link(e.link)) {
    e.id = std::move(*id);
  } else {
    const auto tag = xml_tag_text(entry, "id");
    if (!tag) return std::nullopt;
    // The fallback takes what follows the last colon, so “tag:x:1790” gives 1790, and a text
    // without a colon is used whole.
    const std::size_t colon = tag->rfind(':');
    e.id = std::string(core::trim_text(colon == std::string_view::npos ? *tag : tag->substr(colon + 1)));
    if (e.id.empty()) return std::nullopt;
  }
  // The slash after the origin matters: without it a longer host that merely begins with the same
  // text would match.
  if (!e.link.starts_with(fmt::format("{}/", gmail_origin))) return std::nullopt;
  // Name and email are looked up inside the author element alone, so a tag of the same name
  // elsewhere in the entry is not picked up.
  const std::string_view author = xml_tag_text(entry, "author").value_or("");
  e.from_name = decoded_tag(author, "name");
  // The sender lists are in lower case and compared exactly, so the address has to be lowered
  // here.
  e.from_email = core::lower_text(decoded_tag(author, "email"));
  e.subject = decoded_tag(entry, "title");
  e.snippet = decoded_tag(entry, "summary");
  auto stamp = xml_tag_text(entry, "issued");
  if (!stamp) stamp = xml_tag_text(entry, "modified");
  if (stamp) {
    // Rounds down to whole seconds on both sides of 1970: 1500 ms gives 1 and -1500 ms gives -2,
    // where plain division would give -1.
    if (auto ms = core::parse_rfc3339_ms(core::trim_text(*stamp))) e.when = *ms >= 0 ? *ms / 1000 : -((-*ms + 999) / 1000);
  }
  e.primary = primary;
  return e;
}

// The code point of a numeric reference's digits ("x41", "65"), when it is a scalar value.
std::optional<char32_t> numeric_reference(std::string_view name) {
  int base = 10;
  if (name.starts_with('x') || name.starts_with('X')) {
    base = 16;
    name.remove_prefix(1);
  }
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  // Checking the digits first leaves from_chars with one way to fail, a value too big for 32 bits.
  for (char c : name)
    if (base == 16 ? !core::is_hex_digit(c) : !core::is_ascii_digit(c)) return std::nullopt;
  std::uint32_t code = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), code, base);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  // Surrogates and values above 0x10FFFF are not characters and cannot be written as UTF-8, so
  // xD83D gives none while x41 gives “A”.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(code);
}

// Translates what stands between & and ;. None means unknown, and the caller then keeps the text
// as written. A non-breaking space becomes a plain one, so it collapses with its neighbours later.
std::optional<std::string> named_reference(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed = {
      {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}}};
  for (const auto& [n, v] : kNamed)
    if (n == name) return std::string(v);
  if (name.starts_with('#')) {
    if (auto cp = numeric_reference(name.substr(1))) {
      std::string out;
      core::append_utf8(out, *cp);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

// The order matters: the 13 social networks at the end begin with linkedin.com, so a new mailing
// service belongs before that entry, and a new network changes the count the header gives.
// Subdomains match by themselves through domain_in_list.
const std::vector<std::string_view> bulk_mail_domains = {
    "substack.com",      "mailchimp.com",     "list-manage.com",    "mcsv.net",      "sendgrid.net",
    "beehiiv.com",       "convertkit.com",    "kit.com",            "klaviyomail.com", "klaviyo.com",
    "mailgun.org",       "amazonses.com",     "constantcontact.com", "hubspotemail.net", "hubspotstarter.net",
    "email.linkedin.com", "linkedin.com",     "facebookmail.com",   "twitter.com",   "x.com",
    "instagram.com",     "quora.com",         "medium.com",         "pinterest.com", "reddit.com",
    "redditmail.com",    "youtube.com",       "tiktok.com",         "nextdoor.com"};

std::optional<FeedPage> parse_gmail_atom(std::string_view text, bool primary) {
  if (text.find("<feed") == std::string_view::npos) return std::nullopt;
  FeedPage page;
  const std::size_t first = text.find("<entry");
  // The count is looked up only before the first entry, so nothing inside a message can stand in
  // for it. Without entries, `first` is npos, the head is the whole text and the loop below does
  // not run.
  const std::string_view head = text.substr(0, first);
  if (auto count = xml_tag_text(head, "fullcount")) page.fullcount = plain_u32(core::trim_text(*count)).value_or(0);
  std::size_t at = first;
  while (at != std::string_view::npos) {
    const std::size_t body = at + 6;
    const std::size_t next = text.find("<entry", body);
    std::string_view piece = text.substr(body, next == std::string_view::npos ? std::string_view::npos : next - body);
    // An entry whose closing tag is missing, as in a text that was cut off, runs to the next entry
    // or the end. Its finished tags can still be read.
    const std::size_t close = piece.find("</entry>");
    if (close != std::string_view::npos) piece = piece.substr(0, close);
    const std::string entry = fmt::format("<entry{}", piece);
    if (auto e = read_entry(entry, primary)) page.entries.push_back(std::move(*e));
    at = next;
  }
  return page;
}

// Finds the first opening tag and returns what stands up to the first closing tag of that name,
// still encoded. None means absent or unclosed, which differs from the empty text of a
// self-closing tag.
std::optional<std::string_view> xml_tag_text(std::string_view text, std::string_view tag) {
  const std::string open = fmt::format("<{}", tag);
  std::size_t at = 0;
  while (true) {
    at = text.find(open, at);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t after = at + open.size();
    // The name has to end here: a search for “id” passes over <idea> and goes on behind it.
    if (after < text.size() && (text[after] == ' ' || text[after] == '/' || text[after] == '>')) break;
    at = after;
  }
  const std::size_t gt = text.find('>', at);
  if (gt == std::string_view::npos) return std::nullopt;
  if (text[gt - 1] == '/') return std::string_view();
  const std::size_t end = text.find(fmt::format("</{}>", tag), gt + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(gt + 1, end - gt - 1);
}

std::string xml_text_decode(std::string_view raw) {
  std::string_view s = core::trim_text(raw);
  // The marks take 9 characters in front and 3 behind, so a shorter text cannot hold both.
  if (s.size() >= 12 && s.starts_with("<![CDATA[") && s.ends_with("]]>")) s = s.substr(9, s.size() - 12);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      const std::size_t semi = s.find(';', i + 1);
      // Looks for the semicolon at most 10 characters on, enough for the longest code point,
      // #x10FFFF. In “R&D costs; more” the distance is 8, but “D costs” is no known name and the &
      // stays as it is.
      if (semi != std::string_view::npos && semi - i <= 10) {
        if (auto v = named_reference(s.substr(i + 1, semi - i - 1))) {
          out += *v;
          // Jumps past the reference, so its result is not decoded a second time: &amp;lt; becomes
          // the text &lt; and not a bracket.
          i = semi;
          continue;
        }
      }
    }
    out += s[i];
  }
  return core::split_words(out);
}

// Tries the part before the @, then the sender's domain. A listed word counts when it is the whole
// part, stands before the first + or dot, or is followed by - or _: “news+uk” and “no-reply-42”
// match, “newsome” does not.
bool automated_sender(std::string_view address) {
  const std::string_view local = address.substr(0, address.find('@'));
  const std::string_view stem = local.substr(0, local.find_first_of("+."));
  for (std::string_view word : kAutomatedLocalParts) {
    if (local == word || stem == word) return true;
    if (local.size() > word.size() && local.starts_with(word) && (local[word.size()] == '-' || local[word.size()] == '_'))
      return true;
  }
  if (domain_in_list(address, bulk_mail_domains)) return true;
  const std::string_view domain = mail_domain(address);
  for (std::string_view prefix : kBulkDomainPrefixes)
    if (domain.starts_with(prefix)) return true;
  return false;
}

// A guess from the display name: one to four words, none of them typical of a company. Three
// spaces mean four words and pass; a fifth word fails, as does an empty name.
bool looks_like_person(std::string_view name) {
  const std::string words = core::split_words(name);
  if (words.empty()) return false;
  if (std::count(words.begin(), words.end(), ' ') + 1 > 4) return false;
  return !find_phrase(spaced_words(name), kCompanyNameWords);
}

// Without an @ the whole text counts as the domain, so domain_in_list also takes a bare domain.
std::string_view mail_domain(std::string_view address) {
  const std::size_t at = address.rfind('@');
  return at == std::string_view::npos ? address : address.substr(at + 1);
}

bool domain_in_list(std::string_view address, std::span<const std::string_view> domains) {
  const std::string_view d = mail_domain(address);
  for (std::string_view entry : domains) {
    if (d == entry) return true;
    // The dot must stand just before the entry, so subdomains match and names that merely end
    // alike do not. This matters for x.com, whose letters also end longer domains. The size test
    // comes first and keeps the index in range.
    if (d.size() > entry.size() && d.ends_with(entry) && d[d.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

// Puts a text in the form find_phrase needs. Apostrophes vanish, so “what's” becomes “whats”;
// other marks and spaces become one space, except $ and %, which are kept for amounts. “What's
// due: 50%?” gives “ whats due 50%  ”.
std::string spaced_words(std::string_view text) {
  const std::string lower = core::lower_text(text);
  std::string out = " ";
  std::size_t i = 0;
  while (i < lower.size()) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(lower, i);
    if (c == U'\'' || c == U'\u2019') continue;
    const bool keep = c < 0x80 ? (core::is_ascii_alnum(static_cast<char>(c)) || c == U'$' || c == U'%')
                               : core::is_unicode_alnum(c);
    if (keep) {
      out.append(lower, start, i - start);
    } else if (!out.ends_with(' ')) {
      out += ' ';
    }
  }
  // Added even after a space, so the end may hold two; find_phrase needs just one there.
  out += ' ';
  return out;
}

// The order of the list decides, not the place in the text. Entries must be in the spaced form
// themselves: lower case, no apostrophes or hyphens.
std::optional<std::string> find_phrase(std::string_view spaced, std::span<const std::string_view> phrases) {
  for (std::string_view p : phrases)
    if (spaced.find(fmt::format(" {} ", p)) != std::string_view::npos) return std::string(p);
  return std::nullopt;
}

// Decides where the hidden mail reader may go. Trailing dots are taken off first, because
// “google.com.” names the same host but would not equal the bare domain, which is refused here.
bool google_https_page(const core::WebAddress& address) {
  if (address.scheme != "https" || address.host.empty()) return false;
  std::string_view host = address.host;
  while (host.ends_with('.')) host.remove_suffix(1);
  return account::is_google_host(host) && core::ascii_lower(host) != kGoogleDomain;
}

}  // namespace tamlix::mail
