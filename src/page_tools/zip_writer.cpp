/*
 * Builds the whole archive in two strings at once: each entry's local record and data go to the
 * first, its directory record to the second. The directory is appended last, followed by the end
 * record that tells a reader where it starts and how long it is.
 */
#include "page_tools/zip_writer.hpp"

#include <zlib.h>

#include <cstdint>

namespace tamlix::page_tools {

namespace {

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Version, flags, method, time, date, CRC, sizes and name length: the same in both records.
void put_common(std::string& out, std::uint32_t crc, std::uint32_t size, std::size_t name_size) {
  put16(out, 20);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // A zip date packs the years since 1980 from bit 9, the month from bit 5 and the day from bit 0:
  // 0 + 1 * 32 + 1 = 33, or 0x0021.
  put16(out, 0x0021);
  put32(out, crc);
  // Written twice, as packed and unpacked size, which are equal for stored data.
  put32(out, size);
  put32(out, size);
  put16(out, static_cast<std::uint16_t>(name_size));
  put16(out, 0);
}

}  // namespace

std::string write_zip(const std::vector<ZipEntry>& entries) {
  std::string archive;
  std::string directory;
  for (const ZipEntry& e : entries) {
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const auto size = static_cast<std::uint32_t>(e.data.size());
    // Taken before the local record is appended, so it points at that record's first byte; the
    // first entry gets 0.
    const auto offset = static_cast<std::uint32_t>(archive.size());
    put32(archive, 0x04034b50);
    put_common(archive, crc, size, e.name.size());
    archive += e.name;
    archive += e.data;
    put32(directory, 0x02014b50);
    put16(directory, 20);  // made by
    put_common(directory, crc, size, e.name.size());
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += e.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, static_cast<std::uint16_t>(entries.size()));
  put16(archive, static_cast<std::uint16_t>(entries.size()));
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, directory_offset);
  put16(archive, 0);
  return archive;
}

}  // namespace tamlix::page_tools
