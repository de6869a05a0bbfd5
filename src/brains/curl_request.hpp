#pragma once
// Every HTTP request of the brains is a child /usr/bin/curl, called by that
// path. Request headers (the API key among them) reach curl on its standard
// input, never on its command line and never in a file, so a key cannot
// outlive a killed turn on disk and overlapping requests share nothing.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/script_run.hpp"

namespace tamlix::brains {

struct CurlRequest {
  // The caller's options, in its order; the headers, the body and the address follow.
  std::vector<std::string> options;
  // "Name: value\n" lines; none sends no header of ours.
  std::string headers;
  // A POST of the file's bytes, unchanged; none makes the request a GET.
  std::optional<std::filesystem::path> body_file;
  std::string url;
  // A backstop beyond curl's own --max-time: at it curl's group is killed.
  std::chrono::milliseconds limit{std::chrono::seconds(30)};
  // The answer as it arrives; without it the answer is collected.
  std::function<void(std::string_view)> on_output = {};
};

// curl's arguments, without the program: the options, "-H @-" when there
// are headers, "--data-binary @{body}" when there is a body, the address last.
std::vector<std::string> curl_arguments(const CurlRequest& request);

// Runs curl and gives its exit, standard output (unless streamed) and
// standard error; the caller words a fault.
std::expected<core::ScriptBytes, core::RunFault> run_curl(const CurlRequest& request);

}  // namespace tamlix::brains
