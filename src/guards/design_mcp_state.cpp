#include "guards/design_mcp_state.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/files.hpp"
#include "core/json.hpp"
#include "guards/focus_probe.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t design_file_limit = 32 * 1024 * 1024;
constexpr const char* state_file = "design-mcp.json";

struct DesignMcpFile {
  std::map<std::string, std::string> asked;
};
TAMLIX_RECORD(DesignMcpFile, (asked));

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xc0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(char(0xe0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(char(0x80 | (c & 0x3f)));
  } else {
    out.push_back(char(0xf0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(char(0x80 | (c & 0x3f)));
  }
}

// UTF-16 code units to UTF-8; none for an odd length or a lone surrogate.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = std::uint8_t(bytes[2 * i]), b = std::uint8_t(bytes[2 * i + 1]);
    return big_endian ? char32_t((a << 8) | b) : char32_t((b << 8) | a);
  };
  std::string out;
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = unit(i);
    if (c >= 0xdc00 && c <= 0xdfff) return std::nullopt;
    if (c >= 0xd800 && c <= 0xdbff) {
      if (i + 1 >= units) return std::nullopt;
      const char32_t low = unit(++i);
      if (low < 0xdc00 || low > 0xdfff) return std::nullopt;
      c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::optional<std::string> read_design_file(const fs::path& path) {
  auto bytes = read_file_bytes(path, design_file_limit + 1);
  if (!bytes || bytes->size() > design_file_limit) return std::nullopt;
  std::string_view b = *bytes;
  if (b.starts_with("\xff\xfe")) return utf16_to_utf8(b.substr(2), false);
  if (b.starts_with("\xfe\xff")) return utf16_to_utf8(b.substr(2), true);
  if (b.starts_with("\xef\xbb\xbf")) b.remove_prefix(3);
  if (!core::is_valid_utf8(b)) return std::nullopt;
  return std::string(b);
}

std::map<std::string, std::string> read_design_mcp_state(const fs::path& folder) {
  auto text = read_design_file(folder / state_file);
  if (!text) return {};
  auto file = core::json::read_text<DesignMcpFile>(*text);
  if (!file) return {};
  return std::move(file->asked);
}

void write_design_mcp_state(const fs::path& folder, core::DesignTool tool, std::string_view state) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  const fs::path file = folder / state_file;
  auto lock = core::with_file_lock(file);
  if (!lock) return;
  DesignMcpFile content{read_design_mcp_state(folder)};
  content.asked[std::string(core::json::word_of(tool))] = std::string(state);
  [[maybe_unused]] auto written = core::write_file_atomic(file, core::json::write_pretty(content));
}

}  // namespace tamlix::guards
