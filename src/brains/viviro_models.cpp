/*
 * Works out which Viviro model and effort a worker level runs on. It joins the built-in choice of
 * a level, the owner's picks in viviro-models.json, and the model catalog cached in the Viviro
 * config folder. Files are read afresh on each call, and nothing is kept in memory between calls.
 * Throughout, a missing catalog means that nothing is known, so a well-formed pick is accepted,
 * while a catalog that lacks the model overrules the pick. Runs go through apply_viviro_pick, and
 * changes go through check_viviro_model, which validates, saves and reads back.
 */
#include "brains/viviro_models.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brains/model_profile.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/state_words.hpp"
#include "core/text.hpp"

namespace tamlix::brains {
namespace {

using Json = nlohmann::ordered_json;

// Ordered from weakest to strongest; effort_level_of walks down this list, so the order matters.
constexpr std::string_view kEfforts[] = {"low", "medium", "high", "xhigh", "max"};
// The order breaks ties between families that share a first level, so fable sorts ahead of opus
// and sonnet ahead of haiku.
constexpr std::string_view kFamilies[] = {"fable", "opus", "sonnet", "haiku"};
// This bounds the directory entries looked at, while the next limit counts just those with a
// matching name.
constexpr std::size_t kMaxEntries = 64;
constexpr std::size_t kMaxFiles = 16;
constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;
constexpr std::size_t kMaxDescriptionChars = 120;

// Gives at least one piece even for empty text, so the caller may use front() unchecked. Two
// dashes in a row give an empty piece. The pieces are views into the caller's text and must not
// outlive it.
std::vector<std::string_view> split_dashes(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto dash = text.find('-', start);
    pieces.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return pieces;
    start = dash + 1;
  }
}

// A version number piece: 1 to 7 digits, optionally after one "+" (so an
// eight-digit date never counts).
std::optional<std::uint32_t> version_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() || piece.size() > 7) return std::nullopt;
  if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Seven digits make at most 9999999, which fits in 32 bits, so the conversion cannot overflow
  // and its result needs no check.
  std::uint32_t value = 0;
  std::from_chars(piece.data(), piece.data() + piece.size(), value);
  return value;
}

bool ascii_alnum_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The first level listed decides the sort position, so opus ranks with max although it also serves
// balanced. An unknown family has no level and sorts last.
std::vector<std::string> levels_of_family(std::string_view family) {
  if (family == "opus") return {"max", "balanced"};
  if (family == "fable") return {"max"};
  if (family == "sonnet" || family == "haiku") return {"eco"};
  return {};
}

std::string upper_first(std::string_view word) {
  if (word.empty()) return {};
  std::string out(word);
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// A word not in the list gives the list's size. Callers compare against that to detect it, and in
// sorting it puts unknown words last.
std::size_t index_in(std::span<const std::string_view> list, std::string_view word) {
  auto it = std::find(list.begin(), list.end(), word);
  return static_cast<std::size_t>(it - list.begin());
}

// Reads one catalog entry. An unusable id rejects the entry; other fields that are missing or
// malformed fall back to what the id tells or stay empty.
std::optional<core::ViviroModelRow> model_runtime_info(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto id_it = element.find("id");
  if (id_it == element.end() || !id_it->is_string()) return std::nullopt;
  std::string id(core::trim_text(id_it->get_ref<const std::string&>()));
  if (!is_viviro_model_id(id)) return std::nullopt;
  core::ViviroModelRow row;
  row.id = id;
  row.family = viviro_model_id_parts(id).family;
  // The catalog's own family beats the one taken from the id, provided it is a plain ASCII word.
  if (auto family = element.value(Json::json_pointer("/runtime/family"), Json()); family.is_string())
    if (ascii_alnum_word(family.get_ref<const std::string&>())) row.family = family.get<std::string>();
  row.name = derived_model_name(id);
  // A name longer than 40 bytes is not cut but ignored, leaving the derived name, whereas a long
  // description is shortened.
  if (auto name = element.find("name"); name != element.end() && name->is_string()) {
    auto trimmed = core::trim_text(name->get_ref<const std::string&>());
    if (!trimmed.empty() && trimmed.size() <= 40) row.name = std::string(trimmed);
  }
  if (auto d = element.find("description"); d != element.end() && d->is_string())
    row.description = core::first_chars(core::trim_text(d->get_ref<const std::string&>()), kMaxDescriptionChars);
  // Effort words that kEfforts does not know are dropped, so an entry listing nothing else ends up
  // like one with no list.
  if (auto efforts = element.value(Json::json_pointer("/runtime/effort_levels"), Json()); efforts.is_array())
    for (const auto& e : efforts)
      if (e.is_string() && index_in(kEfforts, e.get_ref<const std::string&>()) < std::size(kEfforts))
        row.efforts.push_back(e.get<std::string>());
  // Has to follow the family override above, because the levels depend on the final family.
  row.levels = levels_of_family(row.family);
  auto section = element.find("section");
  row.main = section != element.end() && section->is_string() && section->get_ref<const std::string&>() == "main";
  return row;
}

// Ranks cached files by their fetch time; a missing or non-integer value counts as 0. Unsigned
// numbers are tested first, as the JSON library calls them integers too, and one beyond the signed
// range is held at the maximum.
std::int64_t freshness(const Json& doc) {
  auto at = doc.find("fetchedAt");
  if (at == doc.end()) return 0;
  if (at->is_number_unsigned()) {
    auto u = at->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (at->is_number_integer()) return at->get<std::int64_t>();
  return 0;
}

std::optional<Json> read_json_text(const std::filesystem::path& file, std::uintmax_t cap) {
  // Asks for one byte more than allowed, so a file over the limit is recognised and refused
  // instead of being parsed as a cut text.
  auto text = core::read_file_head(file, static_cast<std::size_t>(cap) + 1);
  if (!text || text->size() > cap) return std::nullopt;
  auto doc = core::json::parse_text(core::without_bom(*text));
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

bool is_viviro_model_id(std::string_view text) {
  // The prefix has 7 characters, so the minimum of 8 demands at least one more after it.
  if (text.size() < 8 || text.size() > 64 || !text.starts_with("viviro-")) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// "viviro-opus-5-5" gives the family "opus" and the version 5, 5.
ViviroIdParts viviro_model_id_parts(std::string_view id) {
  if (id.starts_with("viviro-")) id.remove_prefix(7);
  auto pieces = split_dashes(id);
  ViviroIdParts parts;
  parts.family = std::string(pieces.front());
  // From the first number on, every later number counts and other pieces are skipped.
  for (std::size_t i = 1; i < pieces.size(); ++i)
    if (auto n = version_piece(pieces[i])) parts.version.push_back(*n);
  return parts;
}

// "viviro-opus-5-5" becomes "Opus 5.5"; an id without numbers gives the family alone.
std::string derived_model_name(std::string_view id) {
  auto parts = viviro_model_id_parts(id);
  std::string name = upper_first(parts.family);
  if (!parts.version.empty()) name += " " + fmt::format("{}", fmt::join(parts.version, "."));
  return name;
}

std::filesystem::path viviro_config_dir_in(const std::filesystem::path& home) {
  // A variable that is set but empty counts as not set.
  if (const char* set = std::getenv("VIVIRO_CONFIG_DIR"); set != nullptr && *set != '\0')
    return std::filesystem::path(set);
  return home / ".viviro";
}

std::optional<std::filesystem::path> viviro_config_dir() {
  auto home = home_from_env();
  if (!home) return std::nullopt;
  return viviro_config_dir_in(*home);
}

// Picks the freshest cached file and turns its models into a sorted list without repeats. No
// result means that the folder, a readable file or the models list is missing. An empty list is a
// result of its own: it makes viviro_level_model refuse every pick.
std::optional<ViviroCatalog> read_viviro_model_catalog_in(const std::filesystem::path& config_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(config_dir / "cache" / "model-catalog", ec);
  if (ec) return std::nullopt;
  std::optional<Json> kept;
  std::int64_t kept_freshness = 0;
  std::size_t entries = 0;
  std::size_t candidates = 0;
  for (; it != std::filesystem::directory_iterator() && entries < kMaxEntries; it.increment(ec), ++entries) {
    if (ec) break;
    const auto& path = it->path();
    if (!path.filename().string().ends_with("-cc.json")) continue;
    // Files with a matching name count even if they turn out unusable below.
    if (candidates++ >= kMaxFiles) break;
    std::error_code fec;
    // The link itself is examined, so symbolic links are not regular files here and are skipped.
    auto status = std::filesystem::symlink_status(path, fec);
    if (fec || !std::filesystem::is_regular_file(status)) continue;
    // Spares reading an oversized file; read_json_text checks again on the bytes it actually gets.
    auto size = std::filesystem::file_size(path, fec);
    if (fec || size > kMaxFileBytes) continue;
    auto doc = read_json_text(path, kMaxFileBytes);
    if (!doc) continue;
    auto fresh = freshness(*doc);
    // The first readable file is kept whatever its time, even 0. A later one must be strictly
    // newer, so on a tie the one met first stays.
    if (!kept || fresh > kept_freshness) {
      kept = std::move(doc);
      kept_freshness = fresh;
    }
  }
  if (!kept) return std::nullopt;
  // The freshest file alone decides; if it has no models list, older files are not tried instead.
  auto models = kept->value(Json::json_pointer("/catalog/config/models"), Json());
  if (!models.is_array()) return std::nullopt;

  struct Entry {
    core::ViviroModelRow row;
    std::vector<std::uint32_t> version;
    std::size_t position;
  };
  std::vector<Entry> entries_read;
  for (std::size_t i = 0; i < models.size(); ++i)
    if (auto row = model_runtime_info(models[i])) {
      // The version is taken before the row is moved into the list, since it is parsed from the
      // row's id.
      auto version = viviro_model_id_parts(row->id).version;
      entries_read.push_back({std::move(*row), std::move(version), i});
    }
  auto level_rank = [](const Entry& e) {
    // Levels rank 0 to 2, so a row without levels gets 3 and lands behind eco.
    return e.row.levels.empty() ? std::size(LEVELS) : index_in(LEVELS, e.row.levels.front());
  };
  // Sorts by first level, then family, then main section, and only then by version, so an older
  // main model precedes a newer one outside that section. Within these, version 5.5 precedes 5,
  // which precedes 4.6.
  std::stable_sort(entries_read.begin(), entries_read.end(), [&](const Entry& a, const Entry& b) {
    if (level_rank(a) != level_rank(b)) return level_rank(a) < level_rank(b);
    auto fa = index_in(kFamilies, a.row.family), fb = index_in(kFamilies, b.row.family);
    if (fa != fb) return fa < fb;
    if (a.row.main != b.row.main) return a.row.main;
    // Newer first; of two where one list is the start of the other, the longer.
    if (a.version != b.version) return std::lexicographical_compare(b.version.begin(), b.version.end(),
                                                                    a.version.begin(), a.version.end());
    return a.position < b.position;
  });
  ViviroCatalog catalog;
  // Runs after the sort, so of several entries with one id the best placed is kept.
  for (auto& e : entries_read)
    if (std::none_of(catalog.begin(), catalog.end(), [&](const auto& m) { return m.id == e.row.id; }))
      catalog.push_back(std::move(e.row));
  return catalog;
}

std::optional<ViviroCatalog> read_viviro_model_catalog() {
  auto dir = viviro_config_dir();
  if (!dir) return std::nullopt;
  return read_viviro_model_catalog_in(*dir);
}

// Entries that are not well-formed ids are ignored, and their levels behave as if nothing was
// picked.
std::map<std::string, std::string> viviro_level_models(const std::filesystem::path& data_dir) {
  return read_level_picks(data_dir, "viviro-models.json", is_viviro_model_id);
}

namespace {
// The pointer leads into the catalog's own storage and holds as long as the catalog lives
// unchanged. Null covers both a missing catalog and an unlisted id, so callers that need the
// difference test the catalog as well.
const core::ViviroModelRow* catalog_model(std::string_view id, const std::optional<ViviroCatalog>& catalog) {
  if (!catalog) return nullptr;
  auto it = std::find_if(catalog->begin(), catalog->end(), [&](const auto& m) { return m.id == id; });
  return it == catalog->end() ? nullptr : &*it;
}
}  // namespace

std::string viviro_level_model(std::string_view level, std::string_view default_model,
                               const std::map<std::string, std::string>& picks,
                               const std::optional<ViviroCatalog>& catalog) {
  auto pick = picks.find(std::string(level));
  // An unlisted pick gives way to the default but stays in the file, so it applies again once the
  // catalog lists it.
  if (pick != picks.end() && (!catalog || catalog_model(pick->second, catalog) != nullptr)) return pick->second;
  return std::string(default_model);
}

std::string viviro_model_name(std::string_view id, const std::optional<ViviroCatalog>& catalog) {
  if (const auto* m = catalog_model(id, catalog)) return m->name;
  return derived_model_name(id);
}

std::string effort_level_of(std::string_view asked, std::string_view id, const std::optional<ViviroCatalog>& catalog) {
  const auto* m = catalog_model(id, catalog);
  auto lists = [&](std::string_view e) { return std::find(m->efforts.begin(), m->efforts.end(), e) != m->efforts.end(); };
  // The null test must stay in front, because the lambda dereferences m. A model that is unknown
  // or lists no efforts keeps the word asked for.
  if (m == nullptr || m->efforts.empty() || lists(asked)) return std::string(asked);
  std::size_t start = index_in(kEfforts, asked);
  if (start >= std::size(kEfforts)) start = 1;  // medium
  // Visits start down to 0 without the unsigned index wrapping. Asked for "high" from a model that
  // lists low and xhigh, it tries high, medium and low and answers "low". It does not step up: if
  // nothing at or below the start is listed, the asked word is returned.
  for (std::size_t i = start + 1; i-- > 0;)
    if (lists(kEfforts[i])) return std::string(kEfforts[i]);
  return std::string(asked);
}

// Replaces a built-in choice with the owner's pick for its level. Without a pick the catalog is
// not read at all.
WorkerChoice apply_viviro_pick(WorkerChoice choice, const std::filesystem::path& data_dir) {
  auto picks = viviro_level_models(data_dir);
  if (!picks.contains(choice.level)) return choice;
  auto catalog = read_viviro_model_catalog();
  std::string model = viviro_level_model(choice.level, choice.model, picks, catalog);
  if (model == choice.model) return choice;
  // The effort is fitted to the new model before that string is moved into the choice; the other
  // way round, the lookup would use a moved-from string.
  choice.effort = effort_level_of(choice.effort, model, catalog);
  choice.model = std::move(model);
  return choice;
}

// The built-in choice with picks applied; without a data folder it is the built-in choice
// unchanged.
std::optional<WorkerChoice> worker_for(std::string_view level, const std::optional<std::filesystem::path>& data_dir) {
  auto choice = worker_for(level);
  if (!choice || !data_dir) return choice;
  return apply_viviro_pick(std::move(*choice), *data_dir);
}

// Sets or clears the pick of one level. The checks come before the save, so a refused request
// leaves the file as it was.
Result<ModelProfile> check_viviro_model(const std::filesystem::path& hq, const std::filesystem::path& data_dir,
                                        const std::filesystem::path& home, std::string_view level_word,
                                        const std::optional<std::string>& model) {
  auto catalog = read_viviro_model_catalog();
  std::string level = TAMLIX_TRY(model_profile(level_word));
  // Dereferenced unchecked because model_profile has just confirmed that the level is one
  // worker_for knows.
  std::string default_model = worker_for(level)->model;
  auto picks = viviro_level_models(data_dir);
  std::string wanted = model ? std::string(core::trim_text(*model)) : std::string();
  // No model, a blank one or the default clears the pick, so the level follows the built-in choice
  // instead of storing a copy of it.
  if (!wanted.empty() && wanted != default_model) {
    if (!is_viviro_model_id(wanted))
      return core::fail(fmt::format("not a Viviro model id: {}", core::quoted_state_text(wanted)));
    // Without a catalog this check is skipped, and a well-formed id is enough.
    if (catalog && catalog_model(wanted, catalog) == nullptr)
      return core::fail(fmt::format("{} is not one your Viviro Code lists", wanted));
    picks[level] = wanted;
  } else {
    picks.erase(level);
  }
  TAMLIX_TRY(save_level_picks(data_dir, "viviro-models.json", picks));
  // Reads the state back after the save, so the answer reflects the files and not the request.
  return model_profile_view(worker_levels(hq, data_dir), data_dir, home);
}

}  // namespace tamlix::brains
