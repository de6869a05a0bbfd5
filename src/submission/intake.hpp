#pragma once
// The store's intake: one curl child per request, the developer's token in
// a private header file named on standard input, and the sentence for an
// answer that is not the one wanted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::submission {


struct IntakeAnswer {
  std::uint16_t status = 0;
  core::json::Json body;  // null when empty or not JSON
};

// Plain http only to this computer.
bool is_loopback_host(std::string_view host);

// A package sent whole, as a multipart form with its listing.
struct PackageBody {
  std::filesystem::path file;
  std::string file_name;
  std::string listing;  // compact JSON
};

Result<IntakeAnswer> intake_curl(std::string_view intake, std::string_view method,
                                 std::string_view path, const std::optional<std::string>& token,
                                 const std::optional<core::json::Json>& body, const std::optional<PackageBody>& package = {});

std::string intake_error_text(std::uint16_t status, const core::json::Json& body);

// The valid store ids of an answer's `stores` (texts, or objects' `id`), in order.
std::vector<std::string> account_stores(const core::json::Json& body);

// Whether the signed-in account sends to the store of that word; a 401
// forgets the sign-in.
bool account_sends_to(const std::filesystem::path& data_dir, std::string_view intake, const std::string& token,
                      std::string_view store_word);

// Whether a request must name the App Store for the intake to file the app
// there; or why nothing can be sent to it for this account.
Result<bool> app_store_by_name(const std::filesystem::path& data_dir, std::string_view intake,
                               const std::string& token);

}  // namespace tamlix::submission
