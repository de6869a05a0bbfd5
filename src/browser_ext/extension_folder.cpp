/*
 * Turns a folder, a .zip or a .crx into one installed extension folder, and finds and removes such
 * folders again. An install copies or unpacks the source into a staging folder, finds the manifest
 * there, has prepare_installed adapt the result, derives the id from the name and compares it with
 * what the caller expects. Only then are older copies renamed aside and the new folder renamed
 * into place. Lookup and removal both go through find_extension_dir, which accepts only ids that
 * extension_id_from_name leaves as they are. There is no index to keep in step: the folders on
 * disk are the whole state.
 */
#include "browser_ext/extension_folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "browser_ext/adaptation.hpp"
#include "browser_ext/extension_list.hpp"
#include "browser_ext/extension_sources.hpp"
#include "browser_ext/zip_module.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::browser_ext {

namespace fs = std::filesystem;
using core::json::Json;

namespace {

constexpr std::string_view kTooBig = "that is too big to be a browser extension";
constexpr std::string_view kNoManifest = "there is no manifest.json in it, so it isn't a web extension";
constexpr std::string_view kBadManifest = "its manifest.json is not valid JSON";

enum class Kind { missing, link, folder, file, other };

// Looks at the entry itself, so a link is reported as a link whatever it points to. A stat that
// fails for another reason than absence also reads as missing.
Kind kind_of(const fs::path& path) {
  auto looked = core::sys::stat(path, false);
  if (!looked) return Kind::missing;
  const mode_t mode = looked->st_mode;
  if (S_ISLNK(mode)) return Kind::link;
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISREG(mode)) return Kind::file;
  return Kind::other;
}

bool has_manifest(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "manifest.json", ec);
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

// Each byte goes through unsigned char first, because a plain char may be signed and a byte from
// 0x80 up would then fill the higher bits with ones. The caller must make sure four bytes exist at
// the offset. Bytes 01 02 00 00 give 513.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// One instance is passed by reference through the whole recursion, so the limits hold for the tree
// and not for each folder.
struct Counts {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

Result<void> copy_extension_tree(const fs::path& from, const fs::path& to, Counts& counts) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return core::fail(error_text(ec));
  fs::directory_iterator it(from, ec);
  if (ec) return core::fail(error_text(ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return core::fail(error_text(ec));
    const fs::path entry = it->path();
    const Kind kind = kind_of(entry);
    // kind_of does not look through links, so a link to a folder is never descended into and
    // cannot lead the recursion out of the tree or round in a loop.
    if (kind == Kind::folder) {
      TAMLIX_TRY(copy_extension_tree(entry, to / entry.filename(), counts));
    } else if (kind == Kind::file) {
      const auto size = fs::file_size(entry, ec);
      if (ec) return core::fail(error_text(ec));
      ++counts.files;
      counts.bytes += size;
      // Checked before the copy, so the file that crosses a limit is not written. Exactly
      // kExtensionMaxFiles files still pass; the next one fails.
      if (counts.files > kExtensionMaxFiles || counts.bytes > kExtensionMaxBytes) return core::fail(std::string(kTooBig));
      fs::copy_file(entry, to / entry.filename(), fs::copy_options::overwrite_existing, ec);
      if (ec) return core::fail(error_text(ec));
    }
    // Links and anything but files and folders stay behind.
  }
  return {};
}

// Accepts a manifest in the folder itself or one level down, for archives that wrap everything in
// one folder. The wrapper must be the only real sub-folder, not counting "__MACOSX": "my-ext"
// beside "__MACOSX" is found, but "a" beside "b" gives none, as the choice would be a guess. Loose
// files do not matter.
std::optional<fs::path> find_manifest_root(const fs::path& folder) {
  if (kind_of(folder / "manifest.json") == Kind::file) return folder;
  std::vector<fs::path> subs;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (kind_of(it->path()) != Kind::folder) continue;
    if (core::path_file_name(it->path()).starts_with("__MACOSX")) continue;
    subs.push_back(it->path());
  }
  if (ec || subs.size() != 1 || kind_of(subs[0] / "manifest.json") != Kind::file) return std::nullopt;
  return subs[0];
}

// A fraction, or anything but a whole number, counts as none.
std::int64_t manifest_version(const Json& manifest) {
  auto it = manifest.find("manifest_version");
  if (it == manifest.end() || !it->is_number_integer()) return 0;
  // An unsigned value above INT64_MAX would change its value when read as signed, so it becomes 0,
  // which the install refuses like any version but 2 and 3.
  return it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX ? 0 : it->get<std::int64_t>();
}

// Prefers the short name. A text still starting with "__MSG_" found no translation and is passed
// over, so that the placeholder does not become the id.
std::string name_for_id(const fs::path& top, const Json& manifest) {
  for (const char* key : {"short_name", "name"}) {
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string()) continue;
    const std::string text = localized_manifest_text(top, manifest, it->get<std::string>());
    if (!text.starts_with("__MSG_")) return text;
  }
  return {};
}

// Removes a folder tree without following links; errors are the system's.
Result<void> remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return core::fail(error_text(ec));
  return {};
}

// Deletes the staging folder on every way out of the install, early returns included. After a
// successful install the extension has already been renamed out, so only leftovers go. The error
// code overload keeps the destructor from throwing.
struct Staging {
  fs::path path;
  ~Staging() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

ExtensionSupport extensions_supported() { return {false, std::string(kNoExtensionHost)}; }

std::string extension_id_from_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = core::next_utf8_char(name, i);
    // The range test has to come before the cast: U+0161 cut down to a char would be 0x61, an "a".
    // "Dark  Mode!" becomes "dark-mode-" here, and the trimming below makes it "dark-mode".
    if (c < 0x80 && core::is_ascii_alnum(static_cast<char>(c))) out += static_cast<char>(std::tolower(static_cast<int>(c)));
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  // Cut first, trim after: the cut can leave a "-" at the end. In this order a finished id passes
  // through unchanged a second time, which find_extension_dir relies on.
  if (out.size() > kExtensionIdMax) out.resize(kExtensionIdMax);
  while (!out.empty() && out.back() == '-') out.pop_back();
  while (!out.empty() && out.front() == '-') out.erase(0, 1);
  return out.empty() ? "extension" : out;
}

std::optional<FoundExtension> find_extension_dir(const fs::path& data_dir, std::string_view id) {
  // An unchanged id holds only a-z, 0-9 and "-", so it is a single path component: "../x" would
  // turn into "x" and is refused. The "on" folder is tried first and wins if both exist.
  if (id.empty() || extension_id_from_name(id) != id) return std::nullopt;
  for (const auto& [sub, on] : {std::pair{"on", true}, std::pair{"off", false}}) {
    const fs::path folder = data_dir / "extensions" / sub / std::string(id);
    if (kind_of(folder) == Kind::folder && has_manifest(folder)) return FoundExtension{folder, on};
  }
  return std::nullopt;
}

// A folder that is missing or can't be opened gives an empty list, not an error. Directory order
// is unspecified, so the sort keeps the result stable between calls.
std::vector<fs::path> extension_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (kind_of(it->path()) == Kind::folder && has_manifest(it->path())) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::size_t> crx_zip_offset(std::string_view bytes) {
  // Sixteen bytes cover every header field read below, for both versions.
  if (bytes.size() < 16 || bytes.substr(0, 4) != "Cr24") return core::fail("not a .crx file");
  const std::uint32_t version = le32(bytes, 4);
  std::uint64_t offset = 0;
  // Version 2 has two lengths after the version, version 3 has one. A version 3 file with 500 at
  // byte 8 has its zip at 512. The sums are 64-bit, so two lengths near 4 GiB cannot wrap round to
  // a small offset.
  if (version == 2) offset = 16ull + le32(bytes, 8) + le32(bytes, 12);
  else if (version == 3) offset = 12ull + le32(bytes, 8);
  else return core::fail(fmt::format("a .crx version this can't read ({})", version));
  // The size test must come first, since substr throws when its start is past the end.
  if (offset + 4 > bytes.size() || bytes.substr(offset, 2) != "PK") return core::fail("the .crx has no zip inside");
  return static_cast<std::size_t>(offset);
}

Result<void> unzip_extension(const fs::path& archive, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return core::fail(error_text(ec));
  // Looked up once per process; a failure is kept too and is reported again by later calls.
  static const Result<void*> entry = core::own_module_entry(kZipModule);
  if (!entry) return core::fail(fmt::format("could not unpack it: {}", entry.error()));
  ZipLimits limits;
  limits.max_entries = kExtensionMaxFiles;
  limits.max_bytes = kExtensionMaxBytes;
  ZipUnpacked out;
  // The entry is a bare pointer, so ZipUnpackEntry has to match the module's real signature; the
  // compiler cannot check it. The outcome comes back in out.
  reinterpret_cast<ZipUnpackEntry>(*entry)(archive.c_str(), destination.c_str(), &limits, &out);
  if (!out.ok) return core::fail(fmt::format("could not unpack it: {}", out.error));
  return {};
}

Result<std::string> extension_suffix() { return core::hex_encode(TAMLIX_TRY(core::random_bytes(6))); }

Result<std::string> install_extension_dir(const fs::path& data_dir, const fs::path& source, const InstallExpect& expect) {
  const fs::path extensions = data_dir / "extensions";
  // Placed inside the extensions folder so that the last step can be a plain rename, which does
  // not work across file systems. Being outside "on" and "off", it is not listed as an extension.
  Staging staging{extensions / fmt::format(".staging-{}", TAMLIX_TRY(extension_suffix()))};
  const Kind kind = kind_of(source);
  if (kind == Kind::missing || kind == Kind::link) return core::fail("that path is a link or does not exist");
  if (kind == Kind::folder) {
    Counts counts;
    TAMLIX_TRY(copy_extension_tree(source, staging.path, counts));
  } else {
    const std::string ext = core::ascii_lower(core::path_text(source.extension()));
    std::error_code ec;
    const auto size = fs::file_size(source, ec);
    if (ec) return core::fail(error_text(ec));
    // This limits the packed size only; the unpacked size is limited through ZipLimits.
    if (size > kExtensionMaxBytes) return core::fail(std::string(kTooBig));
    if (ext == ".zip") {
      TAMLIX_TRY(unzip_extension(source, staging.path / "x"));
    } else if (ext == ".crx") {
      const auto bytes = TAMLIX_TRY(core::read_regular_file(source, {.max_bytes = kExtensionMaxBytes}));
      if (!bytes) return core::fail("that path is a link or does not exist");
      const std::size_t offset = TAMLIX_TRY(crx_zip_offset(*bytes));
      fs::create_directories(staging.path, ec);
      if (ec) return core::fail(error_text(ec));
      TAMLIX_TRY(core::write_bytes_atomic(staging.path / "ext.zip", std::string_view(*bytes).substr(offset)));
      TAMLIX_TRY(unzip_extension(staging.path / "ext.zip", staging.path / "x"));
    } else {
      return core::fail("pick an extension's folder, a .zip or a .crx");
    }
  }

  std::optional<fs::path> top = find_manifest_root(staging.path);
  // A copied folder sits in the staging folder itself, an archive in "x" below it. The first
  // search already finds "x/manifest.json", taking "x" as the single sub-folder; this one is for
  // an archive with a wrapper, such as "x/my-ext/manifest.json".
  if (!top) top = find_manifest_root(staging.path / "x");
  if (!top) return core::fail(std::string(kNoManifest));
  auto manifest = core::read_json_file(*top / "manifest.json");
  if (!manifest) return core::fail(std::string(kBadManifest));
  const std::int64_t version = manifest->is_object() ? manifest_version(*manifest) : 0;
  if (version != 2 && version != 3)
    return core::fail(fmt::format("manifest version {} is not one WebKit runs (2 or 3)", version));
  TAMLIX_TRY(prepare_installed(*top));
  // Read again so that the id and name come from the manifest as prepare_installed left it.
  manifest = core::read_json_file(*top / "manifest.json");
  if (!manifest) return core::fail(std::string(kBadManifest));
  std::string id = extension_id_from_name(manifest->is_object() ? name_for_id(*top, *manifest) : std::string());
  // Puts both spellings under one id, so that installing either replaces the other.
  if (id == "ubo-lite") id = "ublock-origin-lite";
  // Checked here, before anything installed is touched.
  if (expect.name) {
    std::string name;
    if (auto n = manifest->find("name"); n != manifest->end() && n->is_string())
      name = localized_manifest_text(*top, *manifest, n->get<std::string>());
    // A manifest without a usable name is compared by its id instead.
    if (name.empty()) name = id;
    if (name != *expect.name)
      return core::fail(fmt::format("the store sent {}, not {}; nothing was kept", json_string_literal(name), *expect.name));
  }
  if (expect.id && id != *expect.id)
    return core::fail(fmt::format("the download is not the extension asked for (it is {}, not {})", id, *expect.id));

  const auto old = find_extension_dir(data_dir, id);
  // An update keeps the state the extension had; a new one starts switched on.
  const bool on = old ? old->on : true;
  const fs::path target = extensions / (on ? "on" : "off") / id;
  // The older copies go aside and stay there until the new one is in place.
  std::vector<std::pair<fs::path, fs::path>> aside;
  auto put_back = [&] {
    for (const auto& [from, to] : aside) {
      std::error_code ec;
      fs::rename(to, from, ec);
    }
  };
  // Both places are cleared, so the id does not end up under "on" and "off" at once. A folder
  // can't be renamed over one that has content, so the old copy has to move first.
  for (const char* sub : {"on", "off"}) {
    const fs::path there = extensions / sub / id;
    const Kind k = kind_of(there);
    if (k == Kind::missing || k == Kind::link) continue;
    const fs::path away = extensions / fmt::format(".old-{}", TAMLIX_TRY(extension_suffix()));
    if (auto moved = core::sys::rename(there, away); !moved) {
      put_back();
      return core::fail(moved.error());
    }
    aside.emplace_back(there, away);
  }
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    put_back();
    return core::fail(error_text(ec));
  }
  if (auto moved = core::sys::rename(*top, target); !moved) {
    put_back();
    return core::fail(moved.error());
  }
  // The new copy is already in place, so a failed clean-up does not fail the install. What remains
  // lies outside "on" and "off" and is not listed.
  for (const auto& [from, away] : aside) (void)remove_tree(away);
  return id;
}

Result<void> remove_extension_dir(const fs::path& data_dir, std::string_view id) {
  const auto found = find_extension_dir(data_dir, id);
  if (!found) return core::fail("that extension isn't installed");
  const fs::path extensions = (data_dir / "extensions").lexically_normal();
  const fs::path folder = found->folder.lexically_normal();
  auto rest = folder.lexically_relative(extensions);
  // A second check before a recursive delete: the path relative to the extensions folder should
  // look like "on/some-id". One that is empty or starts with ".." would lie elsewhere.
  if (rest.empty() || *rest.begin() == "..") return core::fail("refused: not in the app's extensions folder");
  return remove_tree(folder);
}

}  // namespace tamlix::browser_ext
