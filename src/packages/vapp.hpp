#pragma once
// The .vapp container: a zip archive held to one narrow shape, so that there
// is exactly one way to read it and nothing in it can hide. This is its only
// reader and its only writer. Opening walks the end record, the central
// directory and every local header, applies the path rules to every name,
// keeps small entries in memory and only hashes the rest, then checks the
// manifest, the checksums and the developer's signature: a Package has
// passed all of them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::packages {


inline constexpr std::string_view kMimetype = "application/vnd.tamlix.app+zip";
inline constexpr std::uint64_t kMaxPackageBytes = 2'147'483'648;   // 2 GiB
inline constexpr std::uint64_t kMaxUnpackedBytes = 4'294'967'296;  // 4 GiB
inline constexpr std::size_t kMaxEntries = 60'000;
// Files are read, hashed and streamed a mebibyte at a time.
inline constexpr std::size_t kReadChunk = 1 << 20;

// Where the bytes come from: a buffer in memory, or an open file and its
// length as the open file gave it. A file is read one range at a time.
struct PackageSource {
  std::string_view bytes;
  int fd = -1;
  std::uint64_t length = 0;

  static PackageSource of_bytes(std::string_view b) { return {b, -1, b.size()}; }
  static PackageSource of_file(int fd, std::uint64_t length) { return {{}, fd, length}; }
  bool is_file() const { return fd >= 0; }
};

// An entry checked as it streamed through but not kept in memory.
struct StreamedEntry {
  std::string sha256;  // of the uncompressed bytes, lower-case hex
  std::uint64_t data_offset = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
};

// Entries by name, in byte order of the names.
using Files = std::map<std::string, std::string>;
using Streamed = std::map<std::string, StreamedEntry>;

struct Package {
  // The file, kept only when some entry is streamed and must be read again.
  std::optional<std::filesystem::path> path;
  // The key id whose signature/signature.json verified; none when unsigned.
  std::optional<std::string> signed_by;
  core::json::Json manifest;
  Files files;
  Streamed streamed;
  std::uint64_t unpacked_bytes = 0;
};

// Takes the bytes of an entry in order; may refuse with a sentence, which is
// passed on.
using Sink = std::function<Result<void>(std::string_view)>;

// Opens a package file (a link is followed) and reads it.
Result<Package> read_package_manifest(const std::filesystem::path& path);
// Reads a package already in memory; every entry is kept.
Result<Package> read_package_bytes(std::string_view bytes);
Result<Package> read_zip_container(const PackageSource& source, const std::optional<std::filesystem::path>& path);

// Feeds the entry's uncompressed bytes to the sink, inflating a deflated one.
Result<void> read_entry_data(const PackageSource& source, std::string_view name, std::uint64_t data_offset,
                             std::uint64_t compressed_size, std::uint64_t size, std::uint16_t method,
                             const Sink& sink);
// A range of the source, whole or in chunks of at most 1 MiB.
Result<std::string> read_range(const PackageSource& source, std::uint64_t offset, std::uint64_t length);
Result<void> stream_range(const PackageSource& source, std::uint64_t offset, std::uint64_t length, const Sink& sink);

// Nothing when the entry name obeys the package path rules, else the reason
// phrase that callers put after the name.
std::optional<std::string_view> check_package_path(std::string_view name);

// The checksums of signature/checksums.json against every entry, then the
// developer's signature: its key id (none for an unsigned package).
Result<std::optional<std::string>> check_package_checksums(const Files& files, const Streamed& streamed);

// A container of the entries, all stored, in the given order. It checks
// nothing: callers give names that obey the path rules, "mimetype" first and
// "manifest.json" second, within the limits.
std::string write_zip_container(const std::vector<std::pair<std::string, std::string>>& entries);

// The header and central record of one stored entry, as the writer lays
// them out at `offset`; the packer streams its own data between them.
std::string stored_local_header(std::string_view name, std::uint32_t crc, std::uint32_t size);
std::string stored_central_record(std::string_view name, std::uint32_t crc, std::uint32_t size,
                                  std::uint32_t offset);
std::string end_record(std::size_t entries, std::uint32_t directory_size, std::uint32_t directory_offset);

// The open file's bytes a mebibyte at a time, each handed to `sink`; an error
// reading is "{name}: {reason}".
Result<void> read_file_chunks(int fd, std::string_view name, const Sink& sink);

// A container written to an open file entry by entry, so that no entry is
// ever whole in memory: an entry's header is written first and again with its
// CRC-32 and size once its bytes are through. Like write_zip_container it
// checks no names; it refuses an entry over 4 GiB and a package over 2 GiB.
struct ZipFileWriter {
  ZipFileWriter(int fd, std::filesystem::path shown) : fd(fd), shown(std::move(shown)) {}
  int fd = -1;  // not owned
  std::filesystem::path shown;

  // The entry under way.
  struct Sums {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
  };
  Result<void> begin(std::string_view name);
  Result<void> put(std::string_view bytes);
  Result<Sums> end();
  Result<void> add(std::string_view name, std::string_view bytes);
  // The central directory and the end record, all of it on disk.
  Result<void> finish();
  std::uint64_t written() const { return flushed_ + buffer_.size(); }

 private:
  Result<void> raw(std::string_view bytes);
  Result<void> flush();
  std::string buffer_;
  std::uint64_t flushed_ = 0;
  std::string directory_;
  std::size_t entries_ = 0;
  std::string name_;
  std::uint64_t header_at_ = 0;
  Sums sums_;
};

// App content: any entry but "mimetype" and those under signature/.
bool is_content_entry(std::string_view name);

// An entry's bytes: from memory, or read again from the package file and
// held to the CRC-32 and SHA-256 taken when the package was opened.
Result<std::string> check_entry_unchanged(const Package& package, std::string_view name);

// The zip CRC-32, and one continued over more bytes.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

// Entry names of both maps: whether there is one, and whether any begins with `prefix`.
bool package_has_entry(const Files& files, const Streamed& streamed, std::string_view name);
bool has_entry_under(const Files& files, const Streamed& streamed, std::string_view prefix);

}  // namespace tamlix::packages
