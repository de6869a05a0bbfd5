#pragma once
// The morning digest: the latest recap, what is being worked on, the queue,
// the Decisions and Action Items waiting on him, the weather and the e-mail
// that needs him, as a "morning" card block or in words.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "calendar/weather.hpp"
#include "curiosity/digest_card.hpp"

namespace tamlix::digest {

// The record the digest gathers (the card form cuts it further).
curiosity::DigestCard gather_digest(const std::filesystem::path& data, const std::filesystem::path& hq, std::int64_t now,
                                    std::int64_t offset);

// The weather the digest shows: the phone's reading when fresh and elsewhere,
// else the cache; an hour old or more is fetched anew (and kept), a failed
// fetch keeps a reading up to six hours old.
std::optional<calendar::WeatherReading> digest_weather(const std::filesystem::path& data, std::int64_t now);

// The rows' questions whose state is "open".
std::vector<std::string> open_decision_questions(const std::vector<std::string>& states,
                                                 const std::vector<std::string>& texts);

std::string squeeze_and_shorten(std::string_view text, std::size_t n);
std::vector<std::string> first_eight_squeezed(const std::vector<std::string>& items);

// The message: the card when wanted (or an installed app offers a "morning"
// card), the words otherwise; never fails.
std::string compose_card(const std::filesystem::path& data, const std::filesystem::path& hq, std::int64_t now,
                         std::int64_t offset, std::int64_t late_secs, bool card_wanted);
// The card message of a gathered record.
std::string card_message(curiosity::DigestCard card, std::int64_t late_secs);

}  // namespace tamlix::digest
