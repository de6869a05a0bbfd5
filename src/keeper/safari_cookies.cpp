#include "keeper/safari_cookies.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/files.hpp"

namespace tamlix::keeper {

namespace {

constexpr double kFrom2001 = 978307200;
constexpr std::array<std::string_view, 3> kLeftOut = {"cf_clearance", "__cf_bm", "__cfwaitingroom"};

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

// The text from `at` to the first zero byte inside the record.
std::optional<std::string> text_at(std::string_view record, std::uint32_t at) {
  if (at >= record.size()) return std::nullopt;
  const auto end = record.find('\0', at);
  if (end == std::string_view::npos) return std::nullopt;
  std::string text(record.substr(at, end - at));
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

void read_page(std::string_view page, std::vector<SavedCookie>& out) {
  if (page.size() <= 7) return;
  const std::uint32_t count = le32(page, 4);
  if (count < 1 || count > 100000) return;
  const std::size_t fit = (page.size() - 8) / 4;
  for (std::size_t i = 0; i < count && i < fit; ++i) {
    const std::uint32_t at = le32(page, 8 + 4 * i);
    if (at > page.size() || page.size() - at < 4) continue;
    const std::uint32_t size = le32(page, at);
    if (size < 56 || size > page.size() - at) continue;
    const std::string_view record = page.substr(at, size);
    auto domain = text_at(record, le32(record, 16));
    auto name = text_at(record, le32(record, 20));
    auto path = text_at(record, le32(record, 24));
    auto value = text_at(record, le32(record, 28));
    if (!domain || !name || !path || !value || name->empty()) continue;
    if (std::find(kLeftOut.begin(), kLeftOut.end(), *name) != kLeftOut.end()) continue;
    SavedCookie c;
    c.domain = std::move(*domain);
    c.name = std::move(*name);
    c.path = std::move(*path);
    c.value = std::move(*value);
    const std::uint8_t flags = std::uint8_t(record[8]);
    c.secure = (flags & 1) != 0;
    c.http_only = (flags & 4) != 0;
    if (const double expiry = le_double(record, 40); expiry > 0) c.expires = expiry + kFrom2001;
    c.created = le_double(record, 48) + kFrom2001;
    out.push_back(std::move(c));
  }
}

}  // namespace

std::vector<SavedCookie> read_binary_cookies(std::string_view bytes) {
  std::vector<SavedCookie> out;
  if (bytes.size() < 8 || bytes.substr(0, 4) != "cook") return out;
  const std::uint32_t pages = be32(bytes, 4);
  if (pages < 1 || pages > 100000) return out;
  const std::size_t fit = (bytes.size() - 8) / 4;
  std::vector<std::uint32_t> sizes;
  for (std::size_t i = 0; i < pages && i < fit; ++i) sizes.push_back(be32(bytes, 8 + 4 * i));
  std::size_t at = 8 + 4 * sizes.size();
  for (std::uint32_t size : sizes) {
    if (at > bytes.size() || size > bytes.size() - at) break;
    read_page(bytes.substr(at, size), out);
    at += size;
  }
  return out;
}

}  // namespace tamlix::keeper
