#pragma once
// What a store reviews an app for, reduced from its manifest to facts that
// two versions can be compared by; what the last send of an app said, kept
// per app in apps/submit-sent.json; and the answers an update carries over.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "submission/send.hpp"

namespace tamlix::submission {


// An age rating as the store words it today ("12+" is "13+", "17+" is "18+");
// null when it is no text.
core::json::Json age_rating_word(const core::json::Json& rating);

// {kind, category, ageRating, permissions, network, collects, tracking,
// purchases, visibility}.
core::json::Json privacy_label(const core::json::Json& manifest);

std::filesystem::path submit_sent_path(const std::filesystem::path& data_dir);
// App id to its last sent record; empty when the file doesn't read.
core::json::Json read_sent_records(const std::filesystem::path& data_dir);
// Replaces the app's record; a failed write is dropped.
void record_sent(const std::filesystem::path& data_dir, std::string_view app_id, std::string_view version,
                 std::uint64_t build, std::string_view store_word, const core::json::Json& facts, const Listing& listing);

// A fact as the owner reads it: "yes", "no", the text, the list, or "none".
std::string fact_text(const core::json::Json& value);

// {from, content, changed, testing, store, notes} of the app's last usable
// submission (or its sent record), or none.
std::optional<core::json::Json> carry_for(const std::filesystem::path& data_dir, std::string_view app_id, const core::json::Json& manifest);

}  // namespace tamlix::submission
