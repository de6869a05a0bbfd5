/*
 * Builds a schema map of a project, either from a hand-written JSON file or by following the
 * project's own sources. build_schema_map first looks for a registry row with the project's path,
 * and if a schema file exists for that row, it alone decides the result, even when it proves
 * unusable. Otherwise the manifest found in the project folder picks a reader, which gathers nodes
 * and edges keyed by display path. Readers share one ReaderContext, so the file cap and the notes
 * run across the whole pass. An edge may be recorded before its target has been read, so
 * connected_edges has to run last to drop those without a node at both ends.
 */
#include "design_docs/schema_map.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/brain_path.hpp"
#include "core/files.hpp"
#include "core/registry_text.hpp"
#include "core/text.hpp"
#include "design_docs/doc_words.hpp"
#include "design_docs/source_scan.hpp"

namespace tamlix::design_docs {

namespace fs = std::filesystem;

namespace {

// Counts files whose text was actually read; refused, oversized and unreadable ones do not use up
// the allowance.
constexpr std::uint64_t MAX_FILES = 400;
// 512 KiB. Both users test with "larger than", so a file of exactly this size is still read.
constexpr std::uintmax_t MAX_FILE_BYTES = 524'288;
// Caps the places listed for one edge; its count goes on rising past this.
constexpr std::size_t MAX_EVIDENCE = 6;
constexpr std::size_t MAX_SCHEMA_NODES = 200;
constexpr std::size_t MAX_SCHEMA_TABLES = 200;

const std::vector<std::string_view> SKIPPED_DIRS = {"node_modules", ".git", "target", "dist",   "build",  ".build",
                                                    ".next",        "out",  "Library", "Temp",  ".venv",  ".godot",
                                                    ".astro",       ".wrangler", ".turbo", "__pycache__"};
// Shown to the user as what was looked for, in the same order in which build_schema_map tests the
// manifests.
const std::vector<std::string> CHECKED = {"src-tauri/tauri.conf.json (tauri)", "Package.swift (swiftpm)",
                                          "package.json (esm)"};

bool skipped_dir(std::string_view name) {
  return name.starts_with('.') || std::find(SKIPPED_DIRS.begin(), SKIPPED_DIRS.end(), name) != SKIPPED_DIRS.end();
}

// Keys, passwords and tokens are never read into a map.
bool is_secret_file(const fs::path& file) {
  // Judges by the path alone, without opening the file, so it can run before any disk access.
  const std::string name = file.filename().string();
  if (name.starts_with(".env")) return true;
  for (std::string_view end : {".pem", ".key", ".p8", ".p12", ".pfx"})
    if (name.ends_with(end)) return true;
  // The added dot also catches names such as "id_rsa.pub" and "id_rsa.bak".
  for (std::string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk", "id_ed25519_sk"})
    if (name == key || name.starts_with(std::string(key) + ".")) return true;
  // Compares whole path components, so a folder called "secrets" at any depth counts, including
  // one above the project, while "secrets.ts" does not.
  for (const auto& part : file)
    if (part == "secrets") return true;
  return false;
}


// Counts a last line that lacks its line feed: "a\nb" and "a\nb\n" both give 2, and empty text
// gives 0.
std::size_t line_count(std::string_view text) {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Starts at "thin", so a path through build_schema_map that sets no other status reports a project
// with too little to draw.
SchemaMap derived_start(const std::string& path) {
  SchemaMap map;
  map.status = "thin";
  map.origin = "derived";
  map.project = path;
  map.checked = CHECKED;
  return map;
}


// Returns the first problem as a phrase to follow the file's name, or nothing when the database is
// sound. Names are checked in a first pass and references in a second, because a column may refer
// to a table that comes later in the list.
std::optional<std::string> check_database(const Database& db) {
  if (db.tables.empty()) return std::string("its database has no tables");
  if (db.tables.size() > MAX_SCHEMA_TABLES)
    return fmt::format("its database has {} tables, more than {}", db.tables.size(), MAX_SCHEMA_TABLES);
  std::set<std::string> table_names;
  for (std::size_t i = 0; i < db.tables.size(); ++i) {
    const auto& t = db.tables[i];
    if (core::trim_text(t.name).empty()) return fmt::format("database table {} has an empty name", i + 1);
    std::set<std::string> columns;
    for (const auto& c : t.columns) {
      if (core::trim_text(c.name).empty()) return fmt::format("the table \"{}\" has a column with an empty name", t.name);
      // Names are compared as written: trimming serves only the test for emptiness, so "id" and
      // "id " are two columns.
      if (!columns.insert(c.name).second)
        return fmt::format("the table \"{}\" names the column \"{}\" more than once", t.name, c.name);
    }
    if (!table_names.insert(t.name).second) return fmt::format("the database table \"{}\" appears more than once", t.name);
  }
  for (const auto& t : db.tables) {
    for (const auto& c : t.columns) {
      if (!c.ref) continue;
      const auto dot = c.ref->find('.');
      // Splits at the first dot. "users.id" needs the table users with a column id; "users" has no
      // dot, so substr takes it whole and only the table must exist; "users." is refused for its
      // empty column.
      const std::string table = c.ref->substr(0, dot);
      const auto target = std::find_if(db.tables.begin(), db.tables.end(), [&](const DbTable& x) { return x.name == table; });
      bool ok = target != db.tables.end();
      if (ok && dot != std::string::npos) {
        const std::string column = c.ref->substr(dot + 1);
        ok = !column.empty() && std::any_of(target->columns.begin(), target->columns.end(),
                                            [&](const core::DbColumn& x) { return x.name == column; });
      }
      if (!ok)
        return fmt::format("the column \"{}.{}\" refers to \"{}\", which is not in its database", t.name, c.name, *c.ref);
    }
  }
  return std::nullopt;
}

}  // namespace

// Each refusal returns nothing, so callers cannot tell them apart; only the file cap and an
// oversized file leave a note. The name is tested first, so a secret file is turned away before
// the cap is looked at or the disk touched.
std::optional<std::string> read_project_file(ReaderContext& ctx, const fs::path& file) {
  if (is_secret_file(file)) return std::nullopt;
  if (ctx.files_read >= MAX_FILES) {
    // The cap is noted once, though each later call is refused as well.
    if (!ctx.cap_noted) {
      ctx.cap_noted = true;
      ctx.notes.push_back(fmt::format("stopped reading at {} files; the map is incomplete past that point", MAX_FILES));
    }
    return std::nullopt;
  }
  std::error_code ec;
  // A link or a "../" that leads out of the project is not the project's file.
  const fs::path real = fs::canonical(file, ec);
  // The secrecy test runs again on the resolved path, because a link with a harmless name may
  // point to a key file.
  if (ec || !path_within(real, ctx.root) || is_secret_file(real)) return std::nullopt;
  const auto size = fs::file_size(real, ec);
  if (ec) return std::nullopt;
  if (size > MAX_FILE_BYTES) {
    ctx.notes.push_back(fmt::format("{} skipped: larger than {} KiB", display_path(ctx.root, file), MAX_FILE_BYTES / 1024));
    return std::nullopt;
  }
  auto text = core::read_text_or_error(real);
  if (!text) return std::nullopt;
  // Raised only after a successful read, so this is also the figure the finished map reports as
  // files read.
  ++ctx.files_read;
  return std::move(*text);
}

void collect_files(const fs::path& folder, const std::vector<std::string>& exts, std::vector<fs::path>& out) {
  // Device and inode identify a folder whatever path led to it. Without this, a link to a parent
  // folder would make the walk recurse without end.
  std::set<std::pair<dev_t, ino_t>> seen;
  std::function<void(const fs::path&)> walk = [&](const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !seen.emplace(st.st_dev, st.st_ino).second) return;
    std::error_code ec;
    // Entries are gathered before any is visited: directory iteration has no defined order, and
    // the iterator is closed by the time the walk goes deeper, so open handles do not pile up with
    // depth.
    std::vector<fs::directory_entry> entries;
    // An error while listing ends the loop quietly, and the entries found so far are still used.
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& e : entries) {
      const std::string name = e.path().filename().string();
      std::error_code kind_ec;
      if (e.is_directory(kind_ec)) {
        if (!skipped_dir(name)) walk(e.path());
        // Leaves out folders whose names look like files, such as a directory called "chart.js".
        continue;
      }
      // The extension is what follows the last dot, without the dot: "a.test.ts" gives "ts". A dot
      // in first place marks a hidden file, not an extension, so ".js" is passed over.
      const auto dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0) continue;
      if (std::find(exts.begin(), exts.end(), name.substr(dot + 1)) != exts.end()) out.push_back(e.path());
    }
  };
  // The starting folder is not held against the skipped names, so a caller can walk into one on
  // purpose.
  walk(folder);
}

// Works on the text of the path only: links are not followed and nothing needs to exist. A ".."
// with nothing left to remove is dropped, so "/a/../../b" becomes "/b" and the relative "../b"
// becomes "b". Empty parts go too, which makes "/a/b/" equal to "/a/b".
fs::path normalize_path(const fs::path& path) {
  fs::path out = path.root_path();
  std::vector<fs::path> kept;
  for (const auto& part : path.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  for (const auto& k : kept) out /= k;
  return out;
}

// Gives the path relative to the root, or in full when it lies elsewhere. Node ids and edge ends
// are both made here, so they match only if the same root is passed for both.
std::string display_path(const fs::path& root, const fs::path& path) {
  std::vector<std::string> parts;
  auto p = path.begin();
  bool within = true;
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;
    // Compares component by component, so "/work/app2" is not taken to lie under "/work/app" as a
    // plain prefix test would have it.
    if (p == path.end() || *p != *r) {
      within = false;
      break;
    }
    ++p;
  }
  if (!within) p = path.begin();
  for (; p != path.end(); ++p) {
    const std::string part = p->string();
    if (part.empty()) continue;
    // The text ends up in JSON, so it stops before the first component that is not valid UTF-8.
    if (!core::is_valid_utf8(part)) break;
    // The root directory becomes an empty part, so joining "", "etc" and "hosts" gives
    // "/etc/hosts" and not "//etc/hosts".
    parts.push_back(part == "/" ? std::string() : part);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// Finds the file a specifier means. A bare name such as "react" gives nothing, which node_app_map
// relies on to go on and treat it as a package. The result may lie outside the project;
// read_project_file is what refuses it then.
std::optional<fs::path> resolve_module(std::string_view spec, const fs::path& importer, const fs::path& web_root) {
  fs::path base;
  std::string rest(spec);
  if (spec.starts_with('/')) {
    base = web_root;
    // The slash has to go, because appending an absolute path with "/" would discard the base and
    // search from the file system's root.
    rest = rest.substr(1);
  } else if (spec.starts_with("./") || spec.starts_with("../")) {
    if (!importer.has_parent_path()) return std::nullopt;
    base = importer.parent_path();
  } else {
    return std::nullopt;
  }
  const fs::path candidate = normalize_path(base / rest);
  std::vector<fs::path> tries = {candidate};
  // The name as written is tried first. Replacing the extension then serves both "./util", which
  // finds util.js, and "./util.js", which finds util.ts when only the TypeScript source exists.
  for (const char* ext : {".js", ".mjs", ".ts"}) tries.push_back(fs::path(candidate).replace_extension(ext));
  tries.push_back(candidate / "index.js");
  for (const auto& t : tries)
    if (core::is_regular_file(t)) return t;
  return std::nullopt;
}

std::optional<fs::path> resolve_script_src(std::string_view src, const fs::path& html, const fs::path& web_root) {
  if (src.find("://") != std::string_view::npos || src.starts_with("//") || src.starts_with("data:")) return std::nullopt;
  // Drops a query or fragment, so "app.js?v=2" looks for app.js; with neither present the whole
  // text is kept.
  std::string cut(src.substr(0, src.find_first_of("?#")));
  if (cut.starts_with('/') || cut.starts_with("./") || cut.starts_with("../")) return resolve_module(cut, html, web_root);
  // In a page, a bare "main.js" is relative to the page, unlike in an import, so it gets the "./"
  // that resolve_module needs.
  return resolve_module("./" + cut, html, web_root);
}

// The id is relative to the project while the label is relative to `label_base`, so labels can be
// shorter without breaking the match with edges. Without text the node has neither a role nor a
// line count.
MapNode file_node(const fs::path& root, const fs::path& file, const fs::path& label_base, std::string group,
                  const std::optional<std::string>& text, std::string kind) {
  MapNode node;
  node.id = display_path(root, file);
  node.label = display_path(label_base, file);
  node.group = std::move(group);
  node.kind = std::move(kind);
  node.source = node.id;
  if (text) {
    node.role = leading_comment(*text, {"*/", "///", "//", "/**", "*"});
    node.detail.push_back(fmt::format("{} lines", line_count(*text)));
  }
  return node;
}

// Calls with the same ends and kind merge into one edge. The count rises with each call, while a
// repeated item or place is listed once: two imports on the same line give a count of 2 and one
// piece of evidence. An edge from a node to itself is ignored.
void add_edge(EdgeMap& edges, const std::string& from, const std::string& to, const std::string& kind,
              const std::optional<std::string>& item, const std::string& evidence) {
  if (from == to) return;
  auto [it, fresh] = edges.try_emplace({from, to, kind});
  MapEdge& e = it->second;
  if (fresh) {
    e.from = from;
    e.to = to;
    e.kind = kind;
  }
  ++e.count;
  if (item && std::find(e.items.begin(), e.items.end(), *item) == e.items.end()) e.items.push_back(*item);
  if (e.evidence.size() < MAX_EVIDENCE && std::find(e.evidence.begin(), e.evidence.end(), evidence) == e.evidence.end())
    e.evidence.push_back(evidence);
}

// Drops edges whose target never became a node, for instance a file that was too large or came
// after the cap. Results follow the map's key order, so they are the same on each run.
std::vector<MapEdge> connected_edges(const EdgeMap& edges, const NodeMap& nodes) {
  std::vector<MapEdge> out;
  for (const auto& [key, e] : edges)
    if (nodes.contains(e.from) && nodes.contains(e.to)) out.push_back(e);
  return out;
}

std::vector<std::string> uncovered_folders(const fs::path& root, const std::vector<MapNode>& nodes) {
  std::set<std::string> covered;
  // Only the first part of a source counts: "src/lib/a.js" covers "src", however little of that
  // folder was read.
  for (const auto& n : nodes)
    if (!n.source.empty()) covered.insert(n.source.substr(0, n.source.find('/')));
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_ec;
    if (!fs::is_directory(it->path(), kind_ec) || !core::is_valid_utf8(name) || name.starts_with('.') ||
        std::find(SKIPPED_DIRS.begin(), SKIPPED_DIRS.end(), name) != SKIPPED_DIRS.end() || covered.contains(name))
      continue;
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Collects entry points from index.html, from "main" and from npm scripts that run node, then
// follows imports from there. Files that no entry point reaches do not appear. An unreadable or
// invalid package.json gives an empty result, which the caller reports as thin.
ReaderResult node_app_map(ReaderContext& ctx) {
  const fs::path& root = ctx.root;
  NodeMap nodes;
  EdgeMap edges;
  const auto package_text = read_project_file(ctx, root / "package.json");
  if (!package_text) return {};
  const auto package = core::json::parse_text(*package_text);
  if (!package) {
    ctx.notes.emplace_back("package.json is not valid JSON");
    return {};
  }
  // Valid JSON need not be an object; a list, say, leaves only index.html to supply entry points.
  const bool object = package->is_object();
  std::map<std::string, std::string> declared;
  if (object) {
    for (const char* kind : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
      const auto it = package->find(kind);
      if (it == package->end() || !it->is_object()) continue;
      // A package listed under several kinds keeps the last one in the order above, so one in both
      // dependencies and peerDependencies is shown as a peer dependency.
      for (const auto& [name, version] : it->items())
        declared[name] = fmt::format("{}: {}", kind, version.is_string() ? version.get<std::string>() : std::string());
    }
  }
  std::vector<fs::path> entries;
  const fs::path index = root / "index.html";
  if (core::is_regular_file(index)) {
    if (auto html = read_project_file(ctx, index)) {
      nodes["index.html"] = MapNode{"index.html", "index.html", "(project root)", "page", std::nullopt, "index.html",
                                    {"HTML page"}};
      for (const auto& [src, line] : script_sources(*html)) {
        if (auto file = resolve_script_src(src, index, root)) {
          add_edge(edges, "index.html", display_path(root, *file), "loads", std::nullopt, fmt::format("index.html:{}", line));
          entries.push_back(*file);
        }
      }
    }
  }
  if (object) {
    if (const auto main = package->find("main"); main != package->end() && main->is_string()) {
      const fs::path file = normalize_path(root / main->get<std::string>());
      if (core::is_regular_file(file)) entries.push_back(file);
    }
    if (const auto scripts = package->find("scripts"); scripts != package->end() && scripts->is_object()) {
      for (const auto& [name, command] : scripts->items()) {
        if (!command.is_string()) continue;
        const std::string cmd = command.get<std::string>();
        const auto words = core::ascii_words(cmd);
        auto node_at = std::find(words.begin(), words.end(), "node");
        if (node_at == words.end()) continue;
        // Options are passed over: for "node --watch server.js" the target is server.js. A word
        // that names no regular file is dropped below.
        auto target = std::find_if(node_at + 1, words.end(), [](std::string_view w) { return !w.starts_with('-'); });
        if (target == words.end()) continue;
        const fs::path file = normalize_path(root / std::string(*target));
        if (!core::is_regular_file(file)) continue;
        std::size_t line = 1;
        const std::string quoted = "\"" + name + "\"";
        for (const auto& [offset, text] : line_starts(*package_text))
          if (text.find(quoted) != std::string_view::npos) {
            line = line_of(*package_text, offset);
            break;
          }
        // The prefix keeps a script called "build" apart from a file or folder of that name, as
        // "ext:" does for packages.
        const std::string id = "script:" + name;
        nodes[id] = MapNode{id, "npm run " + name, "(project root)", "script", std::nullopt, "package.json",
                            {fmt::format("\"{}\": \"{}\"", name, cmd)}};
        add_edge(edges, id, display_path(root, file), "loads", std::nullopt, fmt::format("package.json:{}", line));
        entries.push_back(file);
      }
    }
  }
  // A file is marked before it is read, so import cycles end and an unreadable file is tried once.
  // `entries` works as a stack: the file pushed last is followed first, which decides what is left
  // out if the cap is reached.
  std::set<fs::path> taken;
  std::set<std::string> undeclared;
  while (!entries.empty()) {
    const fs::path file = entries.back();
    entries.pop_back();
    if (!taken.insert(file).second) continue;
    const auto text = read_project_file(ctx, file);
    if (!text) continue;
    const std::string shown = display_path(root, file);
    const auto slash = shown.find('/');
    nodes[shown] = file_node(root, file, root, slash == std::string::npos ? "(project root)" : shown.substr(0, slash + 1),
                             text, "module");
    // Stripped first, so an import inside a comment makes no edge; the node's role above still
    // comes from the text with its comments.
    const std::string stripped = strip_comments(*text, SourceMode::JavaScript);
    for (const auto& [spec, line] : import_specifiers(stripped)) {
      const std::string evidence = fmt::format("{}:{}", shown, line);
      if (auto target = resolve_module(spec, file, root)) {
        add_edge(edges, shown, display_path(root, *target), "import", std::nullopt, evidence);
        entries.push_back(*target);
        continue;
      }
      // A path that resolved to no file, a URL or a "node:" built-in is not a package, so it must
      // not reach the list of undeclared imports.
      if (spec.starts_with('.') || spec.starts_with('/') || spec.find("://") != std::string::npos ||
          spec.starts_with("node:"))
        continue;
      std::string package_name;
      if (spec.starts_with('@')) {
        const auto first = spec.find('/');
        if (first == std::string::npos || first + 1 >= spec.size()) continue;
        // A scoped name spans two parts: in "@scope/pkg/sub" the search resumes after the first
        // slash and keeps "@scope/pkg". Other names end at the first slash, so "lodash/fp" gives
        // "lodash".
        package_name = spec.substr(0, spec.find('/', first + 1));
      } else {
        package_name = spec.substr(0, spec.find('/'));
      }
      const auto it = declared.find(package_name);
      if (it == declared.end()) {
        undeclared.insert(package_name);
        continue;
      }
      const std::string id = "ext:" + package_name;
      // Made on first import, so a package that is declared but not imported by a file that was
      // read gets no node.
      if (!nodes.contains(id))
        nodes[id] = MapNode{id, package_name, "external", "external", std::nullopt, "package.json", {it->second}};
      add_edge(edges, shown, id, "import", std::nullopt, evidence);
    }
  }
  if (!undeclared.empty()) {
    std::string names;
    for (const auto& n : undeclared) names += (names.empty() ? "" : ", ") + n;
    ctx.notes.push_back(
        fmt::format("imported but not declared in package.json (Node built-ins included), left out: {}", names));
  }
  std::vector<MapNode> list;
  for (auto& [id, n] : nodes) list.push_back(n);
  return {std::move(list), connected_edges(edges, nodes)};
}

// The status is "invalid" from the start and turns to "mapped" only once all checks have passed,
// so each early return is a failure with its reason. Nothing is repaired or partly drawn: one bad
// edge rejects the whole file.
SchemaMap read_authored_schema(const std::string& project, const fs::path& file, const std::vector<fs::path>& others) {
  SchemaMap map;
  map.status = "invalid";
  map.origin = "authored";
  map.project = project;
  const std::string shown = core::lossy_utf8(file.string());
  map.checked = {shown};
  std::error_code folder_ec, ec;
  // Both sides are resolved, so the schema folder may itself be a link, while a file in it may not
  // lead elsewhere.
  const fs::path folder = fs::canonical(file.parent_path(), folder_ec);
  const fs::path real = fs::canonical(file, ec);
  if (ec) return schema_map_failed(map, shown, fmt::format("it cannot be resolved ({})", ec.message()));
  if (folder_ec || !path_within(real, folder))
    return schema_map_failed(map, shown, fmt::format("it is a link to {}, outside the schema folder", real.string()));
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0)
    return schema_map_failed(map, shown, fmt::format("it cannot be read ({})", std::error_code(errno, std::generic_category()).message()));
  // Tested before opening, because reading a named pipe could block with no writer at the other
  // end.
  if (!S_ISREG(st.st_mode)) return schema_map_failed(map, shown, "it is not a file");
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_FILE_BYTES)
    return schema_map_failed(map, shown, fmt::format("it is larger than {} KiB", MAX_FILE_BYTES / 1024));
  auto text = core::read_text_or_error(real);
  if (!text) return schema_map_failed(map, shown, fmt::format("it cannot be read ({})", text.error()));
  if (st.st_mtim.tv_sec >= 0) map.authored_modified = core::utc_stamp(st.st_mtim.tv_sec);
  auto parsed = core::json::read_text<AuthoredFile>(*text);
  if (!parsed) return schema_map_failed(map, shown, fmt::format("it is not valid schema JSON ({})", parsed.error()));
  if (parsed->database)
    if (auto problem = check_database(*parsed->database)) return schema_map_failed(map, shown, *problem);
  const auto& nodes = parsed->nodes;
  if (nodes.empty()) return schema_map_failed(map, shown, "it has no nodes");
  if (nodes.size() > MAX_SCHEMA_NODES)
    return schema_map_failed(
        map, shown, fmt::format("it has {} nodes, more than the {} a schema may have", nodes.size(), MAX_SCHEMA_NODES));
  // The set must be complete before the edges are checked, since an edge may name a node from
  // anywhere in the list.
  std::set<std::string> ids;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (core::trim_text(nodes[i].id).empty()) return schema_map_failed(map, shown, fmt::format("node {} has an empty id", i + 1));
    if (!ids.insert(nodes[i].id).second)
      return schema_map_failed(map, shown, fmt::format("the node id \"{}\" appears more than once", nodes[i].id));
  }
  for (std::size_t i = 0; i < parsed->edges.size(); ++i) {
    const auto& e = parsed->edges[i];
    for (const std::string* end : {&e.from, &e.to})
      if (!ids.contains(*end))
        return schema_map_failed(map, shown, fmt::format("edge {} (\"{}\" to \"{}\") names \"{}\", which is not one of its nodes",
                                                            i + 1, e.from, e.to, *end));
    if (e.from == e.to) return schema_map_failed(map, shown, fmt::format("edge {} runs from \"{}\" to itself", i + 1, e.from));
  }
  map.status = "mapped";
  for (const auto& n : nodes) {
    // Filled by position, so the values must keep the order of MapNode's fields. A missing source
    // becomes empty text, as MapNode requires one.
    MapNode m{n.id, n.label, n.group, n.kind, n.role, n.source.value_or(""), n.detail};
    if (core::trim_text(m.label).empty()) m.label = m.id;
    if (m.role && core::trim_text(*m.role).empty()) m.role.reset();
    map.nodes.push_back(std::move(m));
  }
  // The count is 1 because an authored edge is a single statement, not a tally of references
  // found.
  for (const auto& e : parsed->edges) map.edges.push_back(MapEdge{e.from, e.to, e.kind, e.items, e.evidence, 1});
  map.database = std::move(parsed->database);
  map.notes.push_back(fmt::format("hand-authored at {}: drawn as written, not read from the project's files", shown));
  for (const auto& other : others)
    map.notes.push_back(fmt::format("{} also exists for this path (another registry row shares it) and is not shown",
                                    core::lossy_utf8(other.string())));
  return map;
}

// Runs in two stages: look up an authored schema, then derive a map if there is none. A schema
// file that exists but fails its checks is returned as invalid, with no fallback to deriving, so
// its author sees the reason.
SchemaMap build_schema_map(const std::string& path, const std::vector<fs::path>& roots,
                           const RegistryPaths& registry_paths) {
  // Records how far the lookup got, so that absence() can say why no authored schema was used. It
  // stays `unreadable` when the registry is missing, is not valid UTF-8, or no row parser was
  // given.
  enum class Lookup { unreadable, no_row, nothing_at, found };
  Lookup outcome = Lookup::unreadable;
  std::vector<std::string> candidates;
  std::vector<fs::path> found;
  if (!roots.empty() && !roots[0].empty()) {
    const fs::path teams = core::teams_dir(roots[0]);
    if (auto registry = core::read_existing(teams / "REGISTRY.md");
        registry && core::is_valid_utf8(*registry) && registry_paths) {
      const fs::path wanted = normalize_path(path);
      for (const auto& [slug, row_path] : registry_paths(*registry)) {
        // Compared as text after normalizing, so a trailing slash makes no difference, but a row
        // that reaches the project through a link does not match.
        if (normalize_path(row_path) != wanted) continue;
        // The slug becomes a file name, so it may hold no slash and no leading dot; "../x" fails
        // on both counts and the candidate stays directly in the schema folder.
        const bool usable = !slug.empty() && !slug.starts_with('.') &&
                            std::all_of(slug.begin(), slug.end(), [](char c) {
                              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                     c == '-' || c == '.' || c == '_';
                            });
        if (!usable) continue;
        const fs::path candidate = teams / "schema" / fmt::format("{}.json", slug);
        candidates.push_back(candidate.string());
        std::error_code ec;
        // Looks at the link itself rather than its target, so a dangling link counts as found and
        // is reported as unresolvable instead of being passed off as absent. Two rows with the
        // same slug add the file once.
        if (fs::exists(fs::symlink_status(candidate, ec)) &&
            std::find(found.begin(), found.end(), candidate) == found.end())
          found.push_back(candidate);
      }
      outcome = !found.empty() ? Lookup::found : !candidates.empty() ? Lookup::nothing_at : Lookup::no_row;
    }
  }
  if (outcome == Lookup::found)
    return read_authored_schema(path, found.front(), std::vector<fs::path>(found.begin() + 1, found.end()));

  SchemaMap map = derived_start(path);
  // Ends a reason with the outcome of the lookup. It runs only after the `found` case has
  // returned, so the default branch stands for `nothing_at` and has at least one candidate to
  // name.
  const auto absence = [&]() {
    std::string where;
    switch (outcome) {
      case Lookup::unreadable: where = "the HQ registry could not be read to find one"; break;
      case Lookup::no_row: where = "no registry row has this path, so there is no slug to look one up by"; break;
      default: {
        std::string joined;
        for (const auto& c : candidates) joined += (joined.empty() ? "" : " or ") + c;
        where = fmt::format("nothing at {}", joined);
      }
    }
    return fmt::format("; no authored schema exists for it either ({}), and a project below the schema threshold has none by design",
                       where);
  };
  std::error_code ec;
  const fs::path project = fs::canonical(path, ec);
  if (ec || !fs::is_directory(project, ec)) {
    map.status = "missing";
    map.reason = "the registry path does not exist on disk";
    return map;
  }
  bool within = false;
  for (const auto& root : roots) {
    std::error_code root_ec;
    // Resolved like the project path, so links on either side do not affect the comparison; a root
    // that cannot be resolved is passed over.
    const fs::path real_root = fs::canonical(root, root_ec);
    if (!root_ec && !root.empty() && path_within(project, real_root)) within = true;
  }
  if (!within) {
    map.status = "outside-roots";
    map.reason = "this project is outside the HQ root and the Tamlix root, and the app does not read project data "
                 "outside them" + absence();
    return map;
  }
  std::string shape;
  ReaderResult (*reader)(ReaderContext&) = nullptr;
  // The first match wins, so the order matters: a Tauri app often has a package.json as well and
  // would otherwise be read as a plain JavaScript project.
  if (core::is_regular_file(project / "src-tauri" / "tauri.conf.json")) {
    shape = "tauri";
    reader = tauri_app_map;
  } else if (core::is_regular_file(project / "Package.swift")) {
    shape = "swiftpm";
    reader = swift_package_map;
  } else if (core::is_regular_file(project / "package.json")) {
    shape = "esm";
    reader = node_app_map;
  } else {
    map.reason = "no recognised manifest: none of the files below exists in the project folder" + absence();
    return map;
  }
  // The root must be the canonical path, because read_project_file compares it with canonical file
  // paths.
  ReaderContext ctx{project, {}, 0, false};
  auto [nodes, edges] = reader(ctx);
  map.shape = shape;
  // Notes and the file count are kept whichever way the test below goes, so a thin map still tells
  // about skipped files.
  map.notes = std::move(ctx.notes);
  map.files_read = ctx.files_read;
  if (nodes.size() >= 2 && !edges.empty()) {
    map.status = "mapped";
    // Has to come before the nodes are moved into the map, since it reads their sources.
    map.uncovered = uncovered_folders(project, nodes);
    map.nodes = std::move(nodes);
    map.edges = std::move(edges);
    return map;
  }
  // The status is still "thin" from derived_start; only the reason is added.
  map.reason = fmt::format("the {} reader found {} part(s) and {} connection(s), too few to draw honestly", shape,
                           nodes.size(), edges.size()) +
               absence();
  return map;
}

// Sets the reason and leaves the status alone, so the caller must already have set it, as
// read_authored_schema does with "invalid".
SchemaMap schema_map_failed(SchemaMap map, std::string_view file, std::string_view reason) {
  map.reason = fmt::format("{} is not a usable schema: {}", file, reason);
  return map;
}

}  // namespace tamlix::design_docs
