#pragma once
// Texts and files handed to a messaging program. Linux has none that a
// program can drive the way Messages is driven on a Mac, so a send is refused.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamlix::platform {

// A file to send: a file to copy, or bytes to write, under the name to stage it as.
struct OutgoingFile {
  std::optional<std::filesystem::path> source;
  std::optional<std::string> bytes;
  std::string name;
};

// What became of the file: none sent, sent, refused, or still on its way (with the last status).
struct Delivery {
  enum class State { no_file, finished, failed, still_going };
  State state = State::no_file;
  std::string last_status;
};

inline constexpr std::string_view kNoTexting = "texting isn't available here";

// "~/Pictures/Tamlix Outbox", where a file is staged before it is sent.
std::filesystem::path text_outbox_dir(const std::filesystem::path& home);

// Sends the message (and the file) to the address over "iMessage" or "SMS";
// here always "texting isn't available here".
Result<Delivery> messages_send(const std::filesystem::path& home, const std::string& service,
                               const std::string& address, const std::string& message,
                               const std::optional<OutgoingFile>& file);

}  // namespace tamlix::platform
