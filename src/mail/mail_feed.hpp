#pragma once
// Gmail's unread Atom feeds read by a small scanner for the few tags mail
// triage needs (no document tree), and the tests that sort a sender: bulk or
// no-reply mail, a person's name, a domain among a list, phrases in words.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/web_address.hpp"
#include "mail/mail_triage.hpp"

namespace tamlix::mail {

// Gmail's web application: entry links must be on it.
inline constexpr std::string_view gmail_origin = "https://mail.google.com";

struct FeedPage {
  std::uint32_t fullcount = 0;
  std::vector<FeedEntry> entries;  // those with an id and a Gmail link, in feed order
};

// None when the text is no feed (a sign-in page, say).
std::optional<FeedPage> parse_gmail_atom(std::string_view text, bool primary);

// The raw text of the first element of that name; empty for <name/>.
std::optional<std::string_view> xml_tag_text(std::string_view text, std::string_view tag);

// Trimmed, CDATA unwrapped, the common references replaced, white space
// collapsed to single spaces.
std::string xml_text_decode(std::string_view raw);

// The sending domains of newsletter and marketing services and of social
// networks; the social networks are its last 13 entries.
extern const std::vector<std::string_view> bulk_mail_domains;

// `address` in lower case, as feed entries keep it.
bool automated_sender(std::string_view address);
bool looks_like_person(std::string_view name);
std::string_view mail_domain(std::string_view address);
bool domain_in_list(std::string_view address, std::span<const std::string_view> domains);

// " hey can you check my e mail  ": lower-case words between single spaces,
// a space at each end, for phrase tests.
std::string spaced_words(std::string_view text);
// The first entry of the list that stands as whole words in a spaced text.
std::optional<std::string> find_phrase(std::string_view spaced, std::span<const std::string_view> phrases);

// An https address on one of Google's own subdomains.
bool google_https_page(const core::WebAddress& address);

}  // namespace tamlix::mail
