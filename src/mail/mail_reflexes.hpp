#pragma once
// The owner's mail words answered at once, without a brain turn: check now,
// act on a listed email, stop or start the scheduled check. The words are
// read by pure functions; the reflex runner carries them out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tamlix::mail {

struct MailIntent {
  enum class Kind { Check, Archive, Snooze, NotUrgent, Open, StopSchedule, StartSchedule } kind = Kind::Check;
  std::uint32_t n = 0;    // the listed email, for the four actions
  std::string until;      // "tomorrow", "week" or "later", for Snooze
  bool operator==(const MailIntent&) const = default;
};

std::optional<MailIntent> mail_reflex(std::string_view message);

// Which listed email a text means ("email 3", "#3", "number 3"), and what follows it.
std::optional<std::pair<std::uint32_t, std::string>> email_ref_words(std::string_view text);

// Her reply to a mail reflex, or none when the message is none. Blocks
// while a check or an archive works: never on the main thread.
std::optional<std::string> mail_schedule_reflex(const std::filesystem::path& data_dir, std::string_view message);

}  // namespace tamlix::mail
