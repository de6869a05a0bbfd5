#pragma once
// A package sent to the intake in parts: the intake hands out one upload
// address per part and the part's bytes go there with a plain PUT, streamed
// from the package file into curl, by at most three workers at once.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "submission/routes.hpp"

namespace tamlix::submission {


// Upload addresses over https end with the storage's domain.
inline constexpr std::string_view kStorageSuffix = ".r2.cloudflarestorage.com";

using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

struct UploadShare {
  std::filesystem::path data_dir;
  std::string intake;
  std::string token;
  std::string upload_id;
  std::filesystem::path package;
  std::uint64_t part_bytes = 0;
  std::uint64_t package_bytes = 0;
  std::vector<std::uint64_t> parts;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t>* sent = nullptr;  // over all passes of one upload
  std::mutex failure_lock;
  std::optional<std::string> failure;
  UploadProgress progress;
};

// Whether a part may be sent to this address.
bool upload_address_allowed(std::string_view address);

// "u", lower-case letters and digits, "-", 12 lower-case hex digits.
bool is_intake_id(std::string_view id);

// One worker: takes parts until none is left or a failure is recorded.
void upload_parts_worker(UploadShare& share);

// Streams `count` bytes from the file (already at the part's start) into
// curl's standard input and closes it: the bytes written, or why not.
Result<std::uint64_t> pipe_part_to_curl(int file, int curl_input, std::uint64_t count);

// The package a send uploads, as it was prepared.
struct UploadPackage {
  std::filesystem::path file;
  std::uint64_t bytes = 0;
  std::string sha256;
};

// How an upload ended.
struct UploadOutcome {
  enum class Kind { uploaded, refused, no_uploads, not_ready, stopped } kind = Kind::stopped;
  core::json::Json upload;                        // uploaded: the intake's completed upload
  std::vector<std::string> problems;  // refused
  std::string text;                   // refused, not ready, stopped: the sentence
};

// The string items of the answer's `problems`, in order.
std::vector<std::string> problem_list(const core::json::Json& body);

// Withdraws an opened upload (its answer is not looked at) and answers the
// sentence the send stops with.
std::string abort_upload(std::string_view intake, const std::string& token,
                         std::string_view upload_id, std::string_view why);

// The whole upload: opened at the intake with the listing, its parts sent,
// completed (missing parts sent again, twice at most), or withdrawn after a
// failure once the intake has opened it.
UploadOutcome upload_in_parts(const std::filesystem::path& data_dir, std::string_view intake, const std::string& token,
                              const UploadPackage& package, const Route& route, const core::json::Json& listing, bool by_name,
                              const UploadProgress& progress);

}  // namespace tamlix::submission
