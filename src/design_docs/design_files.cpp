/*
 * Edits configuration files as whole texts. decode_text_file refuses a link, takes the file's
 * lock, decodes the bytes, hands the text to an edit function and writes the result back in the
 * encoding it found. The edit functions touch no file: they take a text and return the whole new
 * one, or none when it needs no change or has a shape they don't handle. text_from_bytes and
 * encoded are the two halves of that round trip, so the byte order mark is off while an edit runs
 * and back on when the bytes are written.
 */
#include "design_docs/design_files.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::design_docs {

namespace fs = std::filesystem;
using core::json::Json;

namespace {

// 32 × 1024 × 1024 bytes, the bound on both reads whose bytes go through text_from_bytes.
constexpr std::size_t CONFIG_CAP = 33'554'432;

// Drops the parser's error text: the callers only need to know that this is not JSON, and then
// leave the text alone.
std::optional<Json> parse_json(std::string_view text) {
  auto parsed = core::json::parse_text(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Two-space (or tab) indented JSON with one line end; CRLF when the file had one.
std::string printed(const Json& doc, const std::string& original, bool tabs) {
  std::string out = tabs ? doc.dump(1, '\t') : doc.dump(2);
  out += '\n';
  // One CRLF anywhere in the original makes every line of the output end in CRLF. The dump holds
  // no bare CR, since JSON escapes one inside a string, so a CR put before each LF can't double
  // up.
  if (original.find("\r\n") == std::string::npos) return out;
  std::string crlf;
  for (char c : out) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// The inverse of text_from_bytes: puts back the mark that was taken off. For "A" the four forms
// give the bytes 41, EF BB BF 41, FF FE 41 00 and FE FF 00 41.
std::string encoded(std::string_view text, TextForm form) {
  switch (form) {
    case TextForm::utf8: return std::string(text);
    case TextForm::utf8_bom: return "\xEF\xBB\xBF" + std::string(text);
    case TextForm::utf16le: return utf16_bytes(text, false);
    case TextForm::utf16be: return utf16_bytes(text, true);
  }
  return std::string(text);
}

// symlink_status looks at the name itself and not at its target, so a dangling link counts too. A
// status that can't be read gives false.
bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// Removes spaces but not tabs, so "bRemoteExecution = True" can be compared with the form that has
// none around the "=".
std::string eq_free(std::string_view line) {
  std::string out;
  for (char c : line)
    if (c != ' ') out += c;
  return out;
}

}  // namespace

std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  // The bytes become unsigned first: where char is signed, a byte of 80 or more would otherwise
  // spread its sign bit over the other half of the unit.
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<std::uint8_t>(bytes[2 * i]), b = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    return big_endian ? char32_t((a << 8) | b) : char32_t((b << 8) | a);
  };
  std::string out;
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = unit(i);
    // The second half of a pair is consumed by the ++i below, so a low surrogate met here has no
    // partner.
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      const char32_t low = unit(++i);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // For D83D DE00: 3D shifted by ten bits is F400, DE00 less DC00 is 200, and 10000 + F400 +
      // 200 gives U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    core::append_utf8(out, c);
  }
  return out;
}

std::string utf16_bytes(std::string_view text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  const auto put = [&](std::uint16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  // GLib's UTF-8 walkers have undefined results on invalid input, so the text is made valid before
  // the loop.
  const std::string valid = core::lossy_utf8(text);
  for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c >= 0x10000) {
      // U+1F600 less 10000 is F600: its top ten bits, 3D, give D83D and its low ten bits, 200,
      // give DE00, the pair decode_utf16 joins again.
      put(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      put(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<std::uint16_t>(c));
    }
  }
  return out;
}

std::optional<std::pair<std::string, TextForm>> text_from_bytes(std::string_view b) {
  // A mark settles the form: if the bytes after it don't decode, no other form is tried. Exactly
  // one mark comes off, so a second one stays in the text as U+FEFF.
  if (b.starts_with("\xEF\xBB\xBF")) {
    b.remove_prefix(3);
    if (!core::is_valid_utf8(b)) return std::nullopt;
    return std::pair{std::string(b), TextForm::utf8_bom};
  }
  if (b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF")) {
    const bool big = b.starts_with("\xFE\xFF");
    auto text = decode_utf16(b.substr(2), big);
    if (!text) return std::nullopt;
    return std::pair{std::move(*text), big ? TextForm::utf16be : TextForm::utf16le};
  }
  if (!core::is_valid_utf8(b)) return std::nullopt;
  return std::pair{std::string(b), TextForm::utf8};
}

// A failed read, a missing file and undecodable bytes all end as none. The form is dropped, so
// this text is for reading; an edit that must keep the encoding goes through decode_text_file.
std::optional<std::string> read_config_text(const fs::path& path) {
  auto bytes = core::read_regular(path, core::ReadLimits{.max_bytes = CONFIG_CAP});
  if (!bytes || !*bytes) return std::nullopt;
  auto text = text_from_bytes(**bytes);
  if (!text) return std::nullopt;
  return std::move(text->first);
}

// The lock is taken before the read and held until the return, so reading, editing and writing are
// one step for others that take it. The edit must cope with empty text, which it gets for a
// missing or empty file: the Unity and .uproject edits answer none and create no file, while the
// ini and Antigravity edits build a whole one.
Result<bool> decode_text_file(const fs::path& path, const TextEdit& edit) {
  if (is_link(path)) return fail(fmt::format("{} is a link; left alone", core::path_text(path)));
  const fs::path parent = path.parent_path();
  std::error_code ec;
  // A bare file name has an empty parent and no folder to make; ec then stays clear.
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return fail(fmt::format("could not make {}: {}", core::path_text(parent), ec.message()));
  auto lock = TAMLIX_TRY(core::with_file_lock(path));
  // Read without following a link made since the test above.
  auto bytes = core::read_regular(path, core::ReadLimits{.max_bytes = CONFIG_CAP, .follow_links = false});
  if (!bytes) return fail(fmt::format("could not read {}: {}", core::path_text(path), bytes.error()));
  auto text = text_from_bytes(bytes->value_or(""));
  if (!text) return fail(fmt::format("{} is not UTF-8 or UTF-16 text; left alone", core::path_text(path)));
  auto changed = edit(text->first);
  // False without an error means there was nothing to change, and the file on disk is not touched.
  if (!changed) return false;
  TAMLIX_TRY(core::write_bytes_atomic(path, encoded(*changed, text->second)));
  return true;
}

Result<bool> write_text_if_changed(const fs::path& path, std::string_view text) {
  if (!is_link(path)) {
    // The comparison is byte for byte, so the same text behind a mark or with other line ends
    // counts as different. A file that is missing or can't be read falls through to the write.
    if (auto now = core::read_regular(path); now && *now && core::is_valid_utf8(**now) && **now == text) return false;
  } else {
    return fail(fmt::format("{} is a link; left alone", core::path_text(path)));
  }
  std::error_code ec;
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  TAMLIX_TRY(core::write_file_atomic(path, text));
  return true;
}

// Unity asks a scoped registry only for packages whose names fall under its scopes, so the package
// needs both a dependency and a registry entry with its scope. The work is done on a parsed copy:
// giving up halfway returns none and leaves the caller's text as it was.
std::optional<std::string> unity_manifest_bridge(const std::string& text) {
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  // A package already listed, in whatever version, ends the edit: that pin is kept and the
  // registries are not looked at.
  if (auto d = doc->find("dependencies"); d != doc->end() && d->is_object() && d->contains("com.coplaydev.unity-mcp"))
    return std::nullopt;
  if (!doc->contains("dependencies")) (*doc)["dependencies"] = Json::object();
  Json& deps = (*doc)["dependencies"];
  if (!deps.is_object()) return std::nullopt;
  deps["com.coplaydev.unity-mcp"] = std::string(UNITY_MCP_VERSION);
  if (!doc->contains("scopedRegistries")) (*doc)["scopedRegistries"] = Json::array();
  Json& registries = (*doc)["scopedRegistries"];
  if (!registries.is_array()) return std::nullopt;
  // Slashes at the end are ignored, so an OpenUPM entry written with one is recognised and gets
  // the scope, instead of a second entry beside it.
  const auto openupm = [](const Json& r) {
    if (!r.is_object() || !r.contains("url") || !r["url"].is_string()) return false;
    std::string_view url = r["url"].get_ref<const std::string&>();
    while (url.ends_with('/')) url.remove_suffix(1);
    return url == OPENUPM_URL;
  };
  const auto found = std::find_if(registries.begin(), registries.end(), openupm);
  // An entry that is already there keeps its name and its other scopes; only the missing scope is
  // appended.
  if (found != registries.end()) {
    if (!found->contains("scopes")) (*found)["scopes"] = Json::array();
    Json& scopes = (*found)["scopes"];
    if (!scopes.is_array()) return std::nullopt;
    if (std::find(scopes.begin(), scopes.end(), Json("com.coplaydev")) == scopes.end()) scopes.push_back("com.coplaydev");
  } else {
    Json reg = Json::object();
    reg["name"] = "package.openupm.com";
    reg["url"] = std::string(OPENUPM_URL);
    reg["scopes"] = Json::array({"com.coplaydev"});
    registries.push_back(std::move(reg));
  }
  return printed(*doc, text, false);
}

// Both plugins are gone through before the answer, so one that is already on does not hide the
// other: with PythonScriptPlugin on and EditorScriptingUtilities absent, just the second entry is
// appended.
std::optional<std::string> enable_uproject_python_plugins(const std::string& text) {
  // Only the parse uses the stripped view. printed gets the full text, from which it takes nothing
  // but the kind of line end.
  std::string_view body = text;
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto doc = parse_json(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  if (!doc->contains("Plugins")) (*doc)["Plugins"] = Json::array();
  Json& plugins = (*doc)["Plugins"];
  if (!plugins.is_array()) return std::nullopt;
  bool changed = false;
  for (std::string_view name : {"PythonScriptPlugin", "EditorScriptingUtilities"}) {
    const auto it = std::find_if(plugins.begin(), plugins.end(), [&](const Json& p) {
      return p.is_object() && p.contains("Name") && p["Name"] == name;
    });
    if (it != plugins.end()) {
      // A missing Enabled, false and a value that is not a boolean are all set to true.
      if (!it->contains("Enabled") || (*it)["Enabled"] != true) {
        (*it)["Enabled"] = true;
        changed = true;
      }
    } else {
      Json entry = Json::object();
      entry["Name"] = std::string(name);
      entry["Enabled"] = true;
      plugins.push_back(std::move(entry));
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return printed(*doc, text, true);
}

// Both bounds are exclusive, so a key of the same name in another section is not found; the first
// match wins. A line without "=" is compared whole, and a commented ";key=1" does not match
// because the semicolon stays in the name.
std::optional<std::size_t> ini_find_key(std::size_t header, std::size_t end, const std::vector<std::string>& lines,
                                        std::string_view key) {
  for (std::size_t i = header + 1; i < end && i < lines.size(); ++i) {
    std::string_view line = core::trim_text(lines[i]);
    const auto eq = line.find('=');
    if (core::ascii_lower(core::trim_text(line.substr(0, eq))) == core::ascii_lower(key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> unreal_python_settings(const std::string& text) {
  const std::string header = "[/Script/PythonScriptPlugin.PythonScriptPluginSettings]";
  const std::string a = fmt::format("{}=True", "bRemoteExecution");
  const std::string b = fmt::format("{}=0", "RemoteExecutionMulticastTtl");
  const std::string end_of_line = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines;
  for (auto l : core::split_lines(text)) lines.emplace_back(l);
  const auto h = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return core::ascii_lower(core::trim_text(l)) == core::ascii_lower(header);
  });
  if (h != lines.end()) {
    const std::size_t head = static_cast<std::size_t>(h - lines.begin());
    // Ends up as the index of the next section's header, or the number of lines when this section
    // is the last.
    std::size_t end = head + 1;
    const auto opens_section = [](const std::string& l) {
      const auto first = l.find_first_not_of(" \t");
      return first != std::string::npos && l[first] == '[';
    };
    while (end < lines.size() && !opens_section(lines[end])) ++end;
    bool was_on = false;
    bool changed = false;
    if (auto k = ini_find_key(head, end, lines, "bRemoteExecution")) {
      // Spaces and case don't matter here: "bremoteexecution = true" counts as on and stays as
      // typed.
      if (core::ascii_lower(eq_free(lines[*k])) == core::ascii_lower(a)) was_on = true;
      else {
        lines[*k] = a;
        changed = true;
      }
    } else {
      // The insert pushes the rest of the section down by one. end has to move along, or the
      // section's last line would drop out of the search for the second key.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(head) + 1, a);
      ++end;
      changed = true;
    }
    if (ini_find_key(head, end, lines, "RemoteExecutionMulticastTtl")) {
      // Exactly one of was_on and changed is true by now. An existing Ttl line keeps its value, so
      // with the switch already on there is nothing left to write.
      if (was_on || !changed) return std::nullopt;
    } else {
      // A switch that was on in another spelling need not equal this line; with no equal line to
      // follow, the new one goes directly under the header.
      const auto at = std::find(lines.begin(), lines.end(), a);
      lines.insert(at != lines.end() ? at + 1 : lines.begin() + static_cast<std::ptrdiff_t>(head) + 1, b);
    }
  } else {
    // A blank line sets the new section apart, unless the text is empty or already ends with one.
    if (!lines.empty() && !core::trim_text(lines.back()).empty()) lines.emplace_back();
    lines.push_back(header);
    lines.push_back(a);
    lines.push_back(b);
  }
  std::string out;
  for (const auto& l : lines) out += l + end_of_line;
  return out;
}

// Blank text passes because agy_config_with_server starts a fresh object from it. For a text that
// passes here, none from that function can only mean that the entry is already as wanted.
bool agy_config_understood(std::string_view text) {
  if (core::trim_text(text).empty()) return true;
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return false;
  const auto servers = doc->find("mcpServers");
  return servers == doc->end() || servers->is_object();
}

std::optional<std::string> agy_config_with_server(const std::string& text, std::string_view name,
                                                  std::string_view command, const std::vector<std::string>& args,
                                                  const std::vector<std::pair<std::string, std::string>>& env) {
  std::optional<Json> doc = core::trim_text(text).empty() ? Json::object() : parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Json entry = Json::object();
  entry["command"] = std::string(command);
  entry["args"] = args;
  // The env key is left out when there is nothing to set, so an existing entry with an empty env
  // object differs from this one and is replaced.
  if (!env.empty()) {
    Json e = Json::object();
    for (const auto& [k, v] : env) e[k] = v;
    entry["env"] = std::move(e);
  }
  if (!doc->contains("mcpServers")) (*doc)["mcpServers"] = Json::object();
  Json& servers = (*doc)["mcpServers"];
  if (!servers.is_object()) return std::nullopt;
  const std::string key(name);
  // The whole entry is compared and, if it differs, replaced, not merged; the other servers and
  // keys stay.
  if (servers.contains(key) && servers[key] == entry) return std::nullopt;
  servers[key] = std::move(entry);
  return doc->dump(2) + "\n";
}

std::optional<std::string> major_minor_version(std::string_view text) {
  text = core::trim_text(text);
  // from_chars takes no plus sign, hence its removal by hand. It stops at the first character that
  // is no digit, so the end test is what refuses "4b"; a number too big for 32 bits sets ec.
  const auto number = [](std::string_view s) -> std::optional<std::uint32_t> {
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
  };
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(dot + 1);
  // A third piece is never read, so "2022.3.10f1" gives "2022.3". "5.4" works too, as substr up to
  // npos takes the rest, while "5." has an empty second piece and gives none.
  const auto major = number(text.substr(0, dot)), minor = number(rest.substr(0, rest.find('.')));
  if (!major || !minor) return std::nullopt;
  return fmt::format("{}.{}", *major, *minor);
}

// Unity runs an InitializeOnLoad static constructor at every script reload. The Done mark is set
// before the other tests, so the body runs once per EditorPrefs store and a transport the user
// changes or clears later is not overridden.
std::string_view unity_editor_script() {
  return R"(// Written by Tamlix (tamlix --setup-mcp unity). MCP for Unity's stdio
// bridge starts by itself when the editor opens, so Dovrin's brain reaches
// this project with no button to press. A transport you chose yourself in
// Window > MCP for Unity is kept. Delete this file to stop it.
#if UNITY_EDITOR
using UnityEditor;

[InitializeOnLoad]
static class TamlixUnityMcp
{
    const string Transport = "MCPForUnity.UseHttpTransport";
    const string Done = "Tamlix.UnityMcp.TransportSet";

    static TamlixUnityMcp()
    {
        if (EditorPrefs.GetBool(Done, false)) return;
        EditorPrefs.SetBool(Done, true);
        if (EditorPrefs.HasKey(Transport)) return;
        EditorPrefs.SetBool(Transport, false);
        EditorUtility.RequestScriptReload();
    }
}
#endif
)";
}

// Blender calls register as it loads a startup script, and the timer puts the work off by half a
// second. Returning None ends the timer after one run. An add-on of either name that is already
// loaded is left alone, and an error is printed, not raised.
std::string_view blender_startup_script() {
  return R"(# Written by Tamlix (tamlix --setup-mcp blender): turns MCP for Blender on
# when Blender starts, so Dovrin drives this Blender through its connector.
# Delete this file to stop it.
import bpy
import addon_utils

NAMES = ("MCP for Blender", "Blender MCP")


def _turn_on():
    try:
        for mod in addon_utils.modules():
            if mod.bl_info.get("name") in NAMES and addon_utils.check(mod.__name__)[1]:
                return None
        addon_utils.enable("blender_mcp", default_set=True, persistent=True)
        print("Tamlix: MCP for Blender is on")
    except Exception as error:
        print("Tamlix: could not turn MCP for Blender on:", error)
    return None


def register():
    bpy.app.timers.register(_turn_on, first_interval=0.5, persistent=True)


def unregister():
    pass
)";
}

}  // namespace tamlix::design_docs
