/*
 * Words the news digest, chooses between it and the morning digest, and files the finished text in
 * the conversation. For news, an edition is written first, news_facts reduces it to the titles
 * needed, and news_message phrases them. deliver_digest then applies the current tone, appends the
 * line, and announces it only once it has been stored.
 */
#include "digest/delivery.hpp"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "context/personality.hpp"
#include "core/app_log.hpp"
#include "core/text.hpp"
#include "curiosity/digest_card.hpp"
#include "digest/compose.hpp"
#include "lists/transcript.hpp"

namespace tamlix::digest {
namespace fs = std::filesystem;

constexpr std::string_view kLateNote = " (a little late: the computer wasn't awake at the time.)";

// The local line uses the lowercased place, while the opening keeps its spelling as given.
std::string news_message(const NewsFacts& news, std::int64_t late_secs) {
  const std::string place = news.place ? core::lower_text(*news.place) : std::string("your area");
  std::string out = fmt::format("morning news, {}. the world first, then {}.", core::lower_text(news.date_words),
                                news.place ? *news.place : std::string("your area"));
  if (late_secs > 600) out += kLateNote;
  // A pulse story alone is enough to avoid this notice, although it adds no headline below.
  if (news.world_titles.empty() && news.wire_first_titles.empty() && !news.pulse && news.local_titles.empty()) {
    out += "\n\nnothing came back this morning: no network, or every source is down. i'll try again tomorrow.";
    if (news.edition_line) out += "\n\n" + *news.edition_line;
    return out;
  }
  std::vector<std::string> heads = news.world_titles;
  heads.insert(heads.end(), news.wire_first_titles.begin(), news.wire_first_titles.end());
  // World titles come first, so wire titles fill only what is left of the four: 3 world and 3 wire
  // titles keep all the world ones and one wire title. The first becomes the bold lead, the others
  // bullets.
  if (heads.size() > 4) heads.resize(4);
  if (!heads.empty()) {
    out += fmt::format("\n\n**{}**", curiosity::shorten_text(heads[0], 200));
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < heads.size(); ++i) rest.push_back("- " + curiosity::shorten_text(heads[i], 150));
    if (!rest.empty()) out += fmt::format("\n\n{}", fmt::join(rest, "\n"));
  }
  if (!news.local_titles.empty())
    out += fmt::format("\n\n{}: {}", place, curiosity::shorten_text(news.local_titles[0], 140));
  if (news.edition_line) out += "\n\n" + *news.edition_line;
  if (!news.missing.empty()) out += fmt::format("\n\n(no answer from {}.)", fmt::join(news.missing, ", "));
  return out;
}

// Wire feeds without stories are skipped, so front() is never called on an empty list.
NewsFacts news_facts(const calendar::EditionOutcome& outcome) {
  const calendar::NewsEdition& e = outcome.edition;
  NewsFacts f;
  f.date_words = e.date_words;
  f.place = e.place;
  for (const auto& s : e.world) f.world_titles.push_back(s.title);
  for (const auto& feed : e.wire)
    if (!feed.stories.empty()) f.wire_first_titles.push_back(feed.stories.front().title);
  f.pulse = !e.pulse.empty();
  for (const auto& s : e.local) f.local_titles.push_back(s.title);
  f.missing = e.missing;
  if (outcome.path) f.edition_line = calendar::news_edition_line(*outcome.path, outcome.written_today);
  return f;
}

// The "news" view writes the day's edition as a side effect. Any other view gets the morning
// digest without insisting on the card form.
std::string digest_message(const std::optional<std::string>& view, const fs::path& data, const fs::path& hq,
                           std::int64_t now, std::int64_t offset, std::int64_t late_secs) {
  if (view && *view == "news") return news_message(news_facts(calendar::write_news_edition(data, hq, now, offset)), late_secs);
  return compose_card(data, hq, now, offset, late_secs, false);
}

void deliver_digest(const fs::path& data, std::string_view text, const DigestHooks& hooks) {
  const context::Tone tone = context::current_tone();
  std::string line(text);
  // The greeting is swapped before styling, while the text still starts as composed. "morning." is
  // 8 characters, so substr(8) keeps the rest: "morning. here's your review." becomes "good
  // morning. here's your review.". News text starts with "morning news" and is left alone.
  if (line.starts_with("morning.") && tone != context::Tone::Deadpan)
    line = (tone == context::Tone::Upbeat ? "good morning!" : "good morning.") + line.substr(8);
  line = context::styled(tone, line);
  auto appended = lists::append_turn_now(data, "dovrin", line);
  if (!appended) {
    core::debug_linef("digest: could not write her line: {}", appended.error());
    return;
  }
  if (hooks.announce) hooks.announce(appended->turn);
}

void log_once(const std::string& key, const std::string& message) {
  // The set is allocated and not freed, so a thread that still logs while the program exits does
  // not meet a destroyed object. Keys stay for the whole run.
  static std::mutex lock;
  static std::set<std::string>* said = new std::set<std::string>();
  {
    std::lock_guard guard(lock);
    if (!said->insert(key).second) return;
  }
  core::debug_line(message);
}

}  // namespace tamlix::digest
