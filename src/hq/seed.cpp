/*
 * Makes an HQ folder, or brings the session settings of an existing one up to date.
 * create_hq_folder decides between the two: a missing root gets the Team folder, the voice file
 * and the settings, an existing folder gets just the settings step, and run_hq_machinery comes
 * last either way. The settings step writes where no file exists or where the file still equals an
 * earlier template; an edited file stays as it is. The texts come from the kit through seed_text.
 */
#include "hq/seed.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "hq/kit.hpp"
#include "hq/kit_table.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;

// Folders stand before what lies inside them, such as "Log" before "Log/Reports" and ".viviro"
// before its settings file, so a walk from the front meets each parent first. Each file's path is
// also its key for seed_text.
const std::array<SeedEntry, 17> HQ_SEED_ENTRIES = {{
    {"Team", true, "her notes"},
    {"Teams", true, "teams"},
    {"projects", true, "projects"},
    {"Log", true, "the record"},
    {"Log/Reports", true, "the record"},
    {"Log/Briefs", true, "the record"},
    {".viviro", true, "her hands"},
    {"VIVIRO.md", false, "her manual"},
    {"README.md", false, "her manual"},
    {"Team/VOICE.md", false, "her voice"},
    {"Team/ROSTER.md", false, "her notes"},
    {".viviro/settings.json", false, "her hands"},
    {"QUEUE.md", false, "the queue, decisions and action items"},
    {"ASKS.md", false, "the queue, decisions and action items"},
    {"TODO.md", false, "the queue, decisions and action items"},
    {"Teams/REGISTRY.md", false, "teams"},
    {"Log/DECISIONS.md", false, "the record"},
}};

namespace {

std::string seed_error_text(const std::error_code& ec) { return core::os_error_text(ec.value()); }

}  // namespace

// "Team/VOICE.md" is looked up as "seed/Team/VOICE.md", but ".viviro/settings.json" as
// "seed/settings.json". The fallback string is static because the function returns a reference,
// which must outlive the call.
const std::string& seed_text(std::string_view path) {
  static const std::string none;
  // The settings file keeps its own name in the kit; every other seed file
  // sits in the kit at its place in HQ.
  std::string key = path == ".viviro/settings.json" ? "seed/settings.json" : fmt::format("seed/{}", path);
  const std::string* text = kit_blob(key);
  return text ? *text : none;
}

const std::string& hq_settings_template() { return seed_text(".viviro/settings.json"); }

// The old forms are not stored but derived from today's template by taking rules away, once, on
// first use. A rule newly added to the template must therefore be taken out here too, or the
// derived forms stop matching files written before it.
const std::vector<nlohmann::json>& hq_settings_earlier_templates() {
  // Earlier versions lacked the broad rules and the deny list; the first two
  // also lacked project.sh, and the very first let the session into the whole
  // home folder.
  static const std::vector<nlohmann::json> earlier = [] {
    nlohmann::json base(core::json::parse_text(hq_settings_template()).value_or(core::json::Json()));
    std::vector<nlohmann::json> out;
    // With no usable template the list stays empty, so no existing file counts as an earlier form
    // and none is upgraded.
    if (!base.is_object() || !base.contains("permissions")) return out;
    // Keeps the remaining rules in their order, which matters because JSON arrays are equal only
    // when their order is too.
    auto without = [](nlohmann::json& rules, std::initializer_list<std::string_view> gone) {
      nlohmann::json kept = nlohmann::json::array();
      for (const auto& r : rules)
        if (!r.is_string() || std::ranges::find(gone, r.get<std::string>()) == gone.end()) kept.push_back(r);
      rules = std::move(kept);
    };
    // perms refers into base, so these removals change base itself. The copies below are taken
    // afterwards and inherit them, each form lacking what the later one lacks.
    auto& perms = base["permissions"];
    perms.erase("deny");
    without(perms["allow"], {"Bash", "WebFetch", "WebSearch"});
    nlohmann::json without_project = base;
    without(without_project["permissions"]["allow"], {"Bash(.viviro/scripts/project.sh *)"});
    nlohmann::json first = without_project;
    first["permissions"]["additionalDirectories"] = nlohmann::json::array({"~"});
    out.push_back(first);
    out.push_back(without_project);
    out.push_back(base);
    return out;
  }();
  return earlier;
}

nlohmann::json strip_additional_directories(const nlohmann::json& value) {
  nlohmann::json copy = value;
  if (copy.is_object() && copy.contains("permissions") && copy["permissions"].is_object())
    copy["permissions"].erase("additionalDirectories");
  return copy;
}

Result<bool> write_if_absent(const fs::path& path, std::string_view text) {
  // The wrapper's sentence is already "could not write {path}: {reason}".
  auto fd = core::sys::open(path, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0666, .what = "write"});
  if (!fd) {
    std::error_code ec;
    // symlink_status looks at the link itself, so even a link that points nowhere counts as
    // present and gives false instead of an error.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return false;
    return fail(fd.error());
  }
  TAMLIX_TRY(core::sys::write_all(*fd, text, path));
  return true;
}

Result<bool> write_hq_settings_json(const fs::path& hq) {
  if (!core::is_real_dir(hq) && !fs::is_directory(hq)) return fail(fmt::format("{} is not a folder", core::path_text(hq)));
  fs::path file = hq / ".viviro" / "settings.json";
  std::error_code ec;
  auto st = fs::symlink_status(file, ec);
  if (st.type() == fs::file_type::not_found) {
    fs::create_directories(hq / ".viviro", ec);
    if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(hq / ".viviro"), seed_error_text(ec)));
    return write_if_absent(file, hq_settings_template());
  }
  // A link or a folder in the file's place is left alone, and so is text that cannot be read or
  // parsed; the answer is then false, not an error.
  if (st.type() != fs::file_type::regular) return false;
  auto text = core::read_file_head(file, 1 << 20);
  if (!text) return false;
  auto read = core::json::parse_text(*text);
  if (!read) return false;
  // nlohmann::json sorts object keys, so a file whose keys merely stand in another order still
  // compares equal to a template.
  const nlohmann::json old(*read);
  nlohmann::json stripped = strip_additional_directories(old);
  // Both sides are compared without additionalDirectories, so folders the owner added do not make
  // an old template look edited.
  bool earlier = std::ranges::any_of(hq_settings_earlier_templates(), [&](const nlohmann::json& t) {
    return strip_additional_directories(t) == stripped;
  });
  if (!earlier) return false;
  // The template's own key order is kept; the owner's folders go in unchanged.
  core::json::Json upgraded = TAMLIX_TRY(core::json::parse_text(hq_settings_template()));
  const auto pointer = "/permissions/additionalDirectories"_json_pointer;
  if (old.contains(pointer)) upgraded["permissions"]["additionalDirectories"] = core::json::Json(old[pointer]);
  TAMLIX_TRY(core::write_file_atomic(file, upgraded.dump(2) + "\n"));
  return true;
}

Result<bool> create_hq_folder(std::string_view hq_root) {
  if (core::trim_text(hq_root).empty()) return fail("the HQ root is empty in Settings");
  fs::path root{std::string(hq_root)};
  std::error_code ec;
  auto st = fs::status(root, ec);
  if (st.type() != fs::file_type::not_found) {
    if (!fs::is_directory(st)) return fail(fmt::format("{} exists but is not a folder", core::path_text(root)));
    TAMLIX_TRY(write_hq_settings_json(root));
    run_hq_machinery(root);
    return false;
  }
  fs::path norm = root.lexically_normal();
  // "/a/HQ/" has no file name, so it becomes "/a/HQ" with the parent "/a". Without this step the
  // parent would be the missing HQ folder itself and the call would refuse.
  if (!norm.has_filename()) norm = norm.parent_path();  // a trailing "/"
  fs::path parent = norm.parent_path();
  if (parent.empty()) return fail(fmt::format("{} has no parent folder", core::path_text(root)));
  // create_directories below would build a whole missing chain, so this check limits it to the
  // root and Team inside a parent that exists.
  if (!fs::is_directory(parent, ec))
    return fail(fmt::format("{} does not exist, so no HQ was created inside it", core::path_text(parent)));
  fs::create_directories(root / "Team", ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(root / "Team"), seed_error_text(ec)));
  TAMLIX_TRY(write_if_absent(root / "Team" / "VOICE.md", seed_text("Team/VOICE.md")));
  TAMLIX_TRY(write_hq_settings_json(root));
  remember_app_made_hq(root);
  run_hq_machinery(root);
  return true;
}

}  // namespace tamlix::hq
