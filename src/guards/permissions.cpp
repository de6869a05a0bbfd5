/*
 * Reads, repairs, looks up and changes the owner's standing permissions. A reading sorts the file
 * into missing, good, unreadable or invalid, and the middle ground between "no file yet" and "file
 * lost" is carried by the damaged text in Permissions. Changes run through change_permissions,
 * which takes the process lock and then the file lock, moves an invalid file aside, reads, applies
 * the caller's change and writes the whole record. After damage, program changes are refused until
 * an owner's change writes a new file, started from what the kept copy still tells.
 */
#include "guards/permissions.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::guards {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kept_marker = ".bad-";

fs::path file_of(const fs::path& data_folder) { return data_folder / std::string(permissions_file_name); }

Permissions damaged_reading(std::string why) {
  Permissions p;
  p.damaged = std::move(why);
  return p;
}

// Whether any object of the text names a key twice (the text is valid JSON).
bool names_a_key_twice(std::string_view text) {
  // One set of keys per open object, innermost last, so a key counts as repeated only within its
  // own object. Two sites that both have "read" are fine; {"read":true,"read":false} is not.
  std::vector<std::set<std::string>> keys_at;
  bool twice = false;
  using Event = nlohmann::ordered_json::parse_event_t;
  auto watch = [&](int, Event event, nlohmann::ordered_json& parsed) {
    if (event == Event::object_start) keys_at.emplace_back();
    else if (event == Event::object_end && !keys_at.empty()) keys_at.pop_back();
    else if (event == Event::key && !keys_at.empty() && parsed.is_string())
      twice = twice || !keys_at.back().insert(parsed.get<std::string>()).second;
    return true;
  };
  // nlohmann's own parser: the strict reader stops at the first repeated key, and this reads past it.
  const auto parsed = nlohmann::ordered_json::parse(text, watch, false);
  return twice && !parsed.is_discarded();
}

// perms means something only in state good, and why is filled only for unreadable and invalid.
struct FileReading {
  enum class State { missing, good, unreadable, invalid } state = State::missing;
  Permissions perms;
  std::string why;
};

FileReading read_file(const fs::path& data_folder) {
  FileReading r;
  const fs::path file = file_of(data_folder);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone goes on to the read
  // and its error instead of passing for a missing file, which could mean the defaults.
  if (!fs::exists(fs::symlink_status(file, ec))) return r;
  auto text = core::read_text_or_error(file);
  if (!text) {
    r.state = FileReading::State::unreadable;
    r.why = text.error();
    return r;
  }
  // A key named twice anywhere makes the file invalid: one of the owner's
  // switches would silently win over the other.
  auto perms = core::json::read_text<Permissions>(*text);
  if (perms && names_a_key_twice(*text)) perms = fail(std::string("a key is named twice"));
  if (!perms) {
    r.state = FileReading::State::invalid;
    r.why = text->empty() ? std::string("it is empty") : perms.error();
    return r;
  }
  r.state = FileReading::State::good;
  r.perms = std::move(*perms);
  return r;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// The text's presence is the whole signal; guard and the two maps hold plain defaults in such a
// reading and say nothing about what the owner chose.
bool asks_for_everything(const Permissions& perms) { return perms.damaged.has_value(); }

std::optional<fs::path> kept_damaged_permissions(const fs::path& data_folder) {
  if (data_folder.empty()) return std::nullopt;
  const std::string prefix = std::string(permissions_file_name) + std::string(kept_marker);
  std::optional<fs::path> newest;
  std::error_code ec;
  // The error_code forms keep a folder that is absent or cannot be listed from throwing; the loop
  // then ends with whatever was found so far.
  for (fs::directory_iterator it(data_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The stamps sort as text in time order.
    if (name.starts_with(prefix) && (!newest || name > newest->filename().string())) newest = it->path();
  }
  return newest;
}

Permissions read_permissions_json(const fs::path& data_folder) {
  // An empty folder would make a relative path, read from whatever the working
  // folder is: the permissions never come from there.
  if (data_folder.empty()) return {};
  FileReading r = read_file(data_folder);
  switch (r.state) {
    case FileReading::State::good:
      return std::move(r.perms);
    case FileReading::State::unreadable:
      return damaged_reading(fmt::format("permissions.json could not be read ({})", r.why));
    case FileReading::State::invalid:
      return damaged_reading(fmt::format("permissions.json is damaged ({})", r.why));
    case FileReading::State::missing:
      break;
  }
  // A damaged file kept aside with nothing written since: the owner has not
  // acted yet, so what he had switched off is still unknown.
  if (auto kept = kept_damaged_permissions(data_folder))
    return damaged_reading(fmt::format("permissions.json was damaged and is kept as {}; nothing was written since",
                                       kept->filename().string()));
  return {};
}

// damaged is not among the recorded fields, so a successful write ends the damaged state: the next
// reading finds a good file and no longer looks for kept copies. No lock is taken here;
// change_permissions already holds both.
Result<void> write_permissions_json(const fs::path& data_folder, const Permissions& perms) {
  if (data_folder.empty()) return fail("the app's folder is not known");
  return core::write_file_atomic(file_of(data_folder), core::json::write_pretty(perms));
}

std::optional<fs::path> keep_damaged_permissions(const fs::path& data_folder) {
  if (data_folder.empty()) return std::nullopt;
  FileReading r = read_file(data_folder);
  // Only a file that was read and found invalid is moved. An unreadable one may still hold good
  // switches, so it stays where it is.
  if (r.state != FileReading::State::invalid) return std::nullopt;
  std::string stamp = core::utc_stamp(core::unix_now_secs());
  // With the dashes gone from the stamp, a dash after it can only start the counter added below.
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  fs::path aside = data_folder / fmt::format("{}{}{}", permissions_file_name, kept_marker, stamp);
  // Two in one second must not take each other's place.
  std::error_code ec;
  // A rename can replace an existing file, so a free name is found first. The first copy of a
  // second has no counter, the next ends in -2, then -3.
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n)
    aside = data_folder / fmt::format("{}{}{}-{}", permissions_file_name, kept_marker, stamp, n);
  if (auto moved = core::sys::rename(file_of(data_folder), aside); !moved) {
    core::debug_linef("permissions: permissions.json is damaged ({}) and could not be kept aside: {}", r.why,
                      moved.error());
    return std::nullopt;
  }
  core::debug_linef("permissions: permissions.json is damaged ({}); kept it as {}; every send asks until the owner "
                    "changes a permission",
                    r.why, aside.filename().string());
  return aside;
}

Permissions salvage_permissions(std::string_view damaged_text) {
  Permissions out;
  // Entries named twice keep only one of their values in the parse: their
  // switches are taken as off, whichever came last.
  std::map<std::string, std::set<std::string>> repeated;
  std::vector<std::set<std::string>> keys_at;
  std::string map_key, entry_key;
  using Event = nlohmann::ordered_json::parse_event_t;
  // The parser reports top-level keys at depth 1, site or account names at depth 2 and their
  // switches at depth 3. In {"sites":{"a.com":{"read":true,"read":false}}} the second "read"
  // therefore puts a.com under repeated["sites"], and the entry ends with both switches off.
  auto watch = [&](int depth, Event event, nlohmann::ordered_json& parsed) {
    if (event == Event::object_start) keys_at.emplace_back();
    else if (event == Event::object_end && !keys_at.empty()) keys_at.pop_back();
    else if (event == Event::key && !keys_at.empty() && parsed.is_string()) {
      const std::string k = parsed.get<std::string>();
      const bool again = !keys_at.back().insert(k).second;
      if (depth == 1) map_key = k;
      if (depth == 2) entry_key = k;
      // The empty name only makes the top-level key present in repeated, which is what the guard
      // test below looks for: a guard named twice stays on.
      if (again && depth == 1) repeated[k].insert("");
      if (again && depth >= 2) repeated[map_key].insert(entry_key);
    }
    return true;
  };
  // Read past repeated keys on purpose (the strict reader would stop at the first).
  auto doc = nlohmann::ordered_json::parse(damaged_text, watch, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  if (auto g = doc.find("guard"); g != doc.end() && g->is_boolean() && !repeated.contains("guard"))
    out.guard = g->get<bool>();
  auto take = [&](const char* key, ScopeMap& into) {
    auto map = doc.find(key);
    if (map == doc.end() || !map->is_object()) return;
    for (const auto& [name, entry] : map->items()) {
      Scope s;
      const auto* read = entry.is_object() && entry.contains("read") ? &entry["read"] : nullptr;
      const auto* send = entry.is_object() && entry.contains("send") ? &entry["send"] : nullptr;
      const bool twice = repeated.contains(key) && repeated.at(key).contains(name);
      if (twice || (read && !read->is_boolean()) || (send && !send->is_boolean()) || !entry.is_object()) {
        // Unreadable switches: take the access away rather than give it back.
        s.read = false;
        s.send = false;
      } else {
        // A switch that is absent counts as on, as in Scope's own defaults, so {} gives both. Send
        // is then tied to read: {"read":false,"send":true} comes out with both off.
        s.read = read ? read->get<bool>() : true;
        s.send = (send ? send->get<bool>() : true) && s.read;
      }
      // The time of last use is kept even when the switches were unreadable; a negative or
      // non-numeric value leaves it at 0.
      if (entry.is_object())
        if (auto seen = entry.find("seen"); seen != entry.end() && seen->is_number_unsigned())
          s.seen = seen->get<std::uint64_t>();
      into[name] = s;
    }
  };
  take("sites", out.sites);
  take("accounts", out.accounts);
  return out;
}

std::string site_key(std::string_view host) {
  std::size_t b = 0, e = host.size();
  while (b < e && is_ascii_space(host[b])) ++b;
  while (e > b && is_ascii_space(host[e - 1])) --e;
  std::string key(host.substr(b, e - b));
  while (!key.empty() && key.back() == '.') key.pop_back();
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (auto colon = key.find(':'); colon != std::string::npos) key.resize(colon);
  if (key.starts_with("www.")) key.erase(0, 4);
  return key;
}

// The nearest entry wins. For "a.mail.example.com" the keys tried are that name,
// "mail.example.com" and "example.com"; "com" is never tried. A name without a dot, such as
// "localhost", gets one exact lookup.
Scope site_permission(const ScopeMap& sites, std::string_view host) {
  std::string key = site_key(host);
  while (true) {
    if (auto it = sites.find(key); it != sites.end()) return it->second;
    auto dot = key.find('.');
    if (dot == std::string::npos) break;
    key.erase(0, dot + 1);
    // Never up to a bare top-level name.
    if (key.find('.') == std::string::npos) break;
  }
  return {};
}

// The mutex is not recursive, so a change function passed to change_permissions must not call
// change_permissions, set_permission or note_site_seen.
std::mutex& permissions_lock() {
  static std::mutex m;
  return m;
}

Result<void> change_permissions(const fs::path& data_folder, ChangeBy by,
                                const std::function<Result<void>(Permissions&)>& change) {
  if (data_folder.empty()) return fail("the app's folder is not known");
  std::lock_guard lock(permissions_lock());
  // The first write may come before anything else made the data folder.
  std::error_code ec;
  if (!fs::is_directory(data_folder, ec)) TAMLIX_TRY(core::make_private_dir(data_folder));
  auto file_lock = TAMLIX_TRY(core::with_file_lock(file_of(data_folder)));
  // This must come before the reading. Its result can be ignored, because the reading reports
  // damage whether the file was moved aside or is still in place.
  keep_damaged_permissions(data_folder);
  Permissions perms = read_permissions_json(data_folder);
  if (asks_for_everything(perms)) {
    if (by != ChangeBy::owner)
      return fail(fmt::format("{}; only the owner's own change replaces it", *perms.damaged));
    // The damaged text alone does not tell the cases apart, so the file is looked at again: an
    // unreadable one is still there, and writing now would replace contents nobody has seen.
    FileReading r = read_file(data_folder);
    if (r.state == FileReading::State::unreadable)
      return fail(fmt::format("{}; nothing was changed", *perms.damaged));
    // His first change starts from what the kept copy still tells.
    perms = {};
    if (auto kept = kept_damaged_permissions(data_folder))
      if (auto text = core::read_text_or_error(*kept)) perms = salvage_permissions(*text);
    core::debug_linef("permissions: the owner changed a permission after permissions.json was damaged; a new file "
                      "starts from the {} site and {} account entries still readable",
                      perms.sites.size(), perms.accounts.size());
  }
  // A refusal leaves before the write, though an invalid file moved aside above stays aside.
  TAMLIX_TRY(change(perms));
  return write_permissions_json(data_folder, perms);
}

void note_site_seen(const fs::path& data_folder, std::string_view host, std::uint64_t now) {
  const std::string key = site_key(host);
  if (key.find('.') == std::string::npos) return;
  auto fresh = [&](const Permissions& p) {
    auto it = p.sites.find(key);
    // The first comparison guards the unsigned subtraction: a stamp later than now, as after the
    // clock was set back, counts as stale instead of wrapping. Seen at 1000, a site is fresh at
    // 1059 and stamped again at 1060.
    return it != p.sites.end() && it->second.seen <= now && now - it->second.seen < 60;
  };
  if (fresh(read_permissions_json(data_folder))) return;
  (void)change_permissions(data_folder, ChangeBy::program, [&](Permissions& p) -> Result<void> {
    // The check before was made without the lock, to spare most calls a write; another caller may
    // have stamped the site since, so it is repeated here.
    if (fresh(p)) return fail("stamped a moment ago");
    p.sites[key].seen = now;
    return {};
  });
}

Result<void> set_permission(const fs::path& data_folder, std::string_view kind, std::string_view key, bool read,
                            bool send) {
  const bool site = kind == "site";
  if (!site && kind != "account") return fail(fmt::format("no such kind: {}", kind));
  const std::string k = site ? site_key(key) : std::string(key);
  if (k.empty()) return fail("no key");
  return change_permissions(data_folder, ChangeBy::owner, [&](Permissions& p) -> Result<void> {
    // Indexing creates a missing entry with its defaults and keeps the seen time of an existing
    // one. Account keys are used exactly as given, while site keys have been through site_key.
    Scope& s = (site ? p.sites : p.accounts)[k];
    s.read = read;
    s.send = send && read;
    return {};
  });
}

// The popup passes as well as the main window; labels are compared exactly.
Result<void> window_must_be_main(std::string_view window_label) {
  if (window_label == "main" || window_label == "popup") return {};
  return fail("not from this window");
}

}  // namespace tamlix::guards
