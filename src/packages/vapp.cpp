/*
 * Reads, checks and writes packages, which are ZIP files of a strict shape. Opening goes from the
 * end record to the central directory, then through the entries in file order, unpacking each and
 * checking its CRC-32; path rules, manifest and checksums follow, and the first failure ends it.
 * Small entries stay in memory, while large ones in a file leave only their hash and position,
 * which check_entry_unchanged uses to read them again. Writing stores entries uncompressed, either
 * in memory at once or through ZipFileWriter, which needs begin, put and end for each entry and
 * finish at the last.
 */
#include "packages/vapp.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/vapp_manifest.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::packages {
namespace {

namespace fs = std::filesystem;

// Also keeps the `S - 22` in read_zip_container from wrapping below zero.
constexpr std::uint64_t kSmallestPackage = 52;
constexpr std::uint64_t kMaxDirectory = 67'108'864;      // 64 MiB
constexpr std::uint64_t kMaxKeptEntry = 67'108'864;      // 64 MiB, an always-kept entry read from a file
constexpr std::uint64_t kMaxSmallEntry = 1'048'576;      // 1 MiB
constexpr std::uint64_t kMaxKeptTotal = 134'217'728;     // 128 MiB of small entries
// In a 32-bit ZIP field this value says that the real one stands in a ZIP64 record.
constexpr std::uint32_t kNone32 = 0xFFFFFFFF;

// Little-endian: bytes 50 4B give 0x4B50. The caller must know that both bytes exist. The casts
// stop bytes above 0x7F from being sign-extended.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string read_error(std::string_view sentence) {
  return fmt::format("could not read the package: {}", core::sys::system_reason(sentence));
}

// These stay in memory however much is already kept, because the checks after the walk look them
// up among the entries with bytes and would not find a streamed one.
bool always_kept(std::string_view name) {
  return name == "mimetype" || name == "manifest.json" || name.starts_with("signature/") ||
         name == "agent/card.json" || name == "app/chat-cards.json";
}

// One central directory entry. After the walk in read_zip_container, exactly one of `bytes` and
// `streamed` is set.
struct Record {
  std::string name;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t local_offset = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  // Filled by the walk of the local headers.
  std::uint16_t local_extra = 0;
  std::optional<std::string> bytes;
  std::optional<StreamedEntry> streamed;
};

// Step 9: one central record at `pos` of the directory; `pos` moves past it.
Result<Record> read_central_record(std::string_view dir, std::size_t& pos) {
  // `pos` must not be past the end, or this unsigned subtraction would wrap. Each record's length
  // is checked before `pos` moves, which keeps that true from one call to the next.
  if (dir.size() - pos < 4) return fail("Container: cut short");
  if (u32(dir, pos) != 0x02014b50) return fail("Container: a broken central directory");
  if (dir.size() - pos < 46) return fail("Container: cut short");
  const std::uint16_t name_len = u16(dir, pos + 28), extra_len = u16(dir, pos + 30);
  if (dir.size() - pos - 46 < std::size_t{name_len} + extra_len) return fail("Container: cut short");
  Record r;
  r.name = std::string(dir.substr(pos + 46, name_len));
  if (!core::is_valid_utf8(r.name)) return fail("Container: a name that is not UTF-8");
  r.flags = u16(dir, pos + 8);
  r.method = u16(dir, pos + 10);
  r.crc32 = u32(dir, pos + 16);
  r.compressed_size = u32(dir, pos + 20);
  r.size = u32(dir, pos + 24);
  const std::uint16_t comment_len = u16(dir, pos + 32), disk_start = u16(dir, pos + 34);
  const std::uint32_t external = u32(dir, pos + 38);
  r.local_offset = u32(dir, pos + 42);
  // Bits 0 and 6 mark ordinary and strong encryption.
  if (r.flags & 0x0041) return fail(fmt::format("Container: {} is encrypted", r.name));
  // A data descriptor puts the CRC-32 and sizes after the data, so the local header could not be
  // compared with this record.
  if (r.flags & 0x0008) return fail(fmt::format("Container: {} uses a data descriptor", r.name));
  const bool ascii = std::all_of(r.name.begin(), r.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Bit 11 marks the name as UTF-8. A pure ASCII name reads the same either way and may go without
  // it.
  if (!(r.flags & 0x0800) && !ascii) return fail(fmt::format("Container: {} is not marked UTF-8", r.name));
  if (r.method != 0 && r.method != 8)
    return fail(fmt::format("Container: {} uses compression method {}", r.name, r.method));
  if (disk_start != 0 || r.compressed_size == kNone32 || r.size == kNone32 || r.local_offset == kNone32)
    return fail(fmt::format("Container: {} needs ZIP64", r.name));
  if (comment_len != 0) return fail(fmt::format("Container: {} has a file comment", r.name));
  if (r.name.ends_with('/')) return fail(fmt::format("Container: {} is a directory entry", r.name));
  // The upper 16 bits can carry a Unix mode, whose top four bits are the file type: 0xA1FF0000
  // gives 0xA, a link, while 0x81A40000 gives 8, a regular file.
  if ((external >> 28) == 0xA) return fail(fmt::format("Container: {} is a symbolic link", r.name));
  // `comment_len` is 0 by now, so the move stays within the length checked above.
  pos += 46 + std::size_t{name_len} + extra_len + comment_len;
  return r;
}

// Step 12, 2 to 4: the local header of a record, checked against it; the
// offset of its data.
Result<std::uint64_t> check_local_header(const PackageSource& source, Record& r, std::uint64_t dir_offset) {
  // read_range gives exactly 30 bytes or fails, so the fixed offsets below stay inside `head`.
  const std::string head = TAMLIX_TRY(read_range(source, r.local_offset, 30));
  if (u32(head, 0) != 0x04034b50) return fail(fmt::format("Container: {} has no local header", r.name));
  const std::uint16_t name_len = u16(head, 26);
  r.local_extra = u16(head, 28);
  const auto disagrees = [&] { return fail(fmt::format("Container: {}'s local header disagrees with the central directory", r.name)); };
  // ZIP readers differ in which of the two headers they go by, so any difference could make one
  // package unpack in two ways.
  if (u16(head, 6) != r.flags || u16(head, 8) != r.method || u32(head, 14) != r.crc32 ||
      u32(head, 18) != r.compressed_size || u32(head, 22) != r.size || name_len != r.name.size())
    return disagrees();
  const std::string local_name = TAMLIX_TRY(read_range(source, std::uint64_t{r.local_offset} + 30, name_len));
  if (local_name != r.name) return disagrees();
  // Summed in 64 bits, since an offset near 4 GiB plus the lengths would wrap in 32. The local
  // extra field may differ in length from the central one, so the data can be located only from
  // here.
  const std::uint64_t data = std::uint64_t{r.local_offset} + 30 + name_len + r.local_extra;
  if (data + r.compressed_size > dir_offset) return fail("Container: cut short");
  return data;
}

// Inflates piece by piece and passes each piece on before the whole is known to be good, so a
// caller must drop what its sink collected when this fails.
Result<void> inflate_range(const PackageSource& source, std::string_view name, std::uint64_t offset,
                           std::uint64_t compressed_size, std::uint64_t size, const Sink& sink) {
  z_stream z{};
  // Negative window bits mean raw deflate with no zlib header, the form ZIP uses; 15 allows the
  // largest window, 32 KiB.
  if (inflateInit2(&z, -15) != Z_OK) return fail(fmt::format("Container: {} does not inflate to its size", name));
  // Releases zlib's state on every way out, including an error from the sink.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  const std::string bad = fmt::format("Container: {} does not inflate to its size", name);
  // zlib needs room for output even when the entry is empty, so size 0 still gets one byte; large
  // entries reuse one buffer of 256 KiB.
  std::string out(std::min<std::uint64_t>(std::max<std::uint64_t>(size, 1), 256 * 1024), '\0');
  std::uint64_t produced = 0;
  bool finished = false;
  auto feed = [&](std::string_view chunk) -> Result<void> {
    if (finished) return {};  // what follows the stream's end is not looked at
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    // A chunk is no longer than the compressed size, which comes from a 32-bit field, so the cast
    // loses nothing.
    z.avail_in = static_cast<uInt>(chunk.size());
    // Goes on after the chunk is used up, because zlib may still hold output that did not fit the
    // buffer. A round that yields nothing ends it.
    while (z.avail_in > 0 || !finished) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t got = out.size() - z.avail_out;
      // Z_BUF_ERROR only says that no progress was possible. With no output it can simply be a
      // request for the next chunk, which the lines below tell apart from a stall.
      if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && got == 0)) return fail(bad);
      produced += got;
      // Checked before the sink is called, so the sink never receives more than `size` bytes,
      // however far the data would expand.
      if (produced > size) return fail(bad);
      if (got > 0) TAMLIX_TRY(sink(std::string_view(out.data(), got)));
      if (rc == Z_STREAM_END) {
        finished = true;
        break;
      }
      if (got == 0 && z.avail_in == 0) break;  // wants more input
      // Input is left but zlib can do nothing with it, and another round would loop forever.
      if (rc == Z_BUF_ERROR) return fail(bad);
    }
    return {};
  };
  TAMLIX_TRY(stream_range(source, offset, compressed_size, feed));
  // Catches a stream that breaks off before its end mark and one that ends short of the declared
  // size.
  if (!finished || produced != size) return fail(bad);
  return {};
}

}  // namespace

// ---- Reading ranges and entries ----

Result<std::string> read_range(const PackageSource& source, std::uint64_t offset, std::uint64_t length) {
  // Testing the offset first keeps the subtraction from wrapping, and no sum of the two is formed
  // that could overflow.
  if (offset > source.length || length > source.length - offset) return fail("Container: cut short");
  if (!source.is_file()) return std::string(source.bytes.substr(offset, length));
  auto out = core::sys::read_at(source.fd, offset, length, {});
  if (!out) return fail(read_error(out.error()));
  // The file can shrink after its length was taken, so a short read is still possible here.
  if (out->size() < length) return fail("Container: cut short");
  return std::move(*out);
}

// Bytes in memory reach the sink in one call, even when there are none. A file is read in pieces
// of at most kReadChunk, and a zero length makes no call.
Result<void> stream_range(const PackageSource& source, std::uint64_t offset, std::uint64_t length, const Sink& sink) {
  if (offset > source.length || length > source.length - offset) return fail("Container: cut short");
  if (!source.is_file()) return sink(source.bytes.substr(offset, length));
  std::uint64_t done = 0;
  while (done < length) {
    const std::string chunk = TAMLIX_TRY(read_range(source, offset + done, std::min<std::uint64_t>(kReadChunk, length - done)));
    TAMLIX_TRY(sink(chunk));
    done += chunk.size();
  }
  return {};
}

Result<void> read_entry_data(const PackageSource& source, std::string_view name, std::uint64_t data_offset,
                             std::uint64_t compressed_size, std::uint64_t size, std::uint16_t method,
                             const Sink& sink) {
  // Any method but 0 is inflated; read_central_record lets only 0 and 8 through.
  if (method == 0) {
    if (compressed_size != size) return fail(fmt::format("Container: {} is stored with two sizes", name));
    return stream_range(source, data_offset, compressed_size, sink);
  }
  return inflate_range(source, name, data_offset, compressed_size, size, sink);
}

// ---- Opening ----

Result<Package> read_package_manifest(const fs::path& path) {
  // The kind of file is checked before the open, since opening a pipe could wait for a writer.
  auto st = core::sys::stat(path, true);
  if (!st) return fail(read_error(st.error()));
  if (!S_ISREG(st->st_mode)) return fail("the package is not a plain file");
  if (static_cast<std::uint64_t>(st->st_size) > kMaxPackageBytes) return fail("the package is over 2 GiB");
  auto fd = core::sys::open(path, {.flags = O_RDONLY});
  if (!fd) return fail(read_error(fd.error()));
  // The path may lead to another file by now, so kind and size are taken again from the open
  // descriptor. read_zip_container repeats the size limit on this length.
  auto opened = core::sys::fstat(*fd, path);
  if (!opened) return fail(read_error(opened.error()));
  if (!S_ISREG(opened->st_mode)) return fail("the package is not a plain file");
  return read_zip_container(PackageSource::of_file(fd->get(), static_cast<std::uint64_t>(opened->st_size)), path);
}

Result<Package> read_package_bytes(std::string_view bytes) {
  return read_zip_container(PackageSource::of_bytes(bytes), std::nullopt);
}

Result<Package> read_zip_container(const PackageSource& source, const std::optional<fs::path>& path) {
  const std::uint64_t S = source.length;
  if (S > kMaxPackageBytes) return fail("the package is over 2 GiB");
  if (S < kSmallestPackage) return fail("Container: too small to be a package");
  // Read from one fixed place, with no search backwards: an archive comment or trailing bytes
  // would push the record away from here.
  const std::string end = TAMLIX_TRY(read_range(source, S - 22, 22));
  if (u32(end, 0) != 0x06054b50) return fail("Container: no end record at the very end (a comment, or bytes after it)");
  if (u16(end, 4) != 0 || u16(end, 6) != 0) return fail("Container: multi-disk archives are refused");
  if (u16(end, 20) != 0) return fail("Container: an archive comment is refused");
  const std::uint16_t on_disk = u16(end, 8), total = u16(end, 10);
  const std::uint32_t dir_size = u32(end, 12), dir_offset = u32(end, 16);
  // 0xFFFF entries or an offset of 0xFFFFFFFF are the ZIP64 markers.
  if (on_disk != total || total == 0xFFFF || dir_offset == kNone32)
    return fail("Container: ZIP64 or a split archive is refused");
  if (total > kMaxEntries) return fail("more than 60,000 files");
  // The directory must end where the end record starts: with S = 1000 and a directory of 178
  // bytes, its offset must be 800, as 800 + 178 = 978.
  if (std::uint64_t{dir_offset} + dir_size != S - 22)
    return fail("Container: bytes between the central directory and the end record");
  if (dir_size > kMaxDirectory) return fail("Container: the central directory is too large");

  const std::string dir = TAMLIX_TRY(read_range(source, dir_offset, dir_size));
  std::vector<Record> records;
  records.reserve(total);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < total; ++i) records.push_back(TAMLIX_TRY(read_central_record(dir, pos)));
  if (pos != dir.size()) return fail("Container: the central directory's size is wrong");

  // The central directory may list entries in any order, but the walk below needs them as they lie
  // in the file.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.local_offset < b.local_offset; });
  std::uint64_t unpacked = 0;
  // Only declared sizes, but enough to refuse early: reading later holds each entry to its
  // declared size, so the total cannot grow past this sum.
  for (const Record& r : records) unpacked += r.size;
  if (unpacked > kMaxUnpackedBytes) return fail("over 4 GiB unpacked");

  // P is where the next local header must start; M is how many unpacked bytes are held in memory
  // so far.
  std::uint64_t P = 0, M = 0;
  for (Record& r : records) {
    // A stored 20-byte mimetype with no extra field puts the next header at 30 + 8 + 20 = 58. Two
    // records sharing an offset fail here too, since P has moved on by then.
    if (r.local_offset != P) return fail("Container: bytes between entries, or entries out of place");
    const std::uint64_t data = TAMLIX_TRY(check_local_header(source, r, dir_offset));
    P = data + r.compressed_size;
    bool keep = true;
    // When the package is already in memory, each entry is kept and none is streamed.
    if (source.is_file()) {
      if (always_kept(r.name)) {
        if (r.size > kMaxKeptEntry) return fail(fmt::format("{} is too large", r.name));
      } else {
        // With 127.5 MiB held, an entry of 1 MiB is streamed, but a later one of 300 KiB still
        // fits and is kept. Always-kept entries add to M without being limited by it.
        keep = r.size <= kMaxSmallEntry && M + r.size <= kMaxKeptTotal;
      }
    }
    const std::string bad_crc = fmt::format("Container: {}'s CRC-32 is wrong", r.name);
    if (keep) {
      std::string bytes;
      // The size is only the header's claim so far, so at most 64 MiB is set aside before any data
      // has borne it out.
      bytes.reserve(std::min<std::uint64_t>(r.size, kMaxKeptEntry));
      TAMLIX_TRY(read_entry_data(source, r.name, data, r.compressed_size, r.size, r.method,
                                 [&](std::string_view chunk) -> Result<void> {
                                   bytes.append(chunk);
                                   return {};
                                 }));
      if (crc32_of(bytes) != r.crc32) return fail(bad_crc);
      M += r.size;
      r.bytes = std::move(bytes);
    } else {
      // The hash and the CRC-32 come from a single pass, and the bytes are then let go. The hash
      // is what check_package_checksums compares later, without reading the file again.
      core::Sha256 hash;
      std::uint32_t crc = 0;
      TAMLIX_TRY(read_entry_data(source, r.name, data, r.compressed_size, r.size, r.method,
                                 [&](std::string_view chunk) -> Result<void> {
                                   hash.update(chunk);
                                   crc = crc32_of(chunk, crc);
                                   return {};
                                 }));
      if (crc != r.crc32) return fail(bad_crc);
      r.streamed = StreamedEntry{core::to_hex(hash.finish()), data, r.compressed_size, r.size, r.crc32, r.method};
    }
  }
  // Closes the last gap: entries, directory and end record now cover the package without a break.
  // A package with no entries gets past this only with its directory at 0, and fails just below.
  if (P != dir_offset) return fail("Container: bytes before the central directory");
  // The records are in file order, so this is the entry that lies first, whatever the directory's
  // own order.
  if (records.empty() || records[0].name != "mimetype") return fail("Container: the first entry must be mimetype");
  // Stored and without an extra field, its text starts at byte 38, after a 30-byte header and an
  // 8-byte name, where it can be read without unpacking anything.
  if (records[0].method != 0 || records[0].local_extra != 0)
    return fail("Container: mimetype must be stored, with no extra field");
  if (records[0].bytes != kMimetype)
    return fail(fmt::format("Container: mimetype must say exactly {}", kMimetype));
  if (records.size() < 2 || records[1].name != "manifest.json")
    return fail("Container: the second entry must be manifest.json");

  Package pkg;
  std::set<std::string> seen;
  for (Record& r : records) {
    if (auto reason = check_package_path(r.name)) return fail(fmt::format("Path rules: {} {}", r.name, *reason));
    // On a file system that ignores case, app/Logo.png and app/logo.png would be one file, and the
    // second would overwrite the first.
    if (!seen.insert(core::ascii_lower(r.name)).second)
      return fail(fmt::format("Path rules: {} appears twice (names are compared case-insensitively)", r.name));
    if (r.bytes) pkg.files.emplace(r.name, std::move(*r.bytes));
    else pkg.streamed.emplace(r.name, std::move(*r.streamed));
    pkg.unpacked_bytes += r.size;
  }
  // Cannot throw: the second record was checked to have this name, and always_kept gave it bytes.
  const std::string& manifest = pkg.files.at("manifest.json");
  if (manifest.starts_with("\xEF\xBB\xBF")) return fail("manifest.json: no byte-order mark");
  auto parsed = core::json::parse_text(manifest);
  if (!parsed) return fail(fmt::format("manifest.json is not JSON: {}", parsed.error()));
  pkg.manifest = std::move(*parsed);
  TAMLIX_TRY(check_manifest_fields(pkg.manifest, pkg.files, pkg.streamed));
  // Comes after the manifest check, so a package that fails both reports the manifest.
  pkg.signed_by = TAMLIX_TRY(check_package_checksums(pkg.files, pkg.streamed));
  // Needed only to read streamed entries again. A package opened from memory has none and keeps no
  // path.
  if (!pkg.streamed.empty()) pkg.path = path;
  return pkg;
}

// ---- Path rules ----

std::optional<std::string_view> check_package_path(std::string_view name) {
  // The reason is worded to follow the name in a sentence, and no value means that the name
  // passes. The views point to literals, so they stay valid.
  if (name.empty() || name.size() > 255) return "is empty or longer than 255 bytes";
  if (name.starts_with('/') || name.find('\\') != std::string_view::npos) return "is not a relative / path";
  const bool native = name.starts_with("native/");
  std::string_view rest = name;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    // An empty segment also covers "app//x" and a name that ends in "/", whose last segment is
    // empty.
    if (seg.empty() || seg == "." || seg == "..") return "has an empty, . or .. segment";
    if (seg.starts_with('.')) return "is hidden (starts with a dot)";
    for (char c : seg) {
      if (core::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-') continue;
      // Only names below native/ may hold a plus sign.
      if (native && c == '+') continue;
      return native ? "has a character outside [A-Za-z0-9._+-]" : "has a character outside [A-Za-z0-9._-]";
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (name == "manifest.json" || name == "mimetype") return std::nullopt;
  const std::size_t slash = name.find('/');
  const std::string_view top = name.substr(0, slash);
  // A name without a slash is refused even if it is "app", so manifest.json and mimetype are the
  // only names at the top level.
  if (slash == std::string_view::npos ||
      !core::one_of(top, {"app", "docs", "agent", "store", "locales", "native", "signature"}))
    return "is not under app/, docs/, agent/, store/, locales/, native/ or signature/";
  return std::nullopt;
}

// ---- Checksums ----

Result<std::optional<std::string>> check_package_checksums(const Files& files, const Streamed& streamed) {
  auto it = files.find("signature/checksums.json");
  if (it == files.end()) return fail("Integrity: signature/checksums.json is missing");
  auto parsed = core::json::parse_text(it->second);
  if (!parsed) return fail("Integrity: checksums.json is not JSON");
  const core::json::Json& doc = *parsed;
  if (!doc.is_object() || core::json::text_of(doc, "algorithm") != "sha256")
    return fail("Integrity: checksums.json's algorithm must be sha256");
  if (!doc.contains("files") || !doc["files"].is_object()) return fail("Integrity: checksums.json has no files");
  const core::json::Json& listed = doc["files"];
  // By name, for the lookups: the ordered object's own find walks the list.
  std::unordered_map<std::string_view, const core::json::Json*> sums;
  // The keys and pointers refer into `parsed`, so the map is good only as long as that document
  // lives unchanged.
  sums.reserve(listed.size());
  for (const auto& [name, value] : listed.get_ref<const core::json::Json::object_t&>()) sums.emplace(name, &value);
  // `sha` is a function so that hashing waits until the name is known to be listed; for a streamed
  // entry it just returns the hash taken while opening.
  auto check = [&](const std::string& name, const auto& sha) -> Result<void> {
    if (name.starts_with("signature/")) {
      // checksums.json cannot contain its own hash, so these four names go without one. Any other
      // name in that folder is refused, as it would otherwise pass unhashed.
      if (core::one_of(name, {"signature/checksums.json", "signature/signature.json", "signature/share.json",
                                 "signature/encryption.json"}))
        return {};
      return fail(fmt::format("Integrity: {} isn't allowed under signature/", name));
    }
    auto entry = sums.find(name);
    if (entry == sums.end() || !entry->second->is_string())
      return fail(fmt::format("Integrity: {} has no checksum", name));
    if (entry->second->template get_ref<const std::string&>() != sha())
      return fail(fmt::format("Integrity: {} doesn't match its checksum", name));
    return {};
  };
  // This takes in mimetype and manifest.json, which need a checksum like the rest.
  for (const auto& [name, bytes] : files) TAMLIX_TRY(check(name, [&] { return core::sha256_hex(bytes); }));
  for (const auto& [name, entry] : streamed) TAMLIX_TRY(check(name, [&] { return entry.sha256; }));
  // The other direction: a listed name with no entry is refused too, so a file cannot be taken out
  // of the package unnoticed.
  for (const auto& [name, value] : listed.get_ref<const core::json::Json::object_t&>())
    if (!package_has_entry(files, streamed, name))
      return fail(fmt::format("Integrity: {} is listed but not in the package", name));
  // Runs last, when the entries are known to match the list of checksums.
  return check_signature_file(files);
}

// ---- Writing ----

namespace {

// The fields a local header and its central record share, flags to name length.
void put_entry_fields(std::string& out, std::string_view name, std::uint32_t crc, std::uint32_t size) {
  put16(out, 0x0800);  // names in UTF-8
  put16(out, 0);       // stored
  put16(out, 0);       // time 00:00
  // The DOS date packs years since 1980, month and day: 0 << 9 | 1 << 5 | 1 = 0x21. A fixed date
  // lets equal content give equal bytes.
  put16(out, 0x0021);  // 1 January 1980
  put32(out, crc);
  // Written twice, as compressed and as full size, which are equal for a stored entry.
  put32(out, size);
  put32(out, size);
  put16(out, static_cast<std::uint16_t>(name.size()));
}

}  // namespace

// Gives 30 bytes plus the name. The CRC-32 sits at byte 14, after the 4-byte signature and five
// 2-byte fields; ZipFileWriter::end relies on that place and on the two sizes following it.
std::string stored_local_header(std::string_view name, std::uint32_t crc, std::uint32_t size) {
  std::string out;
  put32(out, 0x04034b50);
  put16(out, 20);
  put_entry_fields(out, name, crc, size);
  put16(out, 0);
  out += name;
  return out;
}

// Gives 46 bytes plus the name. `offset` is where the entry's local header starts, counted from
// the start of the archive.
std::string stored_central_record(std::string_view name, std::uint32_t crc, std::uint32_t size,
                                  std::uint32_t offset) {
  std::string out;
  put32(out, 0x02014b50);
  put16(out, 20);
  put16(out, 20);
  put_entry_fields(out, name, crc, size);
  put16(out, 0);  // extra field
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  // The mode sits in the upper half: 0x81A4 is octal 100644.
  put32(out, 0x81A40000);  // a regular file, mode 0644
  put32(out, offset);
  out += name;
  return out;
}

// Gives the 22 bytes that must close the archive. The count is cut to 16 bits, so a caller has to
// stay below 65,535; the reader takes 60,000 at most.
std::string end_record(std::size_t entries, std::uint32_t directory_size, std::uint32_t directory_offset) {
  std::string out;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries));
  put16(out, static_cast<std::uint16_t>(entries));
  put32(out, directory_size);
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

// Entries are laid out in the order given, so mimetype and manifest.json must come first and
// second for the reader to take the result. Sizes and offsets are cut to 32 bits, so the whole
// must stay below 4 GiB.
std::string write_zip_container(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, directory;
  for (const auto& [name, bytes] : entries) {
    const std::uint32_t crc = crc32_of(bytes);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Must run before `out` grows, because its length at this moment is the offset of the entry's
    // local header.
    directory += stored_central_record(name, crc, size, static_cast<std::uint32_t>(out.size()));
    out += stored_local_header(name, crc, size);
    out += bytes;
  }
  const auto offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  out += end_record(entries.size(), static_cast<std::uint32_t>(directory.size()), offset);
  return out;
}

Result<void> read_file_chunks(int fd, std::string_view name, const Sink& sink) {
  // One buffer for every file: most files are small, and a fresh mebibyte each would be cleared for nothing.
  thread_local std::string chunk(kReadChunk, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      // A signal interrupted the read before any data came; the same read is tried again.
      if (errno == EINTR) continue;
      return fail(fmt::format("{}: {}", name, core::os_error_text(errno)));
    }
    if (n == 0) return {};
    TAMLIX_TRY(sink(std::string_view(chunk.data(), static_cast<std::size_t>(n))));
  }
}

// A write may take only part of the bytes, so the loop goes on with the rest. After a failure the
// buffer still holds bytes that are already in the file, so the writer must not be used again.
Result<void> ZipFileWriter::flush() {
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("could not write {}: {}", core::path_text(shown), core::os_error_text(errno)));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
    flushed_ += static_cast<std::uint64_t>(n);
  }
  buffer_.clear();
  return {};
}

Result<void> ZipFileWriter::raw(std::string_view bytes) {
  // Every byte of the archive passes through here, so this one limit also keeps the offsets within
  // their 32-bit fields.
  if (written() + bytes.size() > kMaxPackageBytes) return fail("over 2 GiB packed");
  buffer_.append(bytes);
  // Small entries gather in the buffer, which saves system calls and often leaves their headers
  // there for end() to fill in.
  if (buffer_.size() >= 4 * kReadChunk) TAMLIX_TRY(flush());
  return {};
}

Result<void> ZipFileWriter::begin(std::string_view name) {
  name_ = std::string(name);
  // Taken before the header is added, as the directory needs the header's start.
  header_at_ = written();
  sums_ = {};
  // The CRC-32 and sizes are not known until the data has passed, so zeros hold their place until
  // end().
  return raw(stored_local_header(name, 0, 0));
}

Result<void> ZipFileWriter::put(std::string_view bytes) {
  // 4,294,967,295 is the largest size a 32-bit field can hold; end() narrows the sum on the
  // strength of this check.
  if (sums_.size + bytes.size() > 4'294'967'295)
    return fail(fmt::format("{} is too large for a package (4 GiB)", name_));
  sums_.crc = crc32_of(bytes, sums_.crc);
  sums_.size += bytes.size();
  return raw(bytes);
}

Result<ZipFileWriter::Sums> ZipFileWriter::end() {
  const auto size = static_cast<std::uint32_t>(sums_.size);
  std::string fields;
  put32(fields, sums_.crc);
  put32(fields, size);
  put32(fields, size);
  // The CRC-32 and both sizes, 14 bytes into the local header.
  const std::uint64_t at = header_at_ + 14;
  // The header is still in the buffer: with header_at_ 1000 and flushed_ 900, the fields go to
  // position 1014 - 900 = 114. raw() adds a header in one piece and flush() empties the whole
  // buffer, so the 12 bytes are never split between buffer and file.
  if (at >= flushed_) {
    buffer_.replace(static_cast<std::size_t>(at - flushed_), fields.size(), fields);
  } else {
    TAMLIX_TRY(flush());
    for (std::string_view rest = fields; !rest.empty();) {
      // Writes in place without moving the file position, so later flushes still append. If 5 of
      // the 12 bytes went out, the next try starts at `at` + 5. Since `at` counts from the start
      // of the archive, the archive must begin at offset 0 of the file.
      const ssize_t n = ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(at + (fields.size() - rest.size())));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(fmt::format("could not write {}: {}", core::path_text(shown), core::os_error_text(errno)));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // An entry enters the directory only here, so one that was begun but never ended would leave
  // bytes the directory does not know.
  directory_ += stored_central_record(name_, sums_.crc, size, static_cast<std::uint32_t>(header_at_));
  ++entries_;
  return sums_;
}

Result<void> ZipFileWriter::add(std::string_view name, std::string_view bytes) {
  TAMLIX_TRY(begin(name));
  TAMLIX_TRY(put(bytes));
  TAMLIX_TRY(end());
  return {};
}

Result<void> ZipFileWriter::finish() {
  // Offset and size are taken first, because adding the directory moves the end of the archive and
  // the exchange empties `directory_`. Each entry must have been ended by now.
  const auto offset = static_cast<std::uint32_t>(written());
  const auto size = static_cast<std::uint32_t>(directory_.size());
  TAMLIX_TRY(raw(std::exchange(directory_, {})));
  TAMLIX_TRY(raw(end_record(entries_, size, offset)));
  return flush();
}

// ---- Small questions ----

bool is_content_entry(std::string_view name) { return name != "mimetype" && !name.starts_with("signature/"); }

// Passing an earlier result continues it, so the CRC-32 of "ab" equals crc32_of("b",
// crc32_of("a")). Empty input returns `crc` unchanged.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
  // zlib takes at most 4 GiB a call on every platform; feed larger pieces in parts.
  while (!bytes.empty()) {
    // Pieces of 1 GiB fit zlib's 32-bit length: 2.5 GiB takes three calls.
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n)));
    bytes.remove_prefix(n);
  }
  return crc;
}

bool package_has_entry(const Files& files, const Streamed& streamed, std::string_view name) {
  const std::string key(name);
  return files.contains(key) || streamed.contains(key);
}

bool has_entry_under(const Files& files, const Streamed& streamed, std::string_view prefix) {
  const std::string key(prefix);
  // The keys are sorted, so the first one not below the prefix starts with it if any does, and one
  // look is enough. End the prefix with "/" to match a folder, as "doc" would also match
  // "docs/a.md".
  auto in_files = files.lower_bound(key);
  if (in_files != files.end() && in_files->first.starts_with(prefix)) return true;
  auto in_streamed = streamed.lower_bound(key);
  return in_streamed != streamed.end() && in_streamed->first.starts_with(prefix);
}

Result<std::string> check_entry_unchanged(const Package& package, std::string_view name) {
  const std::string key(name);
  // Bytes in memory passed their checks at opening and need no second reading; the caller gets a
  // copy.
  if (auto it = package.files.find(key); it != package.files.end()) return it->second;
  auto it = package.streamed.find(key);
  if (it == package.streamed.end() || !package.path) return fail(fmt::format("{} is not in the package", name));
  const StreamedEntry& e = it->second;
  auto fd = core::sys::open(*package.path, {.flags = O_RDONLY});
  if (!fd) return fail(read_error(fd.error()));
  auto st = core::sys::fstat(*fd, *package.path);
  if (!st) return fail(read_error(st.error()));
  // The length is the file's present one, so a file that has shrunk fails the range check instead
  // of being read past its end.
  const auto source = PackageSource::of_file(fd->get(), static_cast<std::uint64_t>(st->st_size));
  std::string bytes;
  bytes.reserve(std::min<std::uint64_t>(e.size, kMaxKeptEntry));
  const std::string changed = fmt::format("{} changed in the package file after it was checked", name);
  // A file that no longer reads as it did has changed as surely as one whose bytes differ.
  auto read = read_entry_data(source, name, e.data_offset, e.compressed_size, e.size, e.method,
                              [&](std::string_view chunk) -> Result<void> {
                                bytes.append(chunk);
                                return {};
                              });
  // The stored offset is used without looking at the headers again, so an entry that has moved
  // shows up as changed data. The quick CRC-32 comes first and spares the SHA-256 when it already
  // differs.
  if (!read || crc32_of(bytes) != e.crc32 || core::sha256_hex(bytes) != e.sha256) return fail(changed);
  return bytes;
}

}  // namespace tamlix::packages
