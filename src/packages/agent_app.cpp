/*
 * Checks that the documents and chat cards in an app package are fit for the assistant and lists
 * them as short phrases. agent_app_knowledge stops on any review finding, then reads an agent
 * app's documents through the caller's reader, then measures the card instructions. Document
 * problems are gathered and reported together, while the first card that is too long ends the
 * check. Names come from the package but pages are read from `folder`, so both must hold the same
 * content.
 */
#include "packages/agent_app.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "packages/app_review.hpp"
#include "packages/chat_cards.hpp"
#include "packages/vapp_manifest.hpp"

namespace tamlix::packages {
namespace {

constexpr std::size_t kDocumentsRead = 60;
constexpr std::size_t kLeastWords = 5;
constexpr std::size_t kCardInstructionChars = 2400;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// Counts each step from space to non-space. The state starts anew on each page, so a word split
// across two pages counts twice.
std::size_t word_count(const std::vector<std::string>& pages) {
  std::size_t n = 0;
  for (const std::string& page : pages) {
    bool in_word = false;
    for (std::size_t i = 0; i < page.size();) {
      const bool space = core::is_unicode_space(core::next_utf8_char(page, i));
      if (!space && !in_word) ++n;
      in_word = !space;
    }
  }
  return n;
}

// "agent/<knowledge>/" from the agent card, "agent/knowledge/" by default.
std::string knowledge_prefix(const Package& pkg) {
  // The default stays when the card is absent, isn't valid JSON or names no folder. Outer slashes
  // are dropped, so "/docs/" gives "agent/docs/" without doubled ones.
  std::string folder = "knowledge";
  if (auto card = pkg.files.find("agent/card.json"); card != pkg.files.end())
    if (auto parsed = core::json::parse_text(card->second))
      if (auto named = json_str(*parsed, "knowledge")) folder = std::string(core::drop_trailing(core::drop_leading(*named, "/"), "/"));
  return fmt::format("agent/{}/", folder);
}

}  // namespace

std::optional<std::string> first_entry_under(const Package& pkg, std::string_view prefix) {
  for (const auto& [name, bytes] : pkg.files)
    if (name.starts_with(prefix)) return name;
  for (const auto& [name, entry] : pkg.streamed)
    if (name.starts_with(prefix)) return name;
  return std::nullopt;
}

Result<AppKnowledge> agent_app_knowledge(const std::filesystem::path& folder, const Package& pkg,
                                         std::string_view kind, const DocumentReader& reader) {
  if (const auto findings = review_package(pkg); !findings.empty()) return fail(joined(findings));
  AppKnowledge out;
  // A package with an agent card is checked as an agent whatever `kind` says.
  if (kind == "agent" || package_has_entry(pkg.files, pkg.streamed, "agent/card.json")) {
    const std::string prefix = knowledge_prefix(pkg);
    if (!first_entry_under(pkg, prefix)) return fail(fmt::format("{} is empty: copy his documents into it", prefix));
    std::vector<std::string> names, problems;
    for (const auto& [name, bytes] : pkg.files)
      if (name.starts_with(prefix)) names.push_back(name);
    for (const auto& [name, entry] : pkg.streamed)
      if (name.starts_with(prefix)) names.push_back(name);
    std::size_t counted = 0;
    for (const std::string& name : names) {
      const std::filesystem::path file = folder / name;
      // Files of a kind the reader doesn't know are passed over without counting; a reader with no
      // kind_of skips them all.
      const auto doc_kind = reader.kind_of ? reader.kind_of(file) : std::nullopt;
      if (!doc_kind) continue;
      // Counting goes on past the limit so that the rest can be reported: with 63 documents, 60
      // are read and the list ends in "and 3 more not checked".
      if (++counted > kDocumentsRead) continue;
      const std::string shown = name.substr(prefix.size());
      auto pages = reader.pages(file, doc_kind->kind);
      if (!pages) {
        problems.push_back(fmt::format("{} can't be read ({})", shown, pages.error()));
      } else if (pages->empty() || word_count(*pages) < kLeastWords) {
        problems.push_back(fmt::format("{} has no text to read (a scan? it needs a copy with text in it)", shown));
      } else {
        out.documents.push_back(
            fmt::format("{} ({} {}{})", shown, pages->size(), doc_kind->unit, pages->size() == 1 ? "" : "s"));
      }
    }
    if (!problems.empty()) return fail(joined(problems));
    if (counted > kDocumentsRead) out.documents.push_back(fmt::format("and {} more not checked", counted - kDocumentsRead));
  }
  for (const CardType& card : TAMLIX_TRY(read_chat_cards(pkg))) {
    auto text = check_entry_unchanged(pkg, card.instructions);
    const std::size_t chars = text ? core::char_count(core::lossy_utf8(*text)) : 0;
    if (chars > kCardInstructionChars)
      return fail(fmt::format("{} is {} characters; only {} reach Dovrin, so cut it to the when, the fields and one "
                              "example",
                              card.instructions, chars, kCardInstructionChars));
    out.cards.push_back(fmt::format("`card {}`", card.type));
  }
  return out;
}

}  // namespace tamlix::packages
