#include "guards/safari_cookies.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/files.hpp"

namespace tamlix::guards {

namespace {

constexpr std::uint32_t most_pages = 100000;
constexpr std::uint32_t most_cookies = 100000;
constexpr std::uint32_t least_record = 56;

std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 16) | (std::uint32_t(std::uint8_t(b[at + 3])) << 24);
}

double le_double(std::string_view b, std::size_t at) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | std::uint8_t(b[at + static_cast<std::size_t>(i)]);
  return std::bit_cast<double>(bits);
}

std::optional<SafariCookie> read_record(std::string_view record) {
  SafariCookie c;
  auto domain = record_text(record, le32(record, 16));
  auto name = record_text(record, le32(record, 20));
  auto path = record_text(record, le32(record, 24));
  auto value = record_text(record, le32(record, 28));
  if (!domain || !name || !path || !value) return std::nullopt;
  c.domain = std::move(*domain);
  c.name = std::move(*name);
  c.path = std::move(*path);
  c.value = std::move(*value);
  const auto flags = std::uint8_t(record[8]);
  c.secure = (flags & 1) != 0;
  c.http_only = (flags & 4) != 0;
  const double expiry = le_double(record, 40);
  c.expires = expiry > 0;
  c.expiry = expiry + safari_epoch_offset;
  c.created = le_double(record, 48) + safari_epoch_offset;
  return c;
}

// False when `each` asked to stop.
bool read_page(std::string_view page, const std::function<bool(const SafariCookie&)>& each) {
  if (page.size() < 8) return true;
  const std::uint32_t count = le32(page, 4);
  if (count < 1 || count > most_cookies) return true;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t slot = 8 + std::size_t(i) * 4;
    if (slot + 4 > page.size()) break;
    const std::size_t at = le32(page, slot);
    if (at + 4 > page.size()) continue;
    const std::size_t size = le32(page, at);
    if (size < least_record || size > page.size() - at) continue;
    if (auto cookie = read_record(page.substr(at, size)); cookie && !each(*cookie)) return false;
  }
  return true;
}

bool read_file(std::string_view file, const std::function<bool(const SafariCookie&)>& each) {
  if (file.size() < 8 || file.substr(0, 4) != "cook") return true;
  const std::uint32_t pages = be32(file, 4);
  if (pages < 1 || pages > most_pages) return true;
  const std::size_t sizes_end = 8 + std::size_t(pages) * 4;
  if (sizes_end > file.size()) return true;
  std::size_t at = sizes_end;
  for (std::uint32_t i = 0; i < pages; ++i) {
    const std::size_t size = be32(file, 8 + std::size_t(i) * 4);
    if (size > file.size() - at) return true;
    if (!read_page(file.substr(at, size), each)) return false;
    at += size;
  }
  return true;
}

}  // namespace

std::optional<std::string> record_text(std::string_view record, std::uint32_t offset) {
  if (offset >= record.size()) return std::nullopt;
  const std::string_view rest = record.substr(offset);
  const auto nul = rest.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  const std::string_view text = rest.substr(0, nul);
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

void safari_cookies(const std::vector<std::string>& files, const std::function<bool(const SafariCookie&)>& each) {
  for (const std::string& file : files)
    if (!read_file(file, each)) return;
}

std::vector<SafariCookie> all_safari_cookies(const std::vector<std::string>& files) {
  std::vector<SafariCookie> out;
  safari_cookies(files, [&](const SafariCookie& c) {
    out.push_back(c);
    return true;
  });
  return out;
}

}  // namespace tamlix::guards
