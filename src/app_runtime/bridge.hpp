#pragma once
// The app bridge: each call of window.tamlix answered for one app, with its
// storage, its permission answers and its badge kept in its data folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app_runtime/purchases_bridge.hpp"
#include "apps/installed.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {


// Writes the day story of a day (date, prompts mode, notes, words) and gives
// it as installed apps receive it.
using DayStoryWriter = std::function<Result<core::json::Json>(const std::string& day, bool prompts,
                                                              const std::string& notes, std::uint32_t words)>;

struct BridgeHost {
  // The call comes from the app's background check: no question is shown.
  bool background = false;
  std::function<bool(const std::string& question, const std::string& text, const std::string& button)> ask_owner;
  std::function<void(const std::string& title, const std::string& body)> post_notification;
  std::function<void(const std::string& path)> open_help_page;
  PurchaseHooks purchases;
  // The day story of a day of his photos (may block for minutes).
  DayStoryWriter write_day_story;
};

Result<core::json::Json> handle_app_bridge_call(const std::filesystem::path& data_dir, std::string_view id, const core::json::Json& request,
                                    const BridgeHost& host);

Result<core::json::Json> app_storage_op(const std::filesystem::path& data_dir, std::string_view id, std::string_view op,
                            const core::json::Json& request);
// The app's storage read, changed and written whole under the apps lock, as
// the app's own storage calls do; nothing is written when the change fails
// or the storage would pass 10 MB.
Result<void> change_app_storage(const std::filesystem::path& data_dir, std::string_view id,
                                const std::function<Result<void>(core::json::Json& store)>& change);
// The value kept under the key, or null.
core::json::Json app_storage_call(const std::filesystem::path& data_dir, std::string_view id, std::string_view key);

// The owner's answer for the kind, asked once. A background page's question
// is answered no for that call and not kept.
Result<bool> ask_grant(const std::filesystem::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                       std::string_view kind, const std::string& question, const BridgeHost& host);
bool grant_given(const std::filesystem::path& data_dir, std::string_view id, std::string_view kind);
Result<void> forget_grant(const std::filesystem::path& data_dir, std::string_view id, std::string_view kind);

}  // namespace tamlix::app_runtime
