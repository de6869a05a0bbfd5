#pragma once
// When the iPhone is told what: the unread count against the phone's read
// mark, the badge after a read, a permission question, an app's notice, the
// timers, and the Settings test.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"
#include "phone_apns/apns_notes.hpp"

namespace tamlix::phone_apns {

// Turns read from the transcript for each count.
inline constexpr std::uint64_t UNREAD_TURNS = 200;

// Her replies after the mark: after the marked line when it is among the
// turns, else those stamped later than it; 0 without a mark.
std::uint64_t count_unread(const std::vector<core::Turn>& turns, const std::optional<core::read_mark::Mark>& mark);

// The newest 200 turns of transcript.jsonl; none when it cannot be read.
std::vector<core::Turn> recent_turns(const std::filesystem::path& data_dir);

// count_unread of the newest turns against read-mark.json.
std::uint64_t unread_now(const std::filesystem::path& data_dir);

// The senders, each run on a thread of its own by its owner; they report
// only to the log.
void push_read_badge(const std::filesystem::path& data_dir);
void apns_gate_push(const std::filesystem::path& data_dir, const std::string& what);
void app_notify_push(const std::filesystem::path& data_dir, const std::string& title, const std::string& body);
void timer_phone_push(const std::filesystem::path& data_dir, const ApnsNote& note);

// The Settings test: a message to every iPhone, or why none could go.
Result<std::vector<std::string>> phone_apns_test(const std::filesystem::path& data_dir);

void register_phone_apns_commands(core::CommandTable& table);

}  // namespace tamlix::phone_apns
