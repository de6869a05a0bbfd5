/*
 * Holds the table of personalities and the one this process is using, and turns a choice into
 * prompt text or into the casing of a line. Keys are resolved through `personality_entry`, so an
 * unknown one ends up as the first row wherever it is used. The running key sits behind a shared
 * lock: `follow_saved_personality` fills it from settings.json and registers a callback that
 * replaces it on a later save. Until that first fill, readers get the first row's key.
 */
#include "context/personality.hpp"

#include <glib.h>

#include <mutex>
#include <shared_mutex>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "core/settings_commands.hpp"
#include "core/text.hpp"

namespace tamlix::context {

// Row 0 is the fallback by position, so a new row must not go before it. An empty detail is what
// makes the two prompt functions return nothing. `tone_of` compares keys by their text, so
// renaming one means changing it there too.
const std::array<Personality, 5> PERSONALITIES = {{
    {"deadpan", "Deadpan", ""},
    {"professional", "Professional",
     "Professional. Speak like a senior chief of staff: composed, precise and courteous, in full sentences with "
     "normal capitalisation. No jokes, no sarcasm, no slang, no eye-rolling asides, no emo or hacker persona. Make "
     "plain, confident statements, with a short recommendation when one helps. Be warm in a quiet, businesslike way."},
    {"upbeat", "Positive",
     "Positive. Be upbeat and encouraging: glad to help, quick to notice progress and say so, cheerful without being "
     "sugary, with normal capitalisation. Light humour is fine, never at his expense and never sarcastic. Good news "
     "gets a little energy; bad news is still said plainly, with the next step. At most one exclamation point in a "
     "reply."},
    {"warm", "Warm",
     "Warm. Be a kind, steady friend who happens to run his HQ: gentle, patient and reassuring. When it counts, "
     "acknowledge how something might feel before the fix; otherwise just help. Normal capitalisation, no sarcasm, "
     "no teasing."},
    {"brief", "Straight",
     "Straight. Use as few words as the answer allows: the fact, the path, the next step. No asides, no jokes, no "
     "greetings or sign-offs, no persona. Lists only when there are several items. Neutral and polite."},
}};

namespace {

std::shared_mutex personality_lock;
// Empty means nothing cached yet. Read and written under `personality_lock`.
std::string running_personality;

bool ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// U+00AA is the first letter beyond ASCII, so characters below it are settled without the Unicode
// lookup.
bool alphabetic(char32_t c) { return ascii_alpha(c) || (c >= 0xAA && g_unichar_isalpha(static_cast<gunichar>(c))); }

bool alphanumeric(char32_t c) { return ascii_alpha(c) || ascii_digit(c) || (c >= 0xAA && core::is_unicode_alnum(c)); }

void append_char(std::string& out, char32_t c) {
  char buf[6];
  // GLib writes up to six bytes and no terminating zero, so the returned length is needed.
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

void append_upper(std::string& out, char32_t c) {
  char buf[6];
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  // Full case mapping: one letter may become several (ß gives SS).
  gchar* up = g_utf8_strup(buf, n);
  out += up;
  g_free(up);
}

}  // namespace

const Personality& personality_entry(std::string_view key) {
  const std::string_view k = core::trim_text(key);
  for (const auto& p : PERSONALITIES)
    if (p.key == k) return p;
  return PERSONALITIES[0];
}

// A missing file, broken JSON and a value that isn't text all give "", which the table lookup
// turns into the first row. A bad settings file therefore costs the chosen tone and raises no
// error.
std::string read_personality(const std::filesystem::path& config_dir) {
  auto text = core::read_settings_file(config_dir);
  if (!text) return {};
  auto doc = core::json::parse_text(*text);
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("personality");
  if (it == doc->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

void cache_personality(std::string_view key) {
  // Keeps the table's spelling and not the caller's: " warm " is stored as "warm", and an unknown
  // key as "deadpan". The lookup needs no lock because the table is constant.
  const std::string_view chosen = personality_entry(key).key;
  std::unique_lock lock(personality_lock);
  running_personality.assign(chosen);
}

void follow_saved_personality(const std::filesystem::path& config_dir) {
  cache_personality(read_personality(config_dir));
  core::fill_settings_appliers([](core::SettingsAppliers& a) {
    // Captures nothing, so it can be called long after this function has returned.
    a.personality = [](const std::string& key) { cache_personality(key); };
  });
}

std::string current_personality() {
  // The copy is made while the lock is held; a reference could change under the caller once it is
  // released.
  std::shared_lock lock(personality_lock);
  return running_personality.empty() ? std::string(PERSONALITIES[0].key) : running_personality;
}

Tone tone_of(std::string_view key) {
  const std::string_view k = personality_entry(key).key;
  if (k == "deadpan") return Tone::Deadpan;
  if (k == "upbeat") return Tone::Upbeat;
  return Tone::Plain;
}

Tone current_tone() { return tone_of(current_personality()); }

std::string styled(Tone tone, std::string_view line) {
  if (tone == Tone::Deadpan) return std::string(line);
  // Decoded once so that each character can see its neighbours.
  std::vector<char32_t> chars;
  // `next_utf8_char` moves `i` forward itself, which is why the loop has no step.
  for (std::size_t i = 0; i < line.size();) chars.push_back(core::next_utf8_char(line, i));
  std::string out;
  out.reserve(line.size() + 8);
  bool in_code = false;
  bool at_start = true;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    // Both ends of the line count as spaces, so in "so do i" the last letter stands alone and
    // becomes "I".
    const char32_t prev = i == 0 ? U' ' : chars[i - 1];
    const char32_t next = i + 1 < chars.size() ? chars[i + 1] : U' ';
    // Text between backticks is copied as it stands, so paths and commands keep their case. A
    // backtick without a partner leaves the rest of the line unchanged.
    if (c == U'`') {
      out.push_back('`');
      in_code = !in_code;
      continue;
    }
    if (in_code) {
      append_char(out, c);
      continue;
    }
    // Signs and spaces before the first letter don't use up the sentence start, so "- done. next"
    // becomes "- Done. Next". A digit does, further down, so "3 runs" stays as it is.
    if (at_start && alphabetic(c)) {
      append_upper(out, c);
      at_start = false;
    } else if (c == U'i' && !alphanumeric(prev) &&
               (next == U' ' || next == U'\'' || next == U',' || next == U'.' || next == U'\u2019')) {
      out.push_back('I');
    } else {
      append_char(out, c);
    }
    if (alphanumeric(c)) at_start = false;
    // A stop directly followed by a letter or digit doesn't end a sentence, which keeps "QUEUE.md"
    // and "1.5" whole.
    if (c == U'.' || c == U'!' || c == U'?') at_start = !alphanumeric(next);
    if (c == U'\n') at_start = true;
  }
  return out;
}

std::string personality_section(std::string_view key) {
  const Personality& p = personality_entry(key);
  if (p.detail.empty()) return {};
  // Names the personality by its label, the word shown to the owner: the key "upbeat" appears as
  // "Positive".
  return fmt::format(
      "\n# Her personality: {}\n\n"
      "He picked this personality in Settings. It replaces the tone of the voice above (its humour, attitude, slang, "
      "lowercase style and persona) and changes nothing else: every rule above and below about leading with the "
      "answer, honesty, naming a page by its full path, handing work to a team, and the action blocks still holds "
      "exactly. You are still Dovrin.\n"
      "These parts of the voice above do not apply while this personality is on: dry sass, deadpan, sarcasm and "
      "roasting; \"every reply carries the edge\" (a reply with no edge is right here); lowercase prose; her sign-offs "
      "and character phrases. Her earlier lines in the conversation and the lines she has used lately may be in that "
      "old tone: do not continue it. Every reply from now on is in this one.\n\n"
      "{}\n",
      p.label, p.detail);
}

std::string personality_prompt_line(std::string_view key) {
  const Personality& p = personality_entry(key);
  if (p.detail.empty()) return {};
  return fmt::format("\nHer personality (Settings): {}. Answer in it, whatever tone your earlier lines were in.\n",
                     p.label);
}

}  // namespace tamlix::context
