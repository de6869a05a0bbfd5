#pragma once
// The zorvapp: scheme: every request an installed app's page makes, its
// files, its runtime and its bridge calls, answered for that one app.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_runtime/bridge.hpp"
#include "core/json.hpp"

namespace tamlix::app_runtime {


struct AppResponse {
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;
  std::uint16_t status = 200;
};

// One request as the web view hands it over.
struct AppRequest {
  std::string label;  // of the web view that asked
  std::string method;
  std::string host;
  std::string path;  // without the query, "/" when empty
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// The app id and file path of an address's host and path, or none.
std::optional<std::pair<std::string, std::string>> resolve_app_address(std::string_view host, std::string_view path);
// The app id of a zorvapp: address, or none for any other address.
std::optional<std::string> app_id_of_url(std::string_view url);
bool is_https_address(std::string_view text);

AppResponse text_response(std::uint16_t status, std::string_view text);
AppResponse json_response(std::uint16_t status, const core::json::Json& value);
// The headers every answer carries, in order, the policy last when there is one.
std::vector<std::pair<std::string, std::string>> app_response_headers(const AppResponse& response);

std::optional<std::string> query_param(std::string_view query, std::string_view key);

// The page policy: the app's own files, and the network origins its manifest names.
std::string page_policy(const core::json::Json& manifest, bool offline);

// One file of an installed app, held to the seal of its last passing check.
AppResponse serve_app_file(const std::filesystem::path& data_dir, std::string_view id, std::string_view file_path,
                           std::string_view base, bool inject);

// What the window supplies a bridge call: the owner's questions and the
// app's notices, for the app whose view made the call.
struct SchemeHost {
  std::function<bool(const std::string& label, const std::string& question, const std::string& text,
                     const std::string& button)>
      ask_owner;
  std::function<void(const std::string& app_name, const std::string& title, const std::string& body)> notify;
  std::function<void(const std::string& id, const std::string& path)> open_help;
  // The purchase sheet and checkout of the view with that label.
  std::function<PurchaseHooks(const std::string& label)> purchase_hooks;
  DayStoryWriter write_day_story;
};

// Answers one request; runs on a thread of its own.
AppResponse serve_app_request(const std::filesystem::path& data_dir, const AppRequest& request,
                              const SchemeHost& host);

// Whether a label is one of this app's own views: "appview-", "vapp-" or
// "vappbg-" and the id.
bool is_app_own_view(std::string_view label, std::string_view id);

// Whether a background page may call the op ("storage." and "badge." as prefixes).
bool background_op_allowed(std::string_view op);

// No call of the app in flight, and none answered in the last 250 ms.
bool calls_settled(const std::string& id);

// The background check that runs now: its app, and whether its page has set its badge.
struct BackgroundCheck {
  std::string app;
  bool done = false;
};
// A new check of that app (not done), or none.
void set_background_check(std::optional<std::string> id);
std::optional<BackgroundCheck> background_check();
// Empties the record when it holds this app.
void end_background_check(std::string_view id);
// The app set or cleared its badge: its check, if it runs now, is done.
void background_badge_set(std::string_view id);

}  // namespace tamlix::app_runtime
