#pragma once
// The store's intake: one curl child per request, the developer's token in
// a private header file named on standard input, and the sentence for an
// answer that is not the one wanted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::submission {

using core::json::Json;

struct IntakeAnswer {
  std::uint16_t status = 0;
  Json body;  // null when empty or not JSON
};

// Plain http only to this computer.
bool is_loopback_host(std::string_view host);

// A package sent whole, as a multipart form with its listing.
struct PackageBody {
  std::filesystem::path file;
  std::string file_name;
  std::string listing;  // compact JSON
};

Result<IntakeAnswer> intake_curl(const std::filesystem::path& data_dir, std::string_view intake, std::string_view method,
                                 std::string_view path, const std::optional<std::string>& token,
                                 const std::optional<Json>& body, const std::optional<PackageBody>& package = {});

std::string intake_error_text(std::uint16_t status, const Json& body);

}  // namespace tamlix::submission
