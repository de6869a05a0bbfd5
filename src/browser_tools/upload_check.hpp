#pragma once
// Whether a local file may leave the computer (attached to a web page's file
// field, a check of an app, a text, a ticket), and what it is: a plain file
// in the owner's home folder or the uploads folder, never through a link,
// never in a hidden or private folder, never named like a key or a secret,
// at most 200 MB.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/result.hpp"

namespace tamlix::browser_tools {

// The most one attach sends.
inline constexpr std::uint64_t kUploadLimit = 209'715'200;

struct UploadFile {
  std::filesystem::path path;  // canonical
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
  // Where it is read from: below the folder that let it in, no link followed,
  // so the bytes sent are the file that was checked, whatever an agent swaps
  // in meanwhile.
  core::FileBelow place = {};
};

Result<UploadFile> check_upload_file(std::string_view path_text, const std::filesystem::path& home,
                                     const std::filesystem::path& data_folder);
std::string mime_for_extension(std::string_view name);
// "1023 bytes", "2 KB", "1.5 MB".
std::string size_text(std::uint64_t bytes);

}  // namespace tamlix::browser_tools
