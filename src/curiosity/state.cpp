/*
 * Keeps the curiosity state in two JSON files under the data folder, one for the pool of openers
 * and one for the inside jokes. Plain reads take no lock and fall back to an empty value, while
 * every change goes through change_file, which locks the file, reads it, applies the caller's
 * function and writes the result whole. The line helpers compare openers by their words alone, so
 * that a used one is recognised in another spelling. curiosity_view joins both files into the form
 * the context code takes.
 */
#include "curiosity/state.hpp"

#include <cmath>
#include <system_error>

#include "context/personality.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::curiosity {
namespace fs = std::filesystem;

namespace {

// A missing file, a failed read and text that does not parse all give the same empty answer, so
// callers cannot tell them apart.
template <class T>
std::optional<T> read_whole(const fs::path& file) {
  auto text = core::read_regular_file(file);
  if (!text || !*text) return std::nullopt;
  auto value = core::json::read_text<T>(**text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The record writer refuses a number JSON cannot hold; a passage's score
// is the only one, and it is shown, never computed with.
Pool finite_scores(Pool pool) {
  // Works on its own copy, so the caller's pool keeps its numbers. A score that is NaN or infinite
  // becomes 0, but such a cost is cleared, since 0 would claim the run was free.
  for (auto& ref : pool.refs)
    if (!std::isfinite(ref.score)) ref.score = 0;
  if (pool.last_run && pool.last_run->cost_usd && !std::isfinite(*pool.last_run->cost_usd))
    pool.last_run->cost_usd.reset();
  return pool;
}

template <class T>
Result<void> change_file(const fs::path& data_folder, const fs::path& file, const std::function<void(T&)>& change,
                         const std::function<std::string(const T&)>& write) {
  std::error_code ec;
  fs::create_directories(curiosity_dir(data_folder), ec);
  if (ec) return fail(fmt::format("could not make {}: {}", curiosity_dir(data_folder).string(), ec.message()));
  // Taken before the read and held until the write is done, so that two changes at once cannot
  // both start from the same old content and lose one of them.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  T value{};
  auto text = core::read_regular_file(file);
  if (text && *text) {
    if (auto read = core::json::read_text<T>(**text)) {
      value = std::move(*read);
    } else {
      // Unreadable JSON in openers.json is copied to openers.json.bad, and the change then starts
      // from an empty value. If the copy fails the change is given up, because the write below
      // would destroy the only text. The name is fixed, so a later bad file replaces the earlier
      // copy.
      fs::path bad = file;
      bad += ".bad";
      if (auto kept = core::write_file_atomic(bad, **text); !kept)
        return fail(fmt::format("{} does not read and could not be kept aside: {}", file.string(), kept.error()));
      core::debug_linef("curiosity: {} did not read ({}); kept as {}", file.string(), read.error(), bad.string());
    }
  }
  // Runs while the lock is held, so the function should be quick and must not change the same file
  // again from inside.
  change(value);
  auto written = core::write_file_atomic(file, write(value) + "\n");
  (void)lock;
  return written;
}

}  // namespace

fs::path curiosity_dir(const fs::path& data_folder) { return data_folder / "curiosity"; }
fs::path openers_path(const fs::path& data_folder) { return curiosity_dir(data_folder) / "openers.json"; }
fs::path inside_jokes_path(const fs::path& data_folder) { return curiosity_dir(data_folder) / "inside-jokes.json"; }

Pool read_curiosity_state(const fs::path& data_folder) {
  return read_whole<Pool>(openers_path(data_folder)).value_or(Pool{});
}

std::vector<Bit> read_inside_jokes(const fs::path& data_folder) {
  return read_whole<std::vector<Bit>>(inside_jokes_path(data_folder)).value_or(std::vector<Bit>{});
}

std::string curiosity_state_to_json(const Pool& pool) {
  auto text = core::json::write_pretty(finite_scores(pool));
  return text ? *text : std::string("{}");
}

std::string inside_jokes_to_json(const std::vector<Bit>& bits) { return core::json::write_pretty(bits); }

Result<void> change_curiosity_state(const fs::path& data_folder, const std::function<void(Pool&)>& change) {
  return change_file<Pool>(data_folder, openers_path(data_folder), change, curiosity_state_to_json);
}

Result<void> change_inside_jokes(const fs::path& data_folder, const std::function<void(std::vector<Bit>&)>& change) {
  return change_file<std::vector<Bit>>(data_folder, inside_jokes_path(data_folder), change, inside_jokes_to_json);
}

Result<CuriosityPaths> curiosity_paths() {
  auto data = TAMLIX_TRY(core::app_config_dir());
  fs::path home = core::home_dir();
  if (home.empty()) return fail("could not find the home folder");
  return CuriosityPaths{std::move(data), std::move(home)};
}

// Punctuation is dropped, not turned into a space: "Don't stop!" becomes "dont stop", and
// "well-known" equals "wellknown" but not "well known".
std::string normalise_line(std::string_view text) {
  const std::string lower = core::lower_text(text);
  std::string kept;
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t c = core::next_utf8_char(lower, i);
    if (core::is_unicode_alnum(c) || core::is_unicode_space(c)) core::append_utf8(kept, c);
  }
  return core::split_words(kept);
}

// The used lines are normalised at each call, so they can be stored just as they were said.
bool is_used_line(const std::vector<std::string>& used, std::string_view line) {
  const std::string wanted = normalise_line(line);
  for (const auto& u : used)
    if (normalise_line(u) == wanted) return true;
  return false;
}

// Keeps the order of the lines, and a line listed twice stays twice.
std::vector<std::string> unsaid_lines(const std::vector<std::string>& lines, const std::vector<std::string>& used) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (!is_used_line(used, line)) out.push_back(line);
  return out;
}

// The ids are numbers in the files and text in the view. Without a last run or a current opener
// those parts stay unset, and the two files are read one after the other, not as one snapshot.
context::CuriosityView curiosity_view(const fs::path& data_folder) {
  const Pool pool = read_curiosity_state(data_folder);
  context::CuriosityView view;
  if (pool.last_run) view.last_run = context::CuriosityRun{pool.last_run->at, pool.last_run->ok, pool.last_run->learned};
  if (pool.current) {
    std::optional<std::string> bit;
    if (pool.current->bit) bit = std::to_string(*pool.current->bit);
    view.opener = context::CuriosityOpener{pool.current->text, pool.current->at, bit};
  }
  for (const auto& b : read_inside_jokes(data_folder))
    view.bits.push_back(context::CuriosityBit{std::to_string(b.id), b.name, b.origin});
  return view;
}

// Compares the entries the names resolve to, so two different names count as the same when they
// lead to one key.
bool same_personality(std::string_view a, std::string_view b) {
  return context::personality_entry(a).key == context::personality_entry(b).key;
}

}  // namespace tamlix::curiosity
