/*
 * Turns a request's encoded path into a real file path, testing the scope on the path as asked and
 * again once links are resolved.
 */
#include "frontend/asset_protocol.hpp"

#include <fmt/format.h>

#include "core/fetch.hpp"
#include "core/paths.hpp"

namespace tamlix::frontend {

Result<std::filesystem::path> asset_file(std::string_view request_path, const PathScope& scope) {
  auto decoded = core::percent_decode(request_path);
  if (!decoded) return core::fail(fmt::format("not an asset address: {}", request_path));
  std::string_view text = *decoded;
  // The address's own "/" before an encoded absolute path.
  if (text.starts_with("//")) text.remove_prefix(1);
  // "/%2Fhome%2Fa.png" decodes to "//home/a.png" and is "/home/a.png" by now.
  const std::string path(text);
  if (!path.starts_with('/') || path.find('\0') != std::string::npos)
    return core::fail(fmt::format("not an asset address: {}", request_path));
  const std::filesystem::path asked(path);
  const auto refused = [&] { return fmt::format("{} is outside the folders pages may show", path); };
  // Asking the scope before touching the disk gives a path outside it the same refusal whether or
  // not the file exists.
  if (!scope.allows(asked)) return core::fail(refused());
  // A link inside a granted folder must not lead out of it.
  std::error_code ec;
  auto real = std::filesystem::canonical(asked, ec);
  if (ec) return core::fail(fmt::format("no such file: {}", path));
  if (!scope.allows(real)) return core::fail(refused());
  if (!std::filesystem::is_regular_file(real, ec)) return core::fail(fmt::format("not a file: {}", path));
  return real;
}

}  // namespace tamlix::frontend
