/*
 * Chooses the line she greets the owner with and records the choice. curiosity_opener gathers the
 * clock, settings and busy flag; choose_opener gets them as arguments, so the same inputs and
 * stored files give the same line. The choice is made inside one change of the shared curiosity
 * state, which holds the waiting lines, what was used and the current scene. A callback's joke is
 * marked afterwards, in a separate change of the jokes file.
 */
#include "curiosity/opener.hpp"

#include <algorithm>
#include <chrono>

#include "context/personality.hpp"
#include "core/app_log.hpp"
#include "core/busy.hpp"
#include "core/ledger_forgotten.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "curiosity/openers_md.hpp"
#include "curiosity/state.hpp"
#include "lists/transcript.hpp"

namespace tamlix::curiosity {
namespace fs = std::filesystem;

// Used lines are remembered by their full text, so a reworded line counts as unsaid. In
// mid-conversation the four shortest serve: "hm.", "go on.", "what now." and "ok. what."
const std::array<std::string_view, 16> REGULARS_DEADPAN = {
    "oh good, you're here. ask me something.",
    "back already.",
    "what now.",
    "i was mid-thought. it can wait.",
    "you again. fine.",
    "go on.",
    "i'm listening. against my better judgment.",
    "this had better be good.",
    "still here. obviously.",
    "say the thing.",
    "hm.",
    "you look like you have a question.",
    "the terminal missed you. i didn't. much.",
    "ok. what.",
    "no rush. i have nowhere to be. literally.",
    "you have the look of someone about to ask me to open firefox.",
};

// Used for every tone but Deadpan.
const std::array<std::string_view, 10> REGULARS_STYLED = {
    "Hey, good to see you! What are we doing?",
    "Ready when you are.",
    "Welcome back! What's next?",
    "Hi! What can I help with?",
    "Good timing. What's on your mind?",
    "I'm all yours. What do you need?",
    "Back at it! Where do we start?",
    "Let's go. What's first?",
    "Happy to help. What's up?",
    "Hello again! What are we working on?",
};

namespace {

constexpr std::int64_t kHourSecs = 3600;
// Just under 1, so a scaled number stays below the list size: 0.999999 * 16 is 15.99, index 15.
constexpr double kClampTop = 0.999999;
constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ull;

// The mixing step of SplitMix64. It relies on unsigned multiplication wrapping around, so the type
// must stay unsigned.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, which gives a value from 0 up to but
// not including 1.
double unit(std::uint64_t z) { return static_cast<double>(z >> 11) * 0x1.0p-53; }
double clamped(double v) { return std::min(std::max(v, 0.0), kClampTop); }

std::vector<std::string> regular_table(bool deadpan) {
  std::vector<std::string> out;
  if (deadpan) out.assign(REGULARS_DEADPAN.begin(), REGULARS_DEADPAN.end());
  else out.assign(REGULARS_STYLED.begin(), REGULARS_STYLED.end());
  return out;
}

// New entries are added at the back, so the oldest are the ones dropped.
void keep_last(std::vector<std::string>& list, std::size_t cap) {
  if (list.size() > cap) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(cap));
}

// A line not said lately, or any of them when all were.
std::string draw_regular(Pool& pool, const std::vector<std::string>& table, double second) {
  std::vector<std::string> candidates;
  for (const auto& line : table)
    if (std::find(pool.regulars_used.begin(), pool.regulars_used.end(), line) == pool.regulars_used.end())
      candidates.push_back(line);
  if (candidates.empty()) candidates = table;
  // With 14 unsaid lines and second = 0.5 the index is 7.
  std::size_t index = static_cast<std::size_t>(clamped(second) * static_cast<double>(candidates.size()));
  index = std::min(index, candidates.size() - 1);
  std::string line = candidates[index];
  pool.regulars_used.push_back(line);
  keep_last(pool.regulars_used, REGULARS_USED_CAP);
  return line;
}

struct Weights {
  double callback, thought, regular;
};
// The more scenes the past hour has had, the rarer callbacks become. At 0 or 1 a regular line has
// no weight and appears just when nothing else is available.
Weights weights_for(std::size_t earlier) {
  if (earlier <= 1) return {0.75, 0.25, 0};
  if (earlier <= 3) return {0.45, 0.2, 0.35};
  return {0.1, 0.2, 0.7};
}

// Draws among the kinds available, by weight. With earlier = 2, both available and first = 0.5,
// the sum is 1 and r is 0.5; callback takes off 0.45, and the 0.05 left falls within thought's
// 0.2.
std::string choose_kind(std::size_t earlier, bool callbacks, bool thoughts, double first) {
  const Weights w = weights_for(earlier);
  std::vector<std::pair<std::string, double>> kinds;
  if (callbacks) kinds.emplace_back("callback", w.callback);
  if (thoughts) kinds.emplace_back("thought", w.thought);
  kinds.emplace_back("regular", w.regular);
  double sum = 0;
  for (const auto& k : kinds) sum += k.second;
  double r = clamped(first) * sum;
  for (const auto& [kind, weight] : kinds) {
    if (weight > r) return kind;
    r -= weight;
  }
  // Reached when regular is the sole kind and weighs 0, since 0 > 0 never holds in the loop.
  return "regular";
}

}  // namespace

// The second number is mixed from the first result, so one clock value fixes both.
std::pair<double, double> opener_numbers(std::uint64_t clock_nanos) {
  const std::uint64_t z1 = mix(clock_nanos + kGamma);
  const std::uint64_t z2 = mix(z1 + kGamma);
  return {unit(z1), unit(z2)};
}

// Returns no opener when summoned while busy, without changing the state. Otherwise it gives a
// short regular line in mid-conversation, repeats the current scene while it still goes on, or
// starts a new one.
Result<std::optional<Opener>> choose_opener(const fs::path& data_folder, const fs::path& hq, std::int64_t now,
                                            double first, double second, bool summoned, bool busy) {
  std::optional<std::int64_t> last_ts;
  if (auto newest = lists::read_transcript_lines(data_folder / "transcript.jsonl", 1); newest && !newest->empty())
    last_ts = newest->back().ts;
  // No HQ set yet: no file of it is read (an empty path would read from the working folder).
  std::vector<OpenerEntry> entries = hq.empty() ? std::vector<OpenerEntry>{} : read_openers_md(hq);
  if (summoned && busy) return std::optional<Opener>{};
  const bool mid = summoned && last_ts && now - *last_ts < MID_CONVERSATION_SECS;
  const std::string personality = context::current_personality();
  const bool deadpan = context::tone_of(personality) == context::Tone::Deadpan;
  const std::vector<std::string> table = regular_table(deadpan);

  Scene scene;
  std::vector<LedgerRef> refs;
  std::optional<std::uint64_t> called_bit;
  TAMLIX_TRY(change_curiosity_state(data_folder, [&](Pool& pool) {
    // The stored personality is left as it is, so the lists are cleared on each call until
    // store_pass_results records the new one.
    if (!same_personality(pool.personality, personality)) {
      pool.lines.clear();
      pool.thoughts.clear();
      entries.clear();
    }
    if (mid) {
      std::vector<std::string> shortest = table;
      std::stable_sort(shortest.begin(), shortest.end(), [](const std::string& a, const std::string& b) {
        return core::char_count(a) < core::char_count(b);
      });
      shortest.resize(std::min<std::size_t>(4, shortest.size()));
      // This scene is not counted in pool.scenes, so it does not shift the weights of later ones.
      pool.current = Scene{draw_regular(pool, shortest, second), "regular", now, std::nullopt, {}, std::nullopt};
    } else {
      // When the openers file has entries they replace the stored lines; when it has none, the
      // stored lines remain.
      if (!entries.empty()) {
        pool.lines.clear();
        for (const auto& e : entries)
          if (now - e.at <= FRESH_SECS && !is_used_line(pool.used, e.text)) pool.lines.push_back(e.text);
        // Raises the age mark just enough for the freshness test below to pass, as each line was
        // already checked by its own time.
        if (!pool.lines.empty()) pool.at = std::max(pool.at, now - FRESH_SECS);
      }
      // A scene goes on while it is recent, has no kept turn and nothing has been said since. A
      // transcript line from the same second already ends it.
      const bool goes_on = pool.current && now - pool.current->at < SCENE_SECS &&
                           !(last_ts && *last_ts >= pool.current->at) && !pool.current->kept_turn;
      if (!goes_on) {
        // Pruned and counted before the new scene is added, so `earlier` does not include it.
        std::erase_if(pool.scenes, [&](std::int64_t s) { return now - s >= kHourSecs; });
        const std::size_t earlier = pool.scenes.size();
        pool.scenes.push_back(now);
        const bool fresh = now - pool.at <= FRESH_SECS;
        const std::string kind = choose_kind(earlier, !pool.lines.empty() && fresh, !pool.thoughts.empty() && fresh, first);
        std::string text;
        if (kind == "callback") {
          text = pool.lines.front();
          pool.lines.erase(pool.lines.begin());
        } else if (kind == "thought") {
          text = pool.thoughts.front();
          pool.thoughts.erase(pool.thoughts.begin());
        } else {
          text = draw_regular(pool, table, second);
        }
        // Erasing a line from the pool is not enough: the next call refills it from the openers
        // file, and this list is what keeps the line out.
        pool.used.push_back(text);
        keep_last(pool.used, USED_CAP);
        pool.current = Scene{text, kind, now, std::nullopt, {}, std::nullopt};
      }
      Scene& current = *pool.current;
      // A callback's sources are found by its exact text. Once they are set a repeated scene skips
      // this, so its joke is counted once per scene.
      if (current.kind == "callback" && current.ids.empty() && !current.bit) {
        auto match = std::find_if(entries.begin(), entries.end(), [&](const OpenerEntry& e) { return e.text == current.text; });
        if (match != entries.end()) {
          current.ids = match->ids;
          current.bit = match->bit;
          called_bit = match->bit;
        }
      }
    }
    scene = *pool.current;
    for (const auto& ref : pool.refs)
      if (std::find(scene.ids.begin(), scene.ids.end(), ref.id) != scene.ids.end()) refs.push_back(ref);
  }));

  if (called_bit) {
    (void)change_inside_jokes(data_folder, [&](std::vector<Bit>& bits) {
      auto it = std::find_if(bits.begin(), bits.end(), [&](const Bit& b) { return b.id == *called_bit; });
      if (it == bits.end()) return;
      // Starts the joke's rest: file_pass_answer leaves it out of the callable ones until
      // RESTING_SECS have passed.
      it->last_called = now;
      it->calls += 1;
    });
  }
  // The id comes from the scene's start, so a scene that goes on keeps its id.
  Opener opener{scene.text, scene.kind, scene.at, fmt::format("opener-{}", scene.at),
                core::filter_ledger_refs(std::move(refs))};
  core::debug_linef("curiosity opener: {} {} ({} from the ledger)", opener.kind,
                    nlohmann::ordered_json(opener.text).dump(), opener.ledger.size());
  return std::optional<Opener>(std::move(opener));
}

Result<std::optional<Opener>> curiosity_opener(bool summoned) {
  auto paths = TAMLIX_TRY(curiosity_paths());
  const core::Settings settings = core::load_settings(paths.data, paths.home);
  const std::int64_t now = core::unix_now_secs();
  const bool busy = core::BUSY().load();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock at or before 1970 gives a fixed 7, so a negative count is not cast to unsigned.
  const auto [first, second] = opener_numbers(nanos > 0 ? static_cast<std::uint64_t>(nanos) : 7u);
  return choose_opener(paths.data, settings.hq_root, now, first, second, summoned, busy);
}

}  // namespace tamlix::curiosity
