/*
 * Judges a package's manifest against the entries that the package really holds, and stops at the
 * first thing wrong with a sentence saying why. check_manifest_fields is the way in for a whole
 * manifest: it settles the version floor, the shape and the single fields, then hands the web,
 * agent, native and purchases sections to their own checks. Later checks rely on earlier ones, so
 * the order matters. The small JSON readers answer a missing member with null or nothing instead
 * of failing, which lets the checks reach into sections that aren't there.
 */
#include "packages/vapp_manifest.hpp"

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "build_info.hpp"
#include "core/text.hpp"
#include "store/store_media.hpp"
#include "timers/routines.hpp"

namespace tamlix::packages {
namespace {

// check_manifest_fields refuses a manifest with a key outside this list, so a new field has to be
// added here before any package may use it.
constexpr std::string_view kKnownKeys[] = {
    "format",    "id",         "name",      "version",  "build",     "kind",      "category", "summary",
    "description", "whatsNew", "keywords",  "publisher", "distribution", "price",  "ageRating", "languages",
    "copyright", "support",    "minTamlix", "icon",     "screenshots", "videos",  "web",      "agent",
    "docs",      "purchases",  "permissions", "privacy", "native"};

// Each of these must also be in kKnownKeys, or no manifest could pass: it would be refused with
// the key as unknown and without it as missing.
constexpr std::string_view kRequiredKeys[] = {
    "format", "id",     "name",      "version",   "build",     "kind",  "category",    "summary",     "publisher",
    "distribution", "price", "ageRating", "languages", "icon", "screenshots", "description", "permissions", "privacy"};

constexpr std::string_view kPermissionKinds[] = {"notifications", "network",  "microphone", "camera", "clipboard",
                                                 "files",         "windows",  "calendar",   "location", "photos"};

// True for a key with the value null too, where given() is false. "web": null therefore counts as
// no web section, while "org": null on a public app still counts as an org and is refused.
bool present(const core::json::Json& obj, std::string_view key) { return obj.is_object() && obj.contains(std::string(key)); }

// Present and not null.
bool given(const core::json::Json& obj, std::string_view key) { return !json_member(obj, key).is_null(); }

// Missing, not text and empty all read as "". Where the difference counts, callers ask json_str as
// well: a summary may be empty but has to be there. The view points into obj.
std::string_view text_or_empty(const core::json::Json& obj, std::string_view key) { return json_str(obj, key).value_or(""); }

// Here parts counts the dots, so two are needed. 1.20.3 passes; 1.2 has one dot, 1..3 meets a dot
// with run at 0, and "1.2." ends with run at 0.
bool three_digit_parts(std::string_view v) {
  int parts = 0;
  std::size_t run = 0;
  for (char c : v) {
    if (c == '.') {
      if (run == 0) return false;
      ++parts;
      run = 0;
    } else if (core::is_ascii_digit(c)) {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0 && parts == 2;
}

// A whole number of at least 0 written without a fraction or an exponent.
std::optional<std::uint64_t> whole_number(const core::json::Json& v) {
  // The JSON library stores a plain 15 as unsigned and -5 as signed, which the second test turns
  // away. 15.0 and 1e3 are floating point and give nothing.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// With floor 0, strictly separates the two uses: a price may be 0 for a free app, but something
// bought inside it must cost more than 0. Text such as "5" is no number and fails.
bool is_number_at_least(const core::json::Json& v, double floor, bool strictly) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return strictly ? d > floor : d >= floor;
}

// A native name: no "/", and "native/x/<name>" obeys the path rules.
bool valid_native_name(std::string_view name) {
  // The path rules let "/" through as a separator, so it is refused first; otherwise a name could
  // reach into a subfolder.
  return !name.empty() && name.find('/') == std::string_view::npos &&
         !check_package_path(fmt::format("native/x/{}", name));
}

bool valid_minimum_system(const core::json::Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  int parts = 1;
  std::size_t run = 0;
  for (char c : s) {
    if (c == '.') {
      if (run == 0) return false;
      ++parts;
      run = 0;
    } else if (core::is_ascii_digit(c) && run < 5) {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0 && parts <= 3;
}

// Every entry name under `prefix`, in name order over both maps.
template <class F>
std::optional<std::string> first_entry_under(const Files& files, const Streamed& streamed, std::string_view prefix,
                                             F&& wrong) {
  std::optional<std::string> found;
  auto look = [&](const std::string& name) {
    if (!found && name.starts_with(prefix) && wrong(name)) found = name;
  };
  // The set merges both maps into one order, so the name reported is the same whether an entry was
  // kept in memory or streamed.
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  for (const auto& [name, entry] : streamed) names.insert(name);
  for (const std::string& name : names) look(name);
  return found;
}

// Needs exactly one bundle right under native/macos/, with its Info.plist and its executable in
// the package and nothing beside it. The two names are checked first, because the entry names
// looked up after them are built from them.
Result<void> check_native_macos(const core::json::Json& mac, const Files& files, const Streamed& streamed) {
  if (!mac.is_object()) return fail("native.macos must be an object");
  for (const auto& [key, value] : mac.items())
    if (!core::one_of(key, {"app", "executable", "minimumSystem"}))
      return fail(fmt::format("native.macos.{} isn't known", key));
  const std::string_view app = text_or_empty(mac, "app");
  // native/macos/ is 13 characters. The prefix is tested before the cut because substr throws when
  // it starts past the end; a wrong prefix leaves bundle empty, which the next test refuses.
  const std::string_view bundle = app.starts_with("native/macos/") ? app.substr(13) : std::string_view();
  // The size test refuses a bare .app with no name before it.
  if (!app.starts_with("native/macos/") || !valid_native_name(bundle) || bundle.size() <= 4 || !bundle.ends_with(".app"))
    return fail("native.macos.app must be native/macos/<Name>.app");
  const std::string_view exe = text_or_empty(mac, "executable");
  if (!valid_native_name(exe)) return fail("native.macos.executable must be the binary's file name in Contents/MacOS");
  for (const std::string& need : {fmt::format("{}/Contents/Info.plist", app), fmt::format("{}/Contents/MacOS/{}", app, exe)})
    if (!package_has_entry(files, streamed, need)) return fail(fmt::format("native.macos: {} is not in the package", need));
  // The closing slash keeps apart names with a common start: with Game.app as the bundle,
  // native/macos/Game.app2/x is outside.
  const std::string inside = fmt::format("{}/", app);
  if (auto outside = first_entry_under(files, streamed, "native/macos/",
                                       [&](const std::string& name) { return !name.starts_with(inside); }))
    return fail(fmt::format("native.macos: {} is outside {} (one bundle per platform)", *outside, app));
  if (present(mac, "minimumSystem") && !valid_minimum_system(json_member(mac, "minimumSystem")))
    return fail("native.macos.minimumSystem must look like 13.0");
  return {};
}

// Unlike the Mac check this allows other files beside the program under native/windows/. The
// ending is compared in lower case, so Game.EXE passes, but the entry is looked up with the
// spelling the manifest gives.
Result<void> check_native_windows(const core::json::Json& win, const Files& files, const Streamed& streamed) {
  if (!win.is_object()) return fail("native.windows must be an object");
  for (const auto& [key, value] : win.items())
    if (!core::one_of(key, {"exe", "minimumSystem"})) return fail(fmt::format("native.windows.{} isn't known", key));
  const std::string_view exe = text_or_empty(win, "exe");
  if (!exe.starts_with("native/windows/") || !core::ascii_lower(exe).ends_with(".exe"))
    return fail("native.windows.exe must be an .exe under native/windows/");
  if (!package_has_entry(files, streamed, exe)) return fail(fmt::format("native.windows: {} is not in the package", exe));
  if (present(win, "minimumSystem") && !valid_minimum_system(json_member(win, "minimumSystem")))
    return fail("native.windows.minimumSystem must look like 10.0");
  return {};
}

// Runs after the permissions list has been checked, since the network part loops over it. The
// entry page, the routine paths and the background page all have to be entries under app/.
Result<void> check_web(const core::json::Json& manifest, const core::json::Json& web, const Files& files, const Streamed& streamed) {
  const std::string_view entry = text_or_empty(web, "entry");
  if (!json_str(web, "entry") || !entry.ends_with(".html")) return fail("web.entry must be an .html file");
  TAMLIX_TRY(check_package_file(files, streamed, entry, "app", "web.entry"));

  if (present(web, "routines")) {
    const core::json::Json& routines = json_member(web, "routines");
    if (!routines.is_array()) return fail("web.routines must be a list");
    if (routines.size() > 4) return fail("web.routines: at most 4");
    for (const core::json::Json& item : routines) {
      timers::ManifestRoutine r{std::string(text_or_empty(item, "id")), std::string(text_or_empty(item, "title")),
                                std::string(text_or_empty(item, "does")), json_string(item, "path"),
                                json_string(item, "card")};
      if (core::trim_text(r.title).empty()) return fail(fmt::format("web.routines {}: needs a title", r.id));
      TAMLIX_TRY(timers::check_web_routines(r));
      if (r.path) TAMLIX_TRY(check_package_file(files, streamed, *r.path, "app", "web.routines"));
    }
  }

  if (auto background = TAMLIX_TRY(background_config(manifest)))
    TAMLIX_TRY(check_package_file(files, streamed, background->path, "app", "web.background"));

  const core::json::Json& network = json_member(web, "network");
  if (network.is_array()) {
    // An empty origin list needs no permission; even a single origin needs an entry of kind
    // network in permissions.
    bool allowed = false;
    for (const core::json::Json& p : json_member(manifest, "permissions"))
      allowed = allowed || (p.is_object() && text_or_empty(p, "kind") == "network");
    if (!network.empty() && !allowed) return fail("web.network lists origins, so permissions needs network");
    for (const core::json::Json& origin : network) {
      if (!origin.is_string()) return fail("web.network: each origin is a string");
      const std::string& text = origin.get_ref<const std::string&>();
      if (auto reason = check_network_origins(text)) return fail(fmt::format("web.network: {} {}", text, *reason));
    }
  }
  return {};
}

Result<void> check_agent(const core::json::Json& manifest, const core::json::Json& agent, const Files& files, const Streamed& streamed) {
  if (text_or_empty(agent, "folder") != "agent" || !json_str(agent, "folder")) return fail("agent.folder must be \"agent\"");
  // The card is parsed from memory, so it is looked for only among the kept entries. The
  // instructions file only has to exist and is looked for in both maps.
  auto card_bytes = files.find("agent/card.json");
  if (card_bytes == files.end()) return fail("agent: agent/card.json is missing");
  auto card = core::json::parse_text(card_bytes->second);
  if (!card) return fail(fmt::format("agent/card.json is not JSON: {}", card.error()));
  auto name = json_str(*card, "name");
  auto id = json_str(manifest, "id");
  if (!name || !id || *name != *id) return fail("agent/card.json: name must equal the app id");
  const std::string instructions = fmt::format("agent/{}", json_str(*card, "prompt").value_or("PROMPT.md"));
  if (!package_has_entry(files, streamed, instructions))
    return fail(fmt::format("agent: its instructions file {} is missing", instructions));
  return {};
}

Result<void> check_purchases(const core::json::Json& manifest, const core::json::Json& purchases) {
  if (!purchases.empty() && !given(manifest, "web")) return fail("purchases need web (they are bought from inside the app)");
  std::set<std::string> ids;
  for (const core::json::Json& item : purchases) {
    const std::string id(text_or_empty(item, "id"));
    if (id.empty() || !ids.insert(id).second) return fail(fmt::format("purchases: {} is missing or appears twice", id));
    if (!core::one_of(text_or_empty(item, "type"), {"non-consumable", "consumable", "subscription"}))
      return fail(fmt::format("purchases: {} has no known type", id));
    // A missing price reads as null and its amount as null again, so the test fails with the
    // sentence below instead of throwing.
    if (!is_number_at_least(json_member(json_member(item, "price"), "amount"), 0, true))
      return fail(fmt::format("purchases: {} must cost something", id));
  }
  return {};
}

}  // namespace

// The old 12+ and 17+ are raised to 13+ and 18+, never lowered. Text outside the known ratings
// gives nothing, which check_manifest_fields takes as a refusal.
std::optional<std::string> age_rating(std::string_view text) {
  if (text == "12+") return "13+";
  if (text == "17+") return "18+";
  if (core::one_of(text, {"4+", "9+", "13+", "16+", "18+"})) return std::string(text);
  return std::nullopt;
}

// Splits off the scheme, then the port, then a leading "*.", and checks what is left as a host
// name. The order matters: localhost is compared without its port, and the label loop doesn't see
// the leading star. A path has no case of its own: after play.example.com it ends up in the last
// label as com/x, and after a port it makes the port text 443/x, and both are refused. Nothing
// returned means the origin passes.
std::optional<std::string_view> check_network_origins(std::string_view origin) {
  const std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return "is not an origin (scheme://host)";
  const std::string_view scheme = origin.substr(0, sep);
  std::string_view host = origin.substr(sep + 3);
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    unsigned value = 0;
    const auto r = std::from_chars(port.data(), port.data() + port.size(), value);
    const bool digits = !port.empty() && std::all_of(port.begin(), port.end(), core::is_ascii_digit);
    if (!digits || r.ec != std::errc() || r.ptr != port.data() + port.size() || value < 1 || value > 65535)
      return "has a port that isn't 1 to 65535";
    host = host.substr(0, colon);
  }
  const bool local = host == "localhost" || host == "127.0.0.1";
  if (scheme == "http" || scheme == "ws") {
    if (!local) return "is plain http/ws, allowed only to localhost or 127.0.0.1; use https:// or wss://";
  } else if (scheme != "https" && scheme != "wss") {
    return "must start https:// or wss:// (http:// and ws:// only to localhost)";
  }
  const bool wildcard = host.starts_with("*.");
  if (wildcard) host.remove_prefix(2);
  bool ok = !host.empty() && host.size() <= 253;
  std::size_t labels = 0;
  for (std::string_view rest = host; ok;) {
    // Without a dot substr(0, npos) takes the whole rest as the last label. a..b and a closing dot
    // both give an empty label, which is refused.
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    ok = !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(), [](char c) { return (c >= 'a' && c <= 'z') || core::is_ascii_digit(c) || c == '-'; });
    ++labels;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (!ok) return "has a host that isn't a lowercase name like play.example.com (no path, no spaces)";
  // With the star cut off, *.example.com leaves two labels and passes, while *.com leaves one and
  // is refused.
  if (wildcard && labels == 1) return "puts * over a whole top-level domain";
  return std::nullopt;
}

// One to three numbers, with missing parts left at 0: 1.2 gives {1, 2, 0}. std::array compares
// part by part as numbers, so 1.10 ranks above 1.9. Empty parts, other characters and numbers
// beyond 64 bits give nothing.
std::optional<std::array<std::uint64_t, 3>> parse_min_version(std::string_view text) {
  text = core::trim_text(text);
  std::array<std::uint64_t, 3> out{0, 0, 0};
  std::size_t part = 0;
  for (;;) {
    if (part == 3) return std::nullopt;
    const std::size_t dot = text.find('.');
    const std::string_view run = text.substr(0, dot);
    if (run.empty() || !std::all_of(run.begin(), run.end(), core::is_ascii_digit)) return std::nullopt;
    const auto r = std::from_chars(run.data(), run.data() + run.size(), out[part]);
    if (r.ec != std::errc()) return std::nullopt;
    ++part;
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

Result<void> check_package_file(const Files& files, const Streamed& streamed, std::string_view path,
                                std::string_view folder, std::string_view label) {
  // starts_with comes first so that the substr can't start past the end. The character after the
  // folder has to be a slash: application/x begins with app but is refused, and so is app by
  // itself.
  if (!path.starts_with(folder) || path.substr(folder.size(), 1) != "/")
    return fail(fmt::format("{}: {} must be under {}/", label, path, folder));
  if (!package_has_entry(files, streamed, path)) return fail(fmt::format("{}: {} is not in the package", label, path));
  return {};
}

// The shared static null lets callers chain lookups through members that are missing or aren't
// objects. The reference otherwise points into obj, so obj has to outlive it.
const core::json::Json& json_member(const core::json::Json& obj, std::string_view key) {
  static const core::json::Json null;
  if (!obj.is_object()) return null;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? null : *it;
}

std::optional<std::string_view> json_str(const core::json::Json& obj, std::string_view key) {
  const core::json::Json& v = json_member(obj, key);
  if (!v.is_string()) return std::nullopt;
  return std::string_view(v.get_ref<const std::string&>());
}

std::optional<std::string> json_string(const core::json::Json& obj, std::string_view key) {
  auto v = json_str(obj, key);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

bool has_app_files(const Files& files, const Streamed& streamed) { return has_entry_under(files, streamed, "app/"); }
bool has_agent_files(const Files& files, const Streamed& streamed) { return has_entry_under(files, streamed, "agent/"); }

// Three outcomes: an unset optional when there is no background, an error when it is malformed,
// else the page. Callers must tell the first two apart.
Result<std::optional<BackgroundPage>> background_config(const core::json::Json& manifest) {
  const core::json::Json& web = json_member(manifest, "web");
  if (!web.is_object() || !given(web, "background")) return std::optional<BackgroundPage>();
  const core::json::Json& background = json_member(web, "background");
  const std::string_view path = text_or_empty(background, "path");
  if (core::char_count(path) <= 4 || !path.starts_with("app/") || !path.ends_with(".html") ||
      path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
      path.find(':') != std::string_view::npos || path.find("//") != std::string_view::npos)
    return fail("web.background.path must be an .html file under app/");
  // 15 minutes stands unless every is given. 5 and 1440 are both allowed, and 30.0 is refused as
  // not whole because whole_number takes no floating point.
  BackgroundPage page{std::string(path), 15};
  const core::json::Json& every = json_member(background, "every");
  if (!every.is_null()) {
    const auto minutes = whole_number(every);
    if (!minutes) return fail("web.background.every is whole minutes");
    page.every = *minutes;
    if (page.every < 5 || page.every > 1440) return fail("web.background.every is 5 to 1440 minutes");
  }
  return std::optional<BackgroundPage>(std::move(page));
}

bool manifest_has_native(const core::json::Json& manifest) { return given(manifest, "native"); }

std::string native_web_build_sentence(std::string_view kind, bool has_native) {
  const std::string what = has_native
                               ? fmt::format("a {} with only native code (a Mac or Windows program) can't be a .vapp", kind)
                               : fmt::format("a {} needs a web app", kind);
  return fmt::format(
      "Kinds: {}. A .vapp has to run everywhere Tamlix does (Mac, Windows and phones), so it needs a web build in "
      "app/ with web.entry in the manifest, such as a Unity game's WebGL build. Native code may ride along beside a "
      "web app, never instead of it. Unreal 5 has no web export, so an Unreal 5 game can't be a .vapp.",
      what);
}

Result<void> check_native_manifest(const core::json::Json& manifest, const Files& files, const Streamed& streamed) {
  if (!manifest_has_native(manifest)) {
    if (has_entry_under(files, streamed, "native/")) return fail("native/ has files but the manifest has no native");
    return {};
  }
  const core::json::Json& native = json_member(manifest, "native");
  if (!native.is_object()) return fail("native must be an object: { \"macos\": {…}, \"windows\": {…} }");
  if (native.empty()) return fail("native names at least one of macos, windows");
  for (const auto& [key, value] : native.items())
    if (key != "macos" && key != "windows")
      return fail(fmt::format("native.{} isn't known: the platforms are macos and windows", key));
  const core::json::Json& purchases = json_member(manifest, "purchases");
  if (is_number_at_least(json_member(json_member(manifest, "price"), "amount"), 0, true) ||
      (purchases.is_array() && !purchases.empty()))
    return fail("native: an app with native code is free and sells nothing inside, because its code runs from disk");
  if (present(native, "macos")) TAMLIX_TRY(check_native_macos(json_member(native, "macos"), files, streamed));
  if (present(native, "windows")) TAMLIX_TRY(check_native_windows(json_member(native, "windows"), files, streamed));
  // By now each key is macos or windows. With macos alone named, native/windows/Game.exe matches
  // no prefix and is the stray.
  if (auto stray = first_entry_under(files, streamed, "native/", [&](const std::string& name) {
        for (const auto& [key, value] : native.items())
          if (name.starts_with(fmt::format("native/{}/", key))) return false;
        return true;
      }))
    return fail(fmt::format("{} is under native/ but not in a platform the manifest names", *stray));
  return {};
}

Result<void> check_manifest_fields(const core::json::Json& m, const Files& files, const Streamed& streamed) {
  if (!m.is_object()) return fail("manifest.json: not an object");

  // The version floor comes before the format and unknown-field checks, so a manifest written for
  // a later Tamlix asks for an update instead of failing on a field this one doesn't know.
  if (auto floor_text = json_str(m, "minTamlix")) {
    std::string_view own = core::kVersion;
    // Cuts a suffix such as -beta or +5, which parse_min_version would refuse; without one
    // find_first_of gives npos and the whole text stays.
    own = own.substr(0, own.find_first_of("-+"));
    auto floor = parse_min_version(*floor_text), ours = parse_min_version(own);
    if (floor && ours && *ours < *floor) {
      // name and id haven't been checked yet, so a blank name gives way to the id and a missing id
      // to "This app".
      auto name = json_str(m, "name");
      const std::string who = name && !core::trim_text(*name).empty() ? std::string(*name)
                              : json_str(m, "id")                     ? std::string(*json_str(m, "id"))
                                                                      : std::string("This app");
      return fail(fmt::format("{} needs Tamlix {} or later, and this is Tamlix {}. Update Tamlix first ({}), then get "
                              "it again.",
                              who, *floor_text, own, "Tamlix menu → Check for Updates…"));
    }
  }
  if (text_or_empty(m, "format") != "tamlix.app/1" || !json_str(m, "format"))
    return fail("manifest.json: format must be \"tamlix.app/1\"; this reader knows only v1");
  for (const auto& [key, value] : m.items())
    if (!core::among(kKnownKeys, key)) return fail(fmt::format("manifest.json: unknown field {} (this reader knows only v1)", key));
  for (std::string_view key : kRequiredKeys)
    if (!present(m, key)) return fail(fmt::format("manifest.json: {} is required", key));

  const std::string_view id = text_or_empty(m, "id");
  if (!core::is_valid_app_id(id)) return fail("manifest.json: id must be [a-z0-9-], 1-64, no dash at either end");
  if (id == "tamlix-shop") return fail(fmt::format("manifest.json: the id {} is Tamlix's own", id));
  const std::string_view name = text_or_empty(m, "name");
  // Spaces alone don't make a name, yet they count towards the 30 characters.
  if (core::trim_text(name).empty() || core::char_count(name) > 30) return fail("manifest.json: name must be 1-30 characters");
  if (!three_digit_parts(text_or_empty(m, "version")) || !json_str(m, "version"))
    return fail("manifest.json: version must be MAJOR.MINOR.PATCH");
  const auto build = whole_number(json_member(m, "build"));
  if (!build || *build < 1)
    return fail("manifest.json: build must be an integer of at least 1");
  const std::string_view kind = text_or_empty(m, "kind");
  if (!core::one_of(kind, {"game", "tool", "agent"})) return fail("manifest.json: kind must be game, tool or agent");
  if (!json_str(m, "summary") || core::char_count(text_or_empty(m, "summary")) > 80)
    return fail("manifest.json: summary must be text of at most 80 characters");
  const core::json::Json& description = json_member(m, "description");
  if (!description.is_array() || !std::all_of(description.begin(), description.end(), [](const core::json::Json& p) { return p.is_string(); }))
    return fail("manifest.json: description must be a list of paragraphs");
  const core::json::Json& publisher = json_member(m, "publisher");
  if (!json_str(publisher, "id") || !json_str(publisher, "name")) return fail("manifest.json: publisher needs id and name");

  const core::json::Json& distribution = json_member(m, "distribution");
  const auto visibility = json_str(distribution, "visibility");
  // A public app may not carry org at all, not even as null; an organization app needs an org
  // object whose id passes the app id rules.
  const bool public_ok = visibility == "public" && !present(distribution, "org");
  const bool org_ok = visibility == "organization" && json_member(distribution, "org").is_object() &&
                      core::is_valid_app_id(text_or_empty(json_member(distribution, "org"), "id")) &&
                      json_str(json_member(distribution, "org"), "id");
  if (!public_ok && !org_ok) return fail("manifest.json: distribution is public, or organization with an org");

  const core::json::Json& price = json_member(m, "price");
  if (!is_number_at_least(json_member(price, "amount"), 0, false) || !json_str(price, "currency"))
    return fail("manifest.json: price needs amount and currency");
  if (!age_rating(text_or_empty(m, "ageRating")) || !json_str(m, "ageRating"))
    return fail("manifest.json: ageRating must be 4+, 9+, 13+, 16+ or 18+ (or the old 12+ or 17+)");
  const core::json::Json& languages = json_member(m, "languages");
  if (!languages.is_array() || languages.empty() ||
      !std::all_of(languages.begin(), languages.end(), [](const core::json::Json& l) { return l.is_string(); }))
    return fail("manifest.json: languages must name at least one");

  TAMLIX_TRY(check_package_file(files, streamed, text_or_empty(m, "icon"), "store", "icon"));
  const core::json::Json& screenshots = json_member(m, "screenshots");
  if (!screenshots.is_array()) return fail("manifest.json: screenshots must be a list");
  for (std::size_t i = 0; i < screenshots.size(); ++i) {
    const std::string image = TAMLIX_TRY(store::check_screenshot_paths(screenshots[i], i));
    TAMLIX_TRY(check_package_file(files, streamed, image, "store", fmt::format("screenshots[{}]", i)));
  }
  if (given(m, "videos")) {
    const core::json::Json& videos = json_member(m, "videos");
    if (!videos.is_array()) return fail("manifest.json: videos must be a list");
    for (const core::json::Json& video : videos) {
      TAMLIX_TRY(check_package_file(files, streamed, text_or_empty(video, "video"), "store", "videos"));
      if (auto poster = json_str(video, "poster"))
        TAMLIX_TRY(check_package_file(files, streamed, *poster, "store", "videos: poster"));
    }
  }

  const bool web = given(m, "web"), agent = given(m, "agent"), native = manifest_has_native(m);
  // A game or tool needs web whatever else it has. An agent may do without web, but not when it
  // brings native code: agent alone passes this step, and so does agent with web and native, but
  // agent with native and no web doesn't. Testing that before the missing agent section gives the
  // reply about web builds first.
  if ((kind == "game" || kind == "tool") && !web) return fail(native_web_build_sentence(kind, native));
  if (kind == "agent" && !web && native) return fail(native_web_build_sentence(kind, true));
  if (kind == "agent" && !agent) return fail("Kinds: an agent needs agent");

  const core::json::Json& permissions = json_member(m, "permissions");
  if (!permissions.is_array()) return fail("manifest.json: permissions must be a list");
  std::set<std::string> kinds;
  for (const core::json::Json& p : permissions) {
    const auto k = json_str(p, "kind");
    if (!k || !core::among(kPermissionKinds, *k) || !kinds.insert(std::string(*k)).second)
      return fail("manifest.json: permissions are known kinds, each once");
  }

  // Each section and its folder must come together: files under app/ or agent/ without their
  // section would be in the package with nothing in the manifest to account for them.
  if (web) TAMLIX_TRY(check_web(m, json_member(m, "web"), files, streamed));
  else if (has_app_files(files, streamed)) return fail("app/ has files but the manifest has no web");
  if (agent) TAMLIX_TRY(check_agent(m, json_member(m, "agent"), files, streamed));
  else if (has_agent_files(files, streamed)) return fail("agent/ has files but the manifest has no agent");
  TAMLIX_TRY(check_native_manifest(m, files, streamed));

  if (const core::json::Json& docs = json_member(m, "docs"); docs.is_array()) {
    for (const core::json::Json& doc : docs) {
      const std::string_view path = text_or_empty(doc, "path");
      if (!path.ends_with(".html") && !path.ends_with(".md")) return fail(fmt::format("docs: {} must be .html or .md", path));
      TAMLIX_TRY(check_package_file(files, streamed, path, "docs", "docs"));
    }
  }
  // Runs after the native check, which refuses purchases beside native code, so a list with
  // something in it here belongs to an app without native code.
  if (const core::json::Json& purchases = json_member(m, "purchases"); purchases.is_array()) TAMLIX_TRY(check_purchases(m, purchases));
  return {};
}

}  // namespace tamlix::packages
