/*
 * Turns an app folder into one package file and hands back the package as re-read from disk.
 * Walking the folder yields the file list and path problems. A first pass over the files then
 * records sizes, CRCs and SHA-256 sums in a plan, from which the checksum list and optional
 * signature are made. Only then is the output created, and a second pass copies each file while
 * comparing it with the plan. That comparison matters because the checksums are already fixed when
 * the bytes are written.
 */
#include "packages/vapp_pack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/code_view.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/vapp_manifest.hpp"
#include "packages/vapp_schema.hpp"

namespace tamlix::packages {
namespace {

namespace fs = std::filesystem;


// A returned failure stops the walk, while path-rule breaches gather in `out.problems` so that
// several can be reported at once. `root` is a reference and must outlive the walker.
struct Walker {
  const fs::path& root;
  FolderWalk out;

  Result<void> walk(const std::string& rel) {
    const fs::path dir = rel.empty() ? root : root / rel;
    std::vector<std::string> names;
    std::error_code ec;
    // A failed increment ends the loop with `ec` set, so the check after it covers both opening
    // and reading the directory.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec) return fail(fmt::format("{}: {}", rel.empty() ? "the folder" : rel, core::os_error_text(ec.value())));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // Skipping a dot name also skips everything below it when it is a folder.
      if (name.starts_with('.')) continue;
      const std::string path = rel.empty() ? name : fmt::format("{}/{}", rel, name);
      auto looked = core::sys::stat(root / path, false);
      if (!looked) return fail(std::string(core::sys::system_reason(looked.error())));
      const struct stat& st = *looked;
      if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a link: copy the file itself into the folder", path));
      if (S_ISDIR(st.st_mode)) {
        // Only the top-level signature folder is left out, since pack() generates its entries;
        // "docs/signature" is still walked.
        if (!(rel.empty() && name == "signature")) TAMLIX_TRY(walk(path));
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      // The mimetype entry is generated too, and skipping top-level .vapp files keeps an earlier
      // package out of the new one.
      if (rel.empty() && (name == "mimetype" || name.ends_with(".vapp"))) continue;
      if (auto reason = check_package_path(path)) {
        // This depends on the wording of the reason: only one containing "character" gets a
        // suggested name.
        if (reason->find("character") != std::string_view::npos) {
          std::string better;
          // Each component is cleaned separately so the slashes survive: "a/b/c" goes through as
          // "a", "b" and "c".
          for (std::string_view rest = path;;) {
            const std::size_t slash = rest.find('/');
            better += core::safe_path_component(rest.substr(0, slash));
            if (slash == std::string_view::npos) break;
            better += '/';
            rest.remove_prefix(slash + 1);
          }
          out.problems.push_back(fmt::format("{} {} (call it {})", path, *reason, better));
        } else {
          out.problems.push_back(fmt::format("{} {}", path, *reason));
        }
      }
      // Tested before the push, so exactly kMaxEntries files still pass. Files with path problems
      // count too.
      if (out.files.size() == kMaxEntries) return fail("over 60,000 files");
      out.files.push_back({path, root / path});
    }
    return {};
  }
};

// A folder file opened below the folder, never through a link, and only
// when it still is a plain file.
Result<core::sys::Fd> open_folder_file(const fs::path& folder, const std::string& name) {
  // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place; the fstat below
  // then judges the opened descriptor, not the name.
  auto fd = core::sys::open_beneath(folder, name, {.flags = O_RDONLY | O_NONBLOCK});
  if (!fd) return fail(fmt::format("{}: {}", name, core::sys::system_reason(fd.error())));
  if (auto st = core::sys::fstat(*fd, folder / name); !st || !S_ISREG(st->st_mode))
    return fail(fmt::format("{} changed while it was being packed; pack it again", name));
  return std::move(*fd);
}

// When `file` is null the content is in `bytes`. Otherwise it points into the walked file list,
// which must not be reordered or resized once the plan refers to it.
struct PlanEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::string bytes;  // for a generated entry
  const FolderFile* file = nullptr;
};

// Takes exactly three dot-separated numbers without leading zeros: "1.0.0" passes, while "1.0",
// "01.0.0" and "1.0.0." fail, the last on its empty fourth part.
bool canonical_version(std::string_view v) {
  int parts = 0;
  for (std::string_view rest = v;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), core::is_ascii_digit) ||
        (part.size() > 1 && part[0] == '0'))
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts == 3;
}

Result<Package> pack(const fs::path& folder, const fs::path& out, const Signer& signer) {
  if (auto st = core::sys::stat(folder / "manifest.json", false); !st || !S_ISREG(st->st_mode))
    return fail("that folder has no manifest.json, so it isn't an app yet");
  FolderWalk walked = TAMLIX_TRY(walk_app_folder(folder));
  if (!walked.problems.empty()) {
    std::string joined;
    // At most six problems are spelled out; with nine, the text ends in "; and 3 more".
    for (std::size_t i = 0; i < walked.problems.size() && i < 6; ++i) joined += (i ? "; " : "") + walked.problems[i];
    if (walked.problems.size() >= 7) joined += fmt::format("; and {} more", walked.problems.size() - 6);
    return fail(fmt::format("Path rules: {}", joined));
  }

  auto manifest_fd = core::sys::open(folder / "manifest.json", {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!manifest_fd) return fail(fmt::format("manifest.json: {}", core::sys::system_reason(manifest_fd.error())));
  std::string manifest_bytes;
  TAMLIX_TRY(read_file_chunks(*manifest_fd, "manifest.json", [&](std::string_view c) -> Result<void> {
    manifest_bytes.append(c);
    return {};
  }));
  auto parsed = core::json::parse_text(manifest_bytes);
  if (!parsed) return fail(fmt::format("manifest.json is not JSON: {}", parsed.error()));
  const core::json::Json& manifest = *parsed;
  for (std::string_view key : {"name", "summary", "category"}) {
    const auto text = json_str(manifest, key);
    if (!text) continue;
    // The limit is in characters, not bytes, and falls back to 30 when the schema gives none.
    const std::uint64_t limit = schema_check_field(key).value_or(30);
    const std::size_t n = core::char_count(*text);
    if (n > limit) return fail(fmt::format("manifest.json: {} is {} characters; {} at most", key, n, limit));
  }
  // A missing or non-text version becomes empty text, which canonical_version refuses.
  const std::string_view version = json_str(manifest, "version").value_or("");
  if (!canonical_version(version)) return fail(fmt::format("manifest.json: version must look like 1.0.0, not {}", version));
  const core::json::Json& description = json_member(manifest, "description");
  if (!description.is_array() || description.empty() ||
      !std::all_of(description.begin(), description.end(),
                   [](const core::json::Json& p) { return p.is_string() && !p.get_ref<const std::string&>().empty(); }))
    return fail("manifest.json: description is a list of one or more paragraphs (strings)");

  std::vector<PlanEntry> plan;
  plan.push_back({"mimetype", kMimetype.size(), 0, std::string(kMimetype), nullptr});
  // The manifest is written out afresh, so its packed bytes can differ from the folder's; size and
  // hash are taken from this new text. It must stay second in the plan, because plan[1] is read
  // below.
  std::string manifest_text = manifest.dump(2, ' ', false, core::json::Json::error_handler_t::strict) + "\n";
  plan.push_back({"manifest.json", manifest_text.size(), 0, std::move(manifest_text), nullptr});
  std::vector<std::pair<std::string, std::string>> sums{{"mimetype", core::sha256_hex(kMimetype)},
                                                        {"manifest.json", core::sha256_hex(plan[1].bytes)}};
  std::erase_if(walked.files, [](const FolderFile& f) { return f.name == "manifest.json"; });
  // The walk sorts within each folder, which is not the order of full paths: it gives "a/x" before
  // "a.txt", but '.' sorts before '/', so here "a.txt" comes first.
  std::sort(walked.files.begin(), walked.files.end(),
            [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });

  std::uint64_t total = plan[1].size + kMimetype.size();
  for (const FolderFile& f : walked.files) {
    auto fd = TAMLIX_TRY(open_folder_file(folder, f.name));
    core::Sha256 hash;
    PlanEntry entry{f.name, 0, 0, {}, &f};
    TAMLIX_TRY(read_file_chunks(fd, f.name, [&](std::string_view c) -> Result<void> {
      hash.update(c);
      // Feeding the previous value back in makes the chunks add up to the CRC of the whole file.
      entry.crc = crc32_of(c, entry.crc);
      entry.size += c.size();
      return {};
    }));
    total += entry.size;
    if (total > kMaxUnpackedBytes) return fail("over 4 GiB unpacked");
    if (entry.size > 4'294'967'294) return fail(fmt::format("{} is too large for a package (4 GiB)", f.name));
    sums.emplace_back(f.name, core::to_hex(hash.finish()));
    plan.push_back(std::move(entry));
  }

  std::string checksums = checksums_json(sums);
  std::optional<std::string> signature;
  // The signer gets the very text stored as checksums.json, so that text must not change
  // afterwards. Neither signature entry is listed in it.
  if (signer) signature = TAMLIX_TRY(signer(checksums));
  plan.push_back({"signature/checksums.json", checksums.size(), 0, std::move(checksums), nullptr});
  if (signature) plan.push_back({"signature/signature.json", signature->size(), 0, std::move(*signature), nullptr});

  std::uint64_t packed = 22;
  // ZIP stores each name twice, in the local header (30 bytes plus name) and the central directory
  // (46 plus name). A 5-byte file called "a.js" counts 76 + 8 + 5 = 89.
  for (const PlanEntry& e : plan) packed += 76 + 2 * e.name.size() + e.size;
  if (packed > kMaxPackageBytes) return fail("over 2 GiB packed");

  auto created = core::sys::open(out, {.flags = O_WRONLY | O_CREAT | O_TRUNC, .mode = 0666});
  if (!created)
    return fail(fmt::format("could not write {}: {}", core::path_text(out), core::sys::system_reason(created.error())));
  ZipFileWriter output{*created, out};
  for (PlanEntry& e : plan) {
    if (!e.file) {
      TAMLIX_TRY(output.add(e.name, e.bytes));
      continue;
    }
    const std::string changed = fmt::format("{} changed while it was being packed; pack it again", e.name);
    auto fd = TAMLIX_TRY(open_folder_file(folder, e.name));
    TAMLIX_TRY(output.begin(e.name));
    std::uint64_t seen = 0;
    TAMLIX_TRY(read_file_chunks(fd, e.name, [&](std::string_view c) -> Result<void> {
      // Stops a file that has grown before any byte beyond its planned size is written; the
      // comparison after end() catches shrinking and same-length edits.
      if (seen + c.size() > e.size) return fail(changed);
      seen += c.size();
      return output.put(c);
    }));
    const ZipFileWriter::Sums sums = TAMLIX_TRY(output.end());
    if (sums.size != e.size || sums.crc != e.crc) return fail(changed);
  }
  TAMLIX_TRY(output.finish());
  // Closed explicitly because a write error may surface only here, and before the package is read
  // back.
  if (auto closed = created->close(out); !closed)
    return fail(fmt::format("could not write {}: {}", core::path_text(out), core::sys::system_reason(closed.error())));
  return read_package_manifest(out);
}

}  // namespace

// Path problems still count as success here, so the caller must look at `problems` itself.
Result<FolderWalk> walk_app_folder(const fs::path& folder) {
  Walker walker{folder, {}};
  TAMLIX_TRY(walker.walk(""));
  return std::move(walker.out);
}

// Keeps the order of `sums`. The comma goes before every entry but the first, and an empty list
// closes on the same line as "files": {}.
std::string checksums_json(const std::vector<std::pair<std::string, std::string>>& sums) {
  std::string out = "{\n  \"algorithm\": \"sha256\",\n  \"files\": {";
  for (std::size_t i = 0; i < sums.size(); ++i)
    out += fmt::format("{}\n    {}: {}", i ? "," : "", core::json::json_quoted(sums[i].first),
                       core::json::json_quoted(sums[i].second));
  return out + (sums.empty() ? "}\n}\n" : "\n  }\n}\n");
}

Result<Package> pack_app_folder(const fs::path& folder, const fs::path& out, const Signer& signer) {
  auto packed = pack(folder, out, signer);
  if (!packed) {
    // A failure midway leaves a partial package behind, so it is removed. An error from the
    // removal is dropped and the caller sees the original one.
    std::error_code ec;
    fs::remove(out, ec);
  }
  return packed;
}

}  // namespace tamlix::packages
