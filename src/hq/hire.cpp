/*
 * Turns a hire form into one request for HQ's queue and, for a sensitive team, an entry in the
 * stored memory settings. hire_team checks the form against a first reading of the settings, then
 * mark_team_sensitive repeats the slug step on a fresh reading under the write lock and saves if
 * the list changed. The request text is queued last. A sensitive hire without the acknowledgement
 * stops before anything is saved or queued.
 */
#include "hq/hire.hpp"

#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/text.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;

namespace {

// Name and purpose are limited in characters, the slug in bytes; a slug is pure ASCII, so for it
// the two are equal. The limits are inclusive: a name of 80 characters passes, 81 fails.
constexpr std::size_t kNameMax = 80;
constexpr std::size_t kPurposeMax = 600;
constexpr std::size_t kSlugMax = 48;

// The words joined by single spaces, the ends trimmed.
std::string one_spaced(std::string_view text) {
  std::string out;
  bool gap = false;
  // next_utf8_char moves i forward itself, so the loop has no step, and start keeps the first byte
  // of the character for the copy below.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c)) {
      gap = true;
      continue;
    }
    // A space is written only when another word follows, so "  Red   Team " gives "Red Team".
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

// The settings as stored: a missing file gives the defaults, one that cannot
// be read is an error, so a hire never writes defaults over it.
Result<core::Settings> stored_settings(const fs::path& data_dir, const fs::path& home) {
  std::error_code ec;
  // symlink_status does not follow links, so a link with a missing target counts as present and
  // goes on to the reading below instead of silently giving the defaults.
  if (fs::symlink_status(core::settings_path(data_dir), ec).type() == fs::file_type::not_found)
    return core::load_settings(data_dir, home);
  auto text = TAMLIX_TRY(core::read_settings_file(data_dir));
  auto settings = core::json::read_text<core::Settings>(text);
  if (!settings) return fail(fmt::format("{}: {}", core::settings_path(data_dir).string(), settings.error()));
  core::normalize(*settings);
  return std::move(*settings);
}

}  // namespace

// Works byte by byte, so each byte of a non-ASCII letter counts as a gap: "Café Ops 2" gives
// "caf-ops-2". A name without ASCII letters or digits gives an empty slug, which hire_team_slug
// refuses.
std::string hire_slug(std::string_view trimmed_name) {
  std::string slug;
  bool gap = false;
  for (char c : trimmed_name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u)) {
      if (gap && !slug.empty()) slug += '-';
      gap = false;
      slug += static_cast<char>(std::tolower(u));
    } else {
      gap = true;
    }
  }
  // The cut comes before the trimming because it can expose a "-": 47 letters, a space and "x"
  // make 49 bytes, the cut leaves 48 ending in "-", and the result is the 47 letters.
  if (slug.size() > kSlugMax) slug.resize(kSlugMax);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

// Changes only the memory block it is given; saving is left to the caller. no_slug is a normal
// answer, not an error, so the caller can ask for the notice.
Result<std::pair<SlugAnswer, std::string>> hire_team_slug(std::string_view trimmed_name, core::MemorySettings& memory,
                                                          bool sensitive) {
  std::string slug = hire_slug(trimmed_name);
  if (slug.empty()) return fail("give the team a name");
  if (sensitive) {
    if (!memory.sensitive_ack) return std::pair{SlugAnswer::no_slug, std::string()};
    if (std::ranges::find(memory.sensitive_teams, slug) == memory.sensitive_teams.end())
      memory.sensitive_teams.push_back(slug);
  }
  return std::pair{SlugAnswer::slug, slug};
}

// "Ops" with the purpose "run  the desk" gives "Hire a new team called Ops: run the desk." An
// empty purpose drops the colon, and a closing full stop is not doubled.
std::string hire_request_text(std::string_view trimmed_name, std::string_view purpose, bool sensitive) {
  std::string text = "Hire a new team called " + one_spaced(trimmed_name);
  std::string why = one_spaced(purpose);
  if (!why.empty()) text += ": " + why;
  if (!text.ends_with('.')) text += '.';
  if (sensitive) text += " This team handles sensitive information.";
  return text;
}

Result<SensitiveMark> mark_team_sensitive(const fs::path& data_dir, const fs::path& home, std::string_view trimmed_name,
                                          bool sensitive) {
  // Held from the reading to the save, so two hires cannot both start from the same old list and
  // lose one team.
  std::lock_guard guard(core::settings_write_lock());
  core::Settings now = TAMLIX_TRY(stored_settings(data_dir, home));
  // Copied first because hire_team_slug edits the list in place.
  auto before = now.memory.sensitive_teams;
  auto [answer, slug] = TAMLIX_TRY(hire_team_slug(trimmed_name, now.memory, sensitive));
  // Only a new sensitive team changes the file; nothing else is rewritten.
  if (now.memory.sensitive_teams != before) TAMLIX_TRY(core::save_settings(data_dir, now));
  return SensitiveMark{answer, std::move(slug), std::move(now)};
}

Result<HireReply> hire_team(const fs::path& data_dir, const fs::path& home, std::string_view name, std::string_view purpose,
                            bool sensitive, const QueueRequest& queue) {
  core::Settings settings = TAMLIX_TRY(stored_settings(data_dir, home));
  std::string_view trimmed = core::trim_text(name);
  if (trimmed.empty() || core::char_count(trimmed) > kNameMax) return fail("give the team a name (80 characters at most)");
  if (core::char_count(purpose) > kPurposeMax) return fail("keep the purpose under 600 characters");
  // Edits only this function's copy of the settings, as an early check before the lock is taken.
  auto first = TAMLIX_TRY(hire_team_slug(trimmed, settings.memory, sensitive));
  if (first.first == SlugAnswer::no_slug) return HireReply{"needs-disclosure", std::nullopt};

  SensitiveMark mark = TAMLIX_TRY(mark_team_sensitive(data_dir, home, trimmed, sensitive));
  // The first pass found the acknowledgement, so its absence now means it changed between the two
  // readings.
  if (mark.answer == SlugAnswer::no_slug) return fail("the notice was withdrawn mid-hire; nothing recorded");
  const std::string slug = mark.slug;
  // From here on hq_root comes from the reading made under the lock.
  settings = std::move(mark.settings);

  if (!queue) return fail("the queue is not available in this build");
  bool started = TAMLIX_TRY(queue(settings.hq_root, hire_request_text(trimmed, purpose, sensitive)));
  // False still means the row was added, so the hire is answered as "queued".
  if (!started) core::debug_linef("hire {}: queued; the drainer did not start, the timer will pick it up", slug);
  return HireReply{"queued", slug};
}

}  // namespace tamlix::hq
