#pragma once
// Plain-text copies of the documents in a folder (PDFs and Office files),
// kept in the base folder's ".tamlix-text" folder, so that tools that only
// read text can search them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamlix::org {

inline constexpr std::string_view kTextCopyFolder = ".tamlix-text";

struct TextCopies {
  // Documents that have a copy, relative to the base folder.
  std::vector<std::string> copied;
  // Documents that could not be copied, with the reason.
  std::vector<std::pair<std::string, std::string>> failed;
};

// Whether documents of this file name get a text copy.
bool has_text_copies(std::string_view file_name);

// Writes or refreshes the copy of every document under base/rel as
// ".tamlix-text/<document path>.txt", page by page, and keeps the copies out
// of git. Never fails as a whole; no symbolic link is followed.
TextCopies text_copy_folder(const std::filesystem::path& base, std::string_view rel);

// The document a copy's path stands for: ".tamlix-text/<doc>.txt" gives
// <doc> when <doc> is of a type that gets copies; anything else gives none.
std::optional<std::string> text_copy_source(std::string_view path);

}  // namespace tamlix::org
