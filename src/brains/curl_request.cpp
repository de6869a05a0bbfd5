#include "brains/curl_request.hpp"

#include <fmt/format.h>

#include "core/fetch.hpp"

namespace tamlix::brains {

std::vector<std::string> curl_arguments(const CurlRequest& request) {
  std::vector<std::string> args = request.options;
  if (!request.headers.empty()) {
    args.push_back("-H");
    args.push_back("@-");
  }
  if (request.body_file) {
    args.push_back("--data-binary");
    args.push_back(fmt::format("@{}", request.body_file->string()));
  }
  args.push_back(request.url);
  return args;
}

std::expected<core::ScriptBytes, core::RunFault> run_curl(const CurlRequest& request) {
  // Never ~/.curlrc, which an agent can write: a trace line there would copy
  // the key's header into a file.
  core::Command curl = core::curl_command(curl_arguments(request));
  if (!request.headers.empty()) curl.input = request.headers;
  curl.on_output = request.on_output;
  // In a brain turn the engine stops the adapter's whole group: curl must go with it.
  curl.own_group = false;
  return core::run_command_for(curl, "curl", request.limit);
}

}  // namespace tamlix::brains
