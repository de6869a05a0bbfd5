#pragma once
// An app's content as the assistant will read it: an agent app's knowledge
// documents must really read as text, and no chat card's instructions may be
// longer than what reaches the assistant. The package's review comes first.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "packages/vapp.hpp"

namespace tamlix::packages {

// The document reader of the assistant's context: the kind of a file by its
// extension (with the unit its pages are counted in), and its page texts.
struct DocumentKindOf {
  std::string kind;
  std::string unit;  // "page", "slide" or "sheet"
};
struct DocumentReader {
  std::function<std::optional<DocumentKindOf>(const std::filesystem::path& file)> kind_of;
  std::function<Result<std::vector<std::string>>(const std::filesystem::path& file, std::string_view kind)> pages;
};

// A phrase for each document read ("Plan.docx (1 page)") and each chat card ("`card recipe`").
struct AppKnowledge {
  std::vector<std::string> documents;
  std::vector<std::string> cards;
};

Result<AppKnowledge> agent_app_knowledge(const std::filesystem::path& folder, const Package& package,
                                         std::string_view kind, const DocumentReader& reader);

// The first entry, over the kept entries then the streamed ones, under `prefix`.
std::optional<std::string> first_entry_under(const Package& package, std::string_view prefix);

}  // namespace tamlix::packages
