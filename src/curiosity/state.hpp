#pragma once
// Her thinking between conversations, as kept in the data folder: the
// curiosity state (curiosity/openers.json) and the inside jokes
// (curiosity/inside-jokes.json). Both are read leniently (a file that does
// not read counts as the defaults) and changed whole under their lock; the
// lines she may say are compared "as said" so that none is said twice.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context_lines.hpp"
#include "core/json.hpp"
#include "core/records_ledger.hpp"
#include "core/result.hpp"

namespace tamlix::curiosity {

using core::LedgerRef;
using core::curiosity::RunRecord;
using core::curiosity::Scene;

inline constexpr std::size_t USED_CAP = 400;
inline constexpr std::size_t REGULARS_USED_CAP = 8;
inline constexpr std::int64_t FRESH_SECS = 172800;

struct Pool {
  std::vector<std::string> lines;
  std::vector<std::string> thoughts;
  std::vector<std::string> used;
  std::vector<std::string> regulars_used;
  std::vector<std::int64_t> scenes;
  std::int64_t at = 0;
  std::optional<Scene> current;
  std::optional<RunRecord> last_run;
  std::optional<std::int64_t> last_ok_at;
  std::vector<LedgerRef> refs;
  std::string personality;
};
TAMLIX_RECORD(Pool,
  (lines),
  (thoughts),
  (used),
  (regulars_used),
  (scenes),
  (at),
  (current, opt),
  (last_run, opt),
  (last_ok_at, opt),
  (refs),
  (personality));

struct Bit {
  std::uint64_t id = 0;
  std::string name;
  std::string origin;
  std::int64_t at = 0;
  std::optional<std::int64_t> last_called;
  std::uint32_t calls = 0;
};
TAMLIX_RECORD(Bit,
  (id, req),
  (name, req),
  (origin, req),
  (at, req),
  (last_called, "lastCalled", opt),
  (calls));

std::filesystem::path curiosity_dir(const std::filesystem::path& data_folder);
std::filesystem::path openers_path(const std::filesystem::path& data_folder);
std::filesystem::path inside_jokes_path(const std::filesystem::path& data_folder);

// The defaults for a missing file or one that does not read.
Pool read_curiosity_state(const std::filesystem::path& data_folder);
std::vector<Bit> read_inside_jokes(const std::filesystem::path& data_folder);

// Pretty, two-space indented, every key present.
std::string curiosity_state_to_json(const Pool& pool);
std::string inside_jokes_to_json(const std::vector<Bit>& bits);

// One change of a file, whole, under its lock: the folder made, the lock
// taken, the file read again, changed, written through a temporary sibling.
// A file that is there but does not read is first kept beside it as
// "<name>.bad", so no hand edit or damage is lost to the defaults.
Result<void> change_curiosity_state(const std::filesystem::path& data_folder, const std::function<void(Pool&)>& change);
Result<void> change_inside_jokes(const std::filesystem::path& data_folder,
                                 const std::function<void(std::vector<Bit>&)>& change);

// The data folder and the home folder the commands work with.
struct CuriosityPaths {
  std::filesystem::path data;
  std::filesystem::path home;
};
Result<CuriosityPaths> curiosity_paths();

// Lower-cased, only letters, digits and white space kept, words joined by single spaces.
std::string normalise_line(std::string_view text);
bool is_used_line(const std::vector<std::string>& used, std::string_view line);
std::vector<std::string> unsaid_lines(const std::vector<std::string>& lines, const std::vector<std::string>& used);

// What a turn is told of her own thinking: the last pass and the opener in play.
context::CuriosityView curiosity_view(const std::filesystem::path& data_folder);

// Whether two personality keys lead to the same row of the personality table.
bool same_personality(std::string_view a, std::string_view b);

}  // namespace tamlix::curiosity
