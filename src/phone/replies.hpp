#pragma once
// Reply shapes several of the phone's handlers share: a handler's outcome as
// a reply, the Shortcut's answer, the Action Items' replies and the overview's
// rows, and the two callbacks an app open on the phone reaches the owner by.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records_todo.hpp"
#include "phone/link.hpp"

namespace tamlix::phone {

// A handler's outcome: its value, or the status and the sentence the phone shows.
using Outcome = std::expected<Json, PhoneRefusal>;

// 200 and the value, or the failure's status and {"error": sentence}.
void outcome_reply(PhoneReply& reply, const Outcome& outcome);

// The Shortcut's answer: {"tamlix_reply": text} when it asked for JSON,
// else the text itself as plain text.
void shortcut_reply_json(PhoneReply& reply, bool json, std::uint16_t status, std::string_view text);

// What a change of the Action Items hands back: the ids it touched, and the
// object the phone is answered with.
using ActionReply = std::pair<std::vector<std::string>, Json>;
ActionReply action_reply_cleared(const std::vector<std::string>& cleared, const std::vector<std::string>& skipped);
ActionReply action_reply_item(const core::TodoItem& item, const std::string& id);
ActionReply action_reply_dismissed(const std::string& id);

std::optional<std::vector<std::string>> one_id_list(const std::optional<std::string>& id);

// The member's text trimmed, when the value is an object whose member is a
// string that is not blank; none otherwise.
std::optional<std::string> text_member(const Json& value, std::string_view key);

inline constexpr std::size_t kOverviewRows = 40;
// The first 40 rows whose tick is `checked`, as the phone reads them.
Json action_items_by_checked(const std::vector<core::TodoItem>& rows, bool checked);

// The bridge's callbacks for an app open on the phone, each forwarding to the
// host with the app's id in front; an empty host operation says no.
std::function<bool(const std::string& question, const std::string& text, const std::string& button)>
phone_app_gate(const std::string& app_id, const PhoneHost& host);
std::function<void(const std::string& title, const std::string& body)> phone_app_notify(const std::string& app_id,
                                                                                        const PhoneHost& host);

// Her reply to a turn: the texts of her lines with that turn id among the
// newest 40 of the transcript, joined by a blank line; looked for every 0.4 s
// until `wait` has passed, never while `running` says the turn still runs.
std::optional<std::string> phone_turn_reply(const std::filesystem::path& data_dir, std::uint64_t turn_id,
                                            std::chrono::milliseconds wait,
                                            const std::function<bool(std::uint64_t turn_id)>& running);

}  // namespace tamlix::phone
