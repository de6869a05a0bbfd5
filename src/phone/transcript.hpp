#pragma once
// The conversation as the phone reads it (GET api/transcript): the newest
// lines of the transcript, her replies with their card blocks cut out as parts.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cards/chat_cards.hpp"
#include "core/records_replies.hpp"
#include "phone/link.hpp"

namespace tamlix::phone {

// The line a push notification would carry for one of her lines, or none.
using PushLine = decltype(PhoneHost::push_event_text);

// How many lines the query asks for: its first "limit=" piece, read as an
// unsigned decimal (one "+" allowed) clamped to 1..300; 60 without a readable one.
std::uint64_t transcript_limit(std::string_view query);

// Her reply cut into text parts and card parts, in order.
Json reply_parts(const std::filesystem::path& data_dir, std::string_view text);
Json reply_parts(const cards::CardSources& sources, std::string_view text);

// {turns: [...]} (or with `error` when the transcript cannot be read).
Json handle_api_transcript(const std::filesystem::path& data_dir, std::string_view query, const PushLine& push_line);

}  // namespace tamlix::phone
