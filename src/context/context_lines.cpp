/*
 * Builds short pieces of prompt text from state the caller passes in and from small JSON files on
 * disk. The functions don't call each other, and a piece with nothing to say comes back empty, so
 * the caller can append the result without checking. The one piece with a memory is the fallback
 * note, which keeps a record in the data folder to avoid repeating itself; the app lines read each
 * app's manifest, and the rest work on their arguments alone.
 */
#include "context/context_lines.hpp"

#include <fmt/format.h>

#include "context/local_time.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::context {

namespace {

// Both limits are in seconds, like `now` and the stored times: seven days here, twenty minutes
// below.
constexpr std::int64_t CURIOSITY_WEEK = 604800;
constexpr std::int64_t OPENER_FRESH = 1200;

}  // namespace

// The pair last announced is the memory. A first turn with choice A running on B writes that pair
// and returns the section; the next turn with the same pair finds an equal record and returns
// nothing; a move from B to C differs, so it is said again.
std::string fallback_brain_note(const std::filesystem::path& data_dir, std::string_view primary, std::string_view ran_on,
                                std::string_view reason) {
  const auto file = data_dir / "crossed-note.json";
  std::error_code ec;
  if (primary == ran_on) {
    // Back on the first choice the record is removed, so a later fallback to the same brain is
    // announced afresh.
    std::filesystem::remove(file, ec);
    return {};
  }
  const core::json::Json note = {{"primary", std::string(primary)}, {"ran_on", std::string(ran_on)}};
  // Compared as values: the members may stand in any order.
  if (auto old = core::read_json_file(file);
      old && !core::json::json_values_differ(*old, note))
    return {};
  // Failures to remember only mean the note may be said again.
  std::filesystem::create_directories(data_dir, ec);
  (void)core::write_json_file(file, note);
  return fmt::format(
      "\n# This turn is on a fallback brain\n\nHis first choice is {0}, and it {1}, so this turn is running on {2}. Say "
      "so in one plain sentence at the start of this reply, naming both, then answer him. Don't repeat it on later turns "
      "unless he asks. This is about this conversation turn only: the queue's runs and his projects' teams are started "
      "on their own and don't move with it, so never say {2} took over a queued row, a project or a run unless a line "
      "under \"The queue's runs\" says that row is on it.\n",
      primary, reason, ran_on);
}

std::string curiosity_context(bool memory_on, const std::optional<CuriosityView>& state, std::int64_t now, bool list_learned) {
  if (!memory_on || !state || !state->last_run || !state->last_run->ok) return {};
  const CuriosityRun& run = *state->last_run;
  // A pass exactly 604800 seconds old still counts; one second more and the section is left out.
  if (now - run.at > CURIOSITY_WEEK) return {};
  std::string s = fmt::format("\n\n## What you looked into on your own\nYou last thought on your own {} (your notes: docs/research.md).",
                              local_minute_stamp(run.at));
  if (run.learned.empty()) {
    s += " You learned nothing new that time.";
  } else if (list_learned) {
    s += " What you learned:";
    for (std::size_t i = 0; i < run.learned.size() && i < 3; ++i) s += "\n- " + collapse_clip(run.learned[i], 220);
  } else {
    s += " What you learned is in those notes; Read them if he asks about it.";
  }
  if (state->opener && now - state->opener->at < OPENER_FRESH) {
    s += fmt::format("\nThe line you opened this conversation with: \"{}\".", collapse_clip(state->opener->text, 220));
    // The opener holds just the joke's id; when no bit carries that id, the opener line stands
    // alone.
    if (state->opener->bit)
      for (const auto& bit : state->bits)
        if (bit.id == *state->opener->bit) {
          s += fmt::format(" It calls back to an inside joke of yours, \"{}\": {}", collapse_clip(bit.name, 60),
                           collapse_clip(bit.text, 280));
          break;
        }
  }
  return s + "\n";
}

std::vector<std::string> local_app_lines(const std::vector<LocalApp>& apps) {
  std::vector<std::string> out;
  for (const auto& app : apps) {
    // The cap counts lines written, so skipped apps don't use it up.
    if (out.size() == 20) break;
    if (app.installed) continue;
    auto manifest = core::read_json_file(app.folder / "manifest.json");
    if (!manifest || !manifest->is_object()) continue;
    auto id = manifest->find("id");
    if (id == manifest->end() || !id->is_string() || id->get<std::string>() != app.id) continue;
    auto text = [&](const char* key, const std::string& fallback) {
      auto it = manifest->find(key);
      return it != manifest->end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    out.push_back(fmt::format("- {} (id `{}`, {}, made on this computer, runs from {})", text("name", app.id), app.id,
                              text("kind", "app"), app.folder.string()));
  }
  return out;
}

// `closing` follows "with your shell" directly, so it must bring its own leading space or
// punctuation.
std::string setup_mcp_line(const DesignToolRecord& record, const std::filesystem::path& program, std::string_view closing) {
  std::string project;
  if (record.project) project = fmt::format(" --project \"{}\"", record.project->string());
  return fmt::format("run `\"{}\" --setup-mcp {}{}` with your shell{} (he has said yes to installing these connectors; it "
                     "prints what it did)",
                     program.string(), core::json::word_of(record.tool), project, closing);
}

std::string name_key(std::string_view name) {
  // The suffix has to go before the punctuation does, since the hyphen marks it: "My-Site-App"
  // becomes "my-site-app", then "my-site", then "mysite", while "Site App" gives "siteapp".
  std::string lower = core::lower_text(name);
  while (lower.ends_with("-app")) lower.resize(lower.size() - 4);
  std::string key;
  for (char c : lower)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  return key;
}

}  // namespace tamlix::context
