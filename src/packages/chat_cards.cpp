/*
 * Turns the declarations in app/chat-cards.json into CardType records. read_chat_cards makes one
 * pass, checking each declaration field by field, and the first broken rule ends the call with an
 * error, so a caller never gets part of a list. Pages and instructions are looked up by name in
 * the package; their contents aren't read here.
 */
#include "packages/chat_cards.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "packages/vapp_manifest.hpp"

namespace tamlix::packages {
namespace {

constexpr std::string_view kFile = "app/chat-cards.json";

bool valid_type(const core::json::Json& v) {
  if (!v.is_string()) return false;
  const std::string& t = v.get_ref<const std::string&>();
  if (t.empty() || t.size() > 32) return false;
  for (char c : t)
    if (!(c >= 'a' && c <= 'z') && !core::is_ascii_digit(c) && c != '-') return false;
  return true;
}

// Anything but a whole number of zero or more gives 280, the same as CardType's default. The clamp
// runs in 64 bits before the narrowing, so 4294967396 becomes 800 where a plain cast would leave
// 100.
std::uint32_t card_height(const core::json::Json& v) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return 280;
  const std::uint64_t h = v.is_number_unsigned() ? v.get<std::uint64_t>() : static_cast<std::uint64_t>(v.get<std::int64_t>());
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(h, 80, 800));
}

}  // namespace

Result<std::vector<CardType>> read_chat_cards(const Package& pkg) {
  if (!package_has_entry(pkg.files, pkg.streamed, kFile)) return std::vector<CardType>{};
  const std::string entry = TAMLIX_TRY(check_entry_unchanged(pkg, kFile));
  auto parsed = core::json::parse_text(entry);
  if (!parsed) return fail(fmt::format("{} is not JSON: {}", kFile, parsed.error()));
  const core::json::Json& cards = json_member(*parsed, "cards");
  if (!cards.is_array()) return fail(fmt::format("{}: cards must be a list", kFile));
  std::vector<CardType> out;
  for (const core::json::Json& d : cards) {
    if (!valid_type(json_member(d, "type"))) return fail(fmt::format("{}: a card type must be [a-z0-9-], 1-32", kFile));
    CardType card;
    // valid_type has shown that this is a string, so the get can't throw.
    card.type = json_member(d, "type").get<std::string>();
    if (card.type == "note")
      return fail(fmt::format("{}: {} is Tamlix's own card type; name yours something else", kFile, card.type));
    card.page = json_string(d, "page").value_or("");
    if (!card.page.empty() && (!card.page.starts_with("app/") || !card.page.ends_with(".html") ||
                               !package_has_entry(pkg.files, pkg.streamed, card.page)))
      return fail(fmt::format("{}: {}'s page must be an .html file under app/ in the package", kFile, card.type));
    // "builtin" is accepted but not stored, so draw holds either "page" or nothing. Asking for
    // "page" without naming one is refused.
    if (auto draw = json_str(d, "draw")) {
      if (*draw == "page" && !card.page.empty()) card.draw = "page";
      else if (*draw != "builtin")
        return fail(fmt::format("{}: {}'s draw must be builtin, or page with a page", kFile, card.type));
    }
    // Missing instructions become an empty string, which fails the prefix test below; that is what
    // makes the field required.
    card.instructions = json_string(d, "instructions").value_or("");
    if (!card.instructions.starts_with("app/") || !card.instructions.ends_with(".md") ||
        !package_has_entry(pkg.files, pkg.streamed, card.instructions))
      return fail(fmt::format("{}: {}'s instructions must be an .md file under app/ in the package", kFile, card.type));
    for (const CardType& earlier : out)
      if (earlier.type == card.type) return fail(fmt::format("{}: {} appears twice", kFile, card.type));
    if (auto layout = json_str(d, "layout")) {
      if (!core::one_of(*layout, {"cards", "compact", "list"}))
        return fail(fmt::format("{}: {}'s layout must be one of cards, compact, list", kFile, card.type));
      card.layout = std::string(*layout);
    }
    if (const core::json::Json& match = json_member(d, "match"); !match.is_null()) {
      if (!match.is_array()) return fail(fmt::format("{}: {}'s match must be a list of phrases", kFile, card.type));
      if (match.size() > 12) return fail(fmt::format("{}: {}'s match has more than 12 phrases", kFile, card.type));
      for (const core::json::Json& phrase : match) {
        // A phrase that isn't a string becomes empty and fails the length test.
        const std::string words = phrase.is_string() ? core::words_of(phrase.get_ref<const std::string&>()) : "";
        // Words are counted as spaces plus one: "show my tasks" has two spaces, so three words.
        const auto count = static_cast<std::size_t>(std::count(words.begin(), words.end(), ' ')) + 1;
        if (words.size() < 3 || words.size() > 60 || count > 6)
          return fail(fmt::format("{}: {}'s match phrases must be 3-60 characters and 1-6 words", kFile, card.type));
        // Phrases that come out the same from words_of are kept once and not refused, though each
        // counted towards the limit of 12.
        if (!core::among(card.match, words)) card.match.push_back(words);
      }
    }
    // A card without a title is headed by its type.
    card.title = core::first_chars(json_str(d, "title").value_or(card.type), 40);
    card.height = card_height(json_member(d, "height"));
    out.push_back(std::move(card));
  }
  return out;
}

}  // namespace tamlix::packages
