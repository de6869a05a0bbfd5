#pragma once
// The assistant's request to send apps, from her reply's submit_app value:
// one attempt per named app (at most twelve a reply), each a text for the
// reply, and for each attempt that only the app's Submit sheet can finish a
// preset that opens that sheet, one after another.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tamlix::submission {


inline constexpr std::size_t kMaxAppsPerReply = 12;

enum class SheetStop { no_store, not_signed_in, to_fix, content, other };

// What one send the assistant asked for came to.
struct AgentSend {
  std::string text;
  bool failed = false;                  // `text` is then the failure alone
  std::optional<std::string> app_id;    // when known
  std::optional<SheetStop> stop;        // stopped where only the sheet can finish it
  std::vector<std::string> content_problems;
  bool no_card = false;                 // went out under the standing yes for its updates
};

// One item's fields, read from the request.
struct SubmitItem {
  core::json::Json item;  // the request's element (an object, or a text)
  std::string key;
  std::string notes, testing, contact;
  std::optional<core::json::Json> content;
};

using AgentSender = std::function<AgentSend(const SubmitItem&)>;

struct SheetQueue {
  std::vector<std::string> texts;
  std::vector<std::string> attempt_texts;
  std::vector<core::json::Json> presets;
};

// The request as items, in order (before dropping blank and repeated apps).
std::vector<core::json::Json> submit_items(const core::json::Json& request);
// The app as named: trimmed, without trailing slashes, its last path part.
std::string requested_app_name(const core::json::Json& item);
// The words that replace an attempt's own hint when it stopped at the sheet.
std::string_view stop_words(SheetStop stop);

// One attempt: `send` asks the owner, sends or stops; the text is worded for
// the reply and a stop's preset is also kept with the app's stopped try.
struct OneAttempt {
  std::string text;
  std::optional<core::json::Json> preset;
};
OneAttempt submit_one_for_agent(const std::filesystem::path& data_dir, const core::json::Json& item, const AgentSender& send);

// Opens the sheets in the main window, one event per preset in order; with
// `raise` the main window comes forward first, at the Apps page.
void emit_submit_open_sheet(const std::vector<core::json::Json>& presets, bool raise);

SheetQueue queue_submit_sheet(const std::filesystem::path& data_dir, const core::json::Json& request, const AgentSender& send);

}  // namespace tamlix::submission
