#pragma once
// Messages the owner sends while a turn runs: they wait in holds.json in the
// data folder, oldest first, until the drain sends them one per turn
// boundary. The pages only list, edit and withdraw them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain_setup/auth_code.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"
#include "turn/owner_prompt.hpp"

namespace tamlix::turn {

// What the pages get for one hold: the stored hold as it is.
using HoldView = core::StoredHold;

inline constexpr std::size_t kHoldTextMaxBytes = 32768;

// The refusal of a message that carries a sign-in code.
extern const std::string_view sign_in_code_sentence;

// ---- Owner text ----
// The text without C0 control characters and DEL, tab, line feed and
// carriage return kept; U+0080..U+009F stay.
std::string strip_control_chars(std::string_view text);
// Whether the text holds a sign-in code (the sign-in's own rule).
// The owner text rule: control characters stripped, then a sign-in code refused.
Result<std::string> refuse_sign_in_code(std::string_view text);

// ---- The queue file ----
std::filesystem::path holds_path(const std::filesystem::path& data_folder);
// Where entries of holds.json that cannot be read as a hold are set aside.
std::filesystem::path set_aside_path(const std::filesystem::path& data_folder);

// "nothing to hold." for a blank text, the size sentence above 32768 bytes.
Result<void> check_hold_text(std::string_view text);
// The holds of the file, in queue order. A missing or blank file is an empty
// queue. A document that is not the holds object fails whole; a single entry
// that is not a readable hold (or whose text is a sign-in code) is passed
// over and logged, and set aside by the next change of the queue.
Result<std::vector<core::StoredHold>> read_holds_file(const std::filesystem::path& path);
// Writes the queue in its fixed layout. The caller holds the file's lock.
Result<void> write_holds_file(const std::filesystem::path& path, const std::vector<core::StoredHold>& holds);
// The queue read under the file's lock for a change: entries that cannot be
// read are moved to the set-aside file first, so the write that follows
// cannot lose them silently.
Result<std::vector<core::StoredHold>> read_holds_for_change(const std::filesystem::path& path);
Result<std::vector<HoldView>> list_holds(const std::filesystem::path& path);
HoldView hold_view(const core::StoredHold& hold);

// ---- Operations ----
struct HoldDeps {
  // The data folder (core::app_config_dir in the program).
  std::function<Result<std::filesystem::path>()> data_folder;
  // The quick lane: the id of the quick turn that took the message, or none.
  std::function<std::optional<std::uint64_t>(const std::string& text, const std::optional<std::string>& ask_id)>
      quick_lane_try;
  // Called after a hold was written: sends the oldest hold when no turn runs.
  std::function<void()> drain;
};

// The hold id, or "turn-{}" when the quick lane took the message.
Result<std::string> add_hold(const HoldDeps& deps, const std::string& text, const std::optional<std::string>& ask_id);
// False when no hold has the id or the new text is blank.
Result<bool> edit_hold(const HoldDeps& deps, const std::string& id, const std::string& text);
// False when no hold has the id.
Result<bool> withdraw_hold(const HoldDeps& deps, const std::string& id);

// The commands' work: `prompt` and `text` read as owner text (a sign-in
// code fails as a bad argument), `askId` cleaned; holding forgets the
// waiting composer draft.
Result<std::string> dovrin_hold(const HoldDeps& deps, const std::string& prompt, const std::optional<std::string>& ask_id);
Result<bool> dovrin_hold_edit(const HoldDeps& deps, const std::string& id, const std::string& text);

}  // namespace tamlix::turn
