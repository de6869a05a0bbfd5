#pragma once
// A project's schema map: what it is made of and how the parts connect,
// drawn from HQ's schema file for the project or derived from the project's
// own files. Only reads; a missing map is a status with its reason.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/records_apps.hpp"

namespace tamlix::design_docs {

struct MapNode {
  std::string id;
  std::string label;
  std::string group;
  std::string kind;
  std::optional<std::string> role;
  std::string source;
  std::vector<std::string> detail;
};
TAMLIX_RECORD(MapNode, (id, req), (label, req), (group, req), (kind, req), (role, opt), (source, req), (detail, req));

struct MapEdge {
  std::string from;
  std::string to;
  std::string kind;
  std::vector<std::string> items;
  std::vector<std::string> evidence;
  std::uint64_t count = 0;
};
TAMLIX_RECORD(MapEdge, (from, req), (to, req), (kind, req), (items, req), (evidence, req), (count, req));

struct DbTable {
  std::string name;
  std::optional<std::string> group;
  std::optional<std::string> role;
  std::optional<std::string> source;
  std::vector<core::DbColumn> columns;
};
TAMLIX_RECORD(DbTable, (name, req), (group, opt), (role, opt), (source, opt), (columns, req));

struct Database {
  std::optional<std::string> engine;
  std::optional<std::string> source;
  std::vector<DbTable> tables;
};
TAMLIX_RECORD(Database, (engine, opt), (source, opt), (tables, req));

struct AuthoredNode {
  std::string id;
  std::string label;
  std::string group;
  std::string kind;
  std::optional<std::string> role;
  std::optional<std::string> source;
  std::vector<std::string> detail;
};
TAMLIX_RECORD(AuthoredNode, (id, req), (label, req), (group, req), (kind, req), (role, opt), (source, opt), (detail));

struct AuthoredEdge {
  std::string from;
  std::string to;
  std::string kind;
  std::vector<std::string> items;
  std::vector<std::string> evidence;
};
TAMLIX_RECORD(AuthoredEdge, (from, req), (to, req), (kind, req), (items), (evidence));

struct AuthoredFile {
  std::vector<AuthoredNode> nodes;
  std::vector<AuthoredEdge> edges;
  std::optional<Database> database;
};
TAMLIX_RECORD(AuthoredFile, (nodes, req), (edges, req), (database, opt));

struct SchemaMap {
  std::string status;
  std::string origin;
  std::optional<std::string> authored_modified;
  std::optional<std::string> shape;
  std::string project;
  std::optional<std::string> reason;
  std::vector<std::string> checked;
  std::vector<MapNode> nodes;
  std::vector<MapEdge> edges;
  std::vector<std::string> uncovered;
  std::vector<std::string> notes;
  std::uint64_t files_read = 0;
  std::optional<Database> database;
};
TAMLIX_RECORD(SchemaMap, (status, req), (origin, req), (authored_modified, opt), (shape, opt), (project, req),
              (reason, opt), (checked, req), (nodes, req), (edges, req), (uncovered, req), (notes, req),
              (files_read, req), (database, opt));

// ---- What the readers share ----

struct ReaderContext {
  std::filesystem::path root;  // canonical
  std::vector<std::string> notes;
  std::uint64_t files_read = 0;
  bool cap_noted = false;
};

// The project file's text within the map's limits; never a secret file, and
// never a file that lies, once links are followed, outside the project.
std::optional<std::string> read_project_file(ReaderContext& ctx, const std::filesystem::path& file);
// Files under `folder` with one of the extensions, depth first in name order;
// a folder reached twice through links is entered once.
void collect_files(const std::filesystem::path& folder, const std::vector<std::string>& exts,
                   std::vector<std::filesystem::path>& out);
std::filesystem::path normalize_path(const std::filesystem::path& path);
std::string display_path(const std::filesystem::path& root, const std::filesystem::path& path);
std::optional<std::filesystem::path> resolve_module(std::string_view spec, const std::filesystem::path& importer,
                                                    const std::filesystem::path& web_root);
std::optional<std::filesystem::path> resolve_script_src(std::string_view src, const std::filesystem::path& html,
                                                        const std::filesystem::path& web_root);

using NodeMap = std::map<std::string, MapNode>;
using EdgeMap = std::map<std::tuple<std::string, std::string, std::string>, MapEdge>;

MapNode file_node(const std::filesystem::path& root, const std::filesystem::path& file,
                  const std::filesystem::path& label_base, std::string group, const std::optional<std::string>& text,
                  std::string kind);
void add_edge(EdgeMap& edges, const std::string& from, const std::string& to, const std::string& kind,
              const std::optional<std::string>& item, const std::string& evidence);
std::vector<MapEdge> connected_edges(const EdgeMap& edges, const NodeMap& nodes);
std::vector<std::string> uncovered_folders(const std::filesystem::path& root, const std::vector<MapNode>& nodes);

using ReaderResult = std::pair<std::vector<MapNode>, std::vector<MapEdge>>;

// A JavaScript project followed from its entry points through its imports.
ReaderResult node_app_map(ReaderContext& ctx);

// The modules a Rust text names through crate::, super:: (or bare, in the
// entry file), with the offset of each reference.
std::vector<std::pair<std::string, std::size_t>> module_refs(std::string_view text,
                                                             const std::vector<std::string>& modules, bool entry);
// A Tauri app: its Rust modules, its web front end and the commands between.
ReaderResult tauri_app_map(ReaderContext& ctx);
// A Swift package: its targets, products and outside packages.
ReaderResult swift_package_map(ReaderContext& ctx);

// ---- The map ----

// The map with its reason set to "{file} is not a usable schema: {reason}".
SchemaMap schema_map_failed(SchemaMap map, std::string_view file, std::string_view reason);

SchemaMap read_authored_schema(const std::string& project, const std::filesystem::path& file,
                               const std::vector<std::filesystem::path>& others);

// The registry's (slug, path) rows, from REGISTRY.md's text.
using RegistryPaths = std::function<std::vector<std::pair<std::string, std::string>>(std::string_view text)>;

// The map of the project at `path`, read under the roots (HQ's first).
SchemaMap build_schema_map(const std::string& path, const std::vector<std::filesystem::path>& roots,
                           const RegistryPaths& registry_paths);

}  // namespace tamlix::design_docs
