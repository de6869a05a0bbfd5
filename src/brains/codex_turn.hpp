#pragma once
// One turn of the Codex command-line agent (`codex exec --json`), its JSON
// events written as stream-json lines on standard output.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brains/adapter.hpp"
#include "brains/mcp_reach.hpp"
#include "core/json.hpp"

namespace tamlix::brains {

struct StreamJsonEmitter;

// What the turn hands Codex: its arguments after the program, the changes to
// its environment (a value of none removes the name), or why it must not run.
struct CodexLaunch {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::string> refusal;  // the error result's text
};

// What the machine says about the run: the home folder, this program's own
// file, whether that Codex takes permission profiles, the search path, and
// how the backstop holds it.
struct CodexPlaces {
  std::optional<std::string> home;
  std::optional<std::filesystem::path> own_executable;
  bool takes_profiles = false;
  std::string search_path;
  // The folders the backstop hides from the run (its data folders); empty
  // when the run is not contained by bwrap.
  std::vector<std::filesystem::path> hidden;
  // Codex's own sandbox can start inside ours. As root it cannot: a user
  // namespace nested in the backstop's that maps uid 0 needs CAP_SETFCAP,
  // which the backstop drops, so the backstop is then the fence alone.
  bool own_sandbox = true;
};

CodexLaunch codex_launch(const AdapterArgs& args, const CodexPlaces& places);

// How a turn stands after its events so far.
struct CodexOutcome {
  enum class Kind { none, success, failure } kind = Kind::none;
  std::string text;
};

// Acts on one line of Codex's output: writes its stream-json lines and moves the outcome.
void codex_event_line(StreamJsonEmitter& e, CodexOutcome& outcome, std::string_view line);

// The turn; 0 after a success result line, 1 after an error result line.
int run_codex_brain(const AdapterArgs& args);

}  // namespace tamlix::brains
