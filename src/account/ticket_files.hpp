#pragma once
// The files that go with a support ticket: the attachments of the owner's
// message and the files or folders the assistant names, each checked by the
// upload rules (no programs, no secrets, nothing empty or over 50 MB, only
// from his home folder or the uploads), folders packed as zips into
// `support-outbox`, and one plain note for everything that stays behind.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::account {

struct PackedFile {
  std::string name;
  std::string mime;
  std::string sha256;
  std::uint64_t size = 0;
  std::uint64_t n = 0;  // from 1, without gaps
  std::filesystem::path path;
  std::uint64_t files = 0;  // how many files a zip made here holds; 0 for a plain file
};

struct TicketFiles {
  std::vector<PackedFile> packed;
  std::vector<std::string> notes;  // one per thing that stays behind
};

// The path texts of the action's "files": texts, or objects with a "path" text; trimmed, empty ones skipped.
std::vector<std::string> ticket_attachment_paths(const core::json::Json& files);

TicketFiles pack_ticket_files(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                              const std::vector<std::string>& named, std::string_view said);

// The real path of a file that may go, or why not (a fragment of a sentence).
Result<std::filesystem::path> ticket_file_check(std::string_view path_text, const std::filesystem::path& home,
                                                const std::filesystem::path& data_dir);

// The texts with `sep` between them.
std::string joined(const std::vector<std::string>& parts, std::string_view sep);

// "1 KB" … "1023 KB", then "1.0 MB".
std::string file_size_text(std::uint64_t bytes);
// "name (size)", or "name (size, 3 files packed and checked)" for a zip made here.
std::string packed_file_summary(const PackedFile& file);
// One name inside a zip from the names below the named folder.
std::string zip_entry_name(const std::vector<std::string>& names);

// Removes the folders of the zips made here; never a file of the owner's.
void clear_ticket_zips(const std::filesystem::path& data_dir, const std::vector<PackedFile>& packed);

// One PUT of the file with its type, with the upload token.
Result<void> put_ticket_file(const std::string& url, std::string_view token, const PackedFile& file);

}  // namespace tamlix::account
