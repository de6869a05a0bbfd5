#pragma once
// The digest thread's messages: the morning digest or the news digest a
// ROUTINES.md row sends, and filing any digest as her line in the
// conversation, announced to the windows.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calendar/news_page.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"

namespace tamlix::digest {

// What the day's news edition gathered, as the news digest tells it.
struct NewsFacts {
  std::string date_words;
  std::optional<std::string> place;
  std::vector<std::string> world_titles;
  std::vector<std::string> wire_first_titles;  // the first story of each wire feed that has one, in feed order
  bool pulse = false;                          // a pulse story came back
  std::vector<std::string> local_titles;
  std::vector<std::string> missing;            // sources that gave nothing
  std::optional<std::string> edition_line;     // the line about the edition file, when there is one
};

// What the digest says of a written (or missed) edition.
NewsFacts news_facts(const calendar::EditionOutcome& outcome);

struct DigestHooks {
  // Tells the windows of her new line.
  std::function<void(const core::Turn&)> announce;
  // Raises the main window at a route.
  std::function<Result<void>(const std::string& route)> raise_main_at;
};

std::string news_message(const NewsFacts& news, std::int64_t late_secs);

std::string digest_message(const std::optional<std::string>& view, const std::filesystem::path& data,
                           const std::filesystem::path& hq, std::int64_t now, std::int64_t offset,
                           std::int64_t late_secs);

// Styled in her personality and appended as her line; failures are logged.
void deliver_digest(const std::filesystem::path& data, std::string_view text, const DigestHooks& hooks);

// A message said once per run of the program for its key.
void log_once(const std::string& key, const std::string& message);

}  // namespace tamlix::digest
