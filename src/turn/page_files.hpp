#pragma once
// The files the owner attached on her page in the main window, kept so that
// a voice take sent from the popup carries them.
#include <cstddef>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::turn {

inline constexpr std::size_t kPageFilesMax = 20;
inline constexpr std::size_t kPageFilesMaxBytes = 131072;

// From the main window only (others change nothing). A list that fails a
// check empties the slot and is refused.
Result<void> page_attachments_set(const std::string& window_label, const std::vector<core::json::Json>& files);
// To the popup only (others get an empty list): the files, leaving the slot
// empty; the main window hears that they were taken.
std::vector<core::json::Json> page_attachments_take(const std::string& window_label);

}  // namespace tamlix::turn
