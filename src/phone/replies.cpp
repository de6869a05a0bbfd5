/*
 * Small builders the phone's handlers share for replies, action results and app callbacks, plus
 * phone_turn_reply, which blocks its caller's thread while it polls the transcript for a turn's
 * answer. The builders keep no state and can be called in any order.
 */
#include "phone/replies.hpp"

#include <thread>

#include "core/text.hpp"
#include "lists/transcript.hpp"
#include "phone/pieces.hpp"

namespace tamlix::phone {

void outcome_reply(PhoneReply& reply, const Outcome& outcome) {
  if (outcome) return json_reply(reply, 200, *outcome);
  json_reply(reply, outcome.error().status, Json{{"error", outcome.error().sentence}});
}

void shortcut_reply_json(PhoneReply& reply, bool json, std::uint16_t status, std::string_view text) {
  if (json) return json_reply(reply, status, Json{{"tamlix_reply", std::string(text)}});
  // Starts from a fresh reply so that nothing set earlier, such as a header or a flag, goes out
  // with the text.
  reply = PhoneReply{};
  reply.status = status;
  reply.body = std::string(text);
  reply.content_type = "text/plain; charset=utf-8";
}

ActionReply action_reply_cleared(const std::vector<std::string>& cleared, const std::vector<std::string>& skipped) {
  return {cleared, Json{{"cleared", cleared}, {"skipped", skipped}}};
}

ActionReply action_reply_item(const core::TodoItem& item, const std::string& id) {
  return {{id}, Json{{"item", phone_action_item(item)}}};
}

ActionReply action_reply_dismissed(const std::string& id) { return {{id}, Json{{"dismissed", id}}}; }

// No id stays none, which a caller can tell apart from an empty list.
std::optional<std::vector<std::string>> one_id_list(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return std::vector<std::string>{*id};
}

std::optional<std::string> text_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = core::trim_text(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Json action_items_by_checked(const std::vector<core::TodoItem>& rows, bool checked) {
  Json out = Json::array();
  for (const core::TodoItem& row : rows) {
    if (out.size() >= kOverviewRows) break;
    // A row whose tick was never set counts as unticked.
    if (row.checked.value_or(false) != checked) continue;
    out.push_back(phone_action_item(row));
  }
  return out;
}

std::function<bool(const std::string&, const std::string&, const std::string&)> phone_app_gate(const std::string& app_id,
                                                                                              const PhoneHost& host) {
  // The id and the host's function are copied into the callback, so it may outlive both arguments.
  return [app_id, ask = host.phone_app_gate_text](const std::string& question, const std::string& text,
                                                  const std::string& button) {
    return ask && ask(app_id, question, text, button);
  };
}

std::function<void(const std::string&, const std::string&)> phone_app_notify(const std::string& app_id,
                                                                             const PhoneHost& host) {
  return [app_id, notify = host.phone_app_notify](const std::string& title, const std::string& body) {
    if (notify) notify(app_id, title, body);
  };
}

std::optional<std::string> phone_turn_reply(const std::filesystem::path& data_dir, std::uint64_t turn_id,
                                            std::chrono::milliseconds wait,
                                            const std::function<bool(std::uint64_t)>& running) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLook = std::chrono::milliseconds(400);
  constexpr std::uint64_t kNewestLines = 40;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    // An empty `running` counts as a finished turn, so the transcript is read at once.
    if (!running || !running(turn_id)) {
      auto lines = lists::read_transcript_lines(data_dir / "transcript.jsonl", kNewestLines);
      std::string joined;
      // Kept apart from joined, because a matching line with empty text is still an answer and
      // must end the wait.
      bool found = false;
      if (lines)
        for (const core::Turn& line : *lines) {
          if (line.role != "dovrin" || line.turn_id != turn_id) continue;
          if (found) joined += "\n\n";
          joined += line.text;
          found = true;
        }
      if (found) return joined;
    }
    const auto now = Clock::now();
    // Tested after the look, so a wait of 0 still gets one. The last sleep is shortened to the
    // deadline: a wait of 1000 ms looks at about 0, 400, 800 and 1000 ms.
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(kLook, deadline - now));
  }
}

}  // namespace tamlix::phone
