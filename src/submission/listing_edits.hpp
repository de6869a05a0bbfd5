#pragma once
// What's new, the challenge tags and a game's genre, written into an app's
// manifest.json before it is packed: for good in its own folder, for this
// send only in a copy of an installed app.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "submission/prepare.hpp"

namespace tamlix::submission {

struct ListingEdits {
  std::optional<std::string> whats_new;
  std::optional<std::string> tags;
  std::optional<std::string> genre;
  bool any() const { return whats_new || tags || genre; }
};

Result<void> edit_listing_text(const std::filesystem::path& folder, const ListingEdits& edits);

struct EditCopy {
  std::filesystem::path folder;  // removed by the caller once prepared
  std::string name;
};
struct EditedSource {
  AppSource source;
  std::optional<EditCopy> copy;
};
Result<EditedSource> apply_listing_edits(const std::filesystem::path& data_dir, const AppSource& source,
                                         const ListingEdits& edits, const OriginCheck& origin);

// "What's new", "its tags" and "its genre", as the edits name them.
std::string edited_parts(const ListingEdits& edits);

}  // namespace tamlix::submission
