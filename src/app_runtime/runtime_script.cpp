#include "app_runtime/runtime_script.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "packages/packer_script.hpp"

namespace tamlix::app_runtime {

std::string build_runtime_script(const core::json::Json& manifest, std::string_view base) {
  core::json::Json boot = core::json::Json::object();
  boot["manifest"] = manifest;
  boot["base"] = std::string(base);
  return fmt::format("window.__TAMLIX_APP__ = {};\n{}", boot.dump(-1, ' ', false, core::json::Json::error_handler_t::replace),
                     packages::app_runtime_text());
}

std::string runtime_script_tag(std::string_view base) {
  return fmt::format("<script src=\"{}__tamlix/runtime.js\"></script>", base);
}

std::string inject_script_tag(std::string_view page, std::string_view tag) {
  const std::string text = core::lossy_utf8(page);
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto after_gt = [&](std::size_t from) -> std::size_t {
    const auto gt = lower.find('>', from);
    return gt == std::string::npos ? std::string::npos : gt + 1;
  };
  std::size_t at = std::string::npos;
  if (auto head = lower.find("<head"); head != std::string::npos) at = after_gt(head);
  if (at == std::string::npos)
    if (auto html = lower.find("<html"); html != std::string::npos) at = after_gt(html);
  if (at == std::string::npos && lower.starts_with("<!doctype")) at = after_gt(0);
  if (at == std::string::npos) at = 0;
  return text.substr(0, at) + std::string(tag) + text.substr(at);
}

}  // namespace tamlix::app_runtime
