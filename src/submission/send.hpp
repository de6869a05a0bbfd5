#pragma once
// Sending a prepared submission to the store's intake, and what stays of a
// send on this computer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "submission/upload.hpp"

namespace tamlix::submission {


struct Listing {
  std::string notes;
  std::string testing;
  std::string contact;
  std::optional<core::json::Json> content;
};

// {sent, submission, problems, warnings, message, content_hold}, or the
// sentence why the send could not be tried.
Result<core::json::Json> send_submission(const std::filesystem::path& data_dir, std::string_view token, const Listing& listing,
                             const UploadProgress& progress);

// The send, then the app's stopped try kept in step with its outcome.
Result<core::json::Json> send_and_note(const std::filesystem::path& data_dir, std::string_view token, const Listing& listing,
                           const UploadProgress& progress);

// Why a send waits for the intake to take uploads; the size is named when
// only an upload can carry it.
std::string uploads_not_ready_text(std::uint64_t bytes, std::string_view reason);

// The listing as the intake takes it, compact; or why it can't go.
Result<std::string> listing_body(const Listing& listing);

}  // namespace tamlix::submission
