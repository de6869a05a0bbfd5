/*
 * Checks what packages::read_package_bytes and read_package_manifest accept, and the sentence they
 * give when they refuse. A broken package is usually made in one of two ways: with_entry changes a
 * raw entry before the archive is written, or a lambda patches the finished bytes with set16,
 * set32 or insert. One loop runs the large table and compares whole sentences, so a row also fixes
 * which check speaks first when a package breaks several rules. The later tests cover what an
 * opened package holds, streaming from disk, the size and count limits, path reasons and the bytes
 * the writer produces.
 */
#include "packages/vapp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace {

// A package of raw entries whose one entry `name` is changed by `change`.
std::string with_entry(const std::string& name, const std::function<void(RawEntry&)>& change,
                       EntryList content = minimal_content()) {
  // The checksums file is already among these entries when `change` runs, so changing a listed
  // file's data leaves its recorded checksum stale. A row that does so and expects a Container or
  // manifest sentence also shows that this check comes before the integrity check.
  auto entries = raw_package_entries(minimal_manifest(), std::move(content));
  // The name is compared before `change` sees the entry, so a lambda may rename it. A name that
  // matches nothing leaves the package valid, and the row then fails because the package opens.
  for (RawEntry& e : entries)
    if (e.name == name) change(e);
  return raw_zip(entries);
}

std::string valid() { return make_package(); }

// The central record of the entry at `index` (in directory order).
std::size_t central_record_at(const std::string& zip, std::size_t index) {
  // A central record is 46 fixed bytes, then the name, extra field and comment, whose 16-bit
  // lengths sit at offsets 28, 30 and 32. get32 reads four bytes, so the mask keeps the low two,
  // which hold the field in little-endian order. Nothing stops the walk at the end of the
  // directory, so `index` must stay below the number of entries. In a minimal package index 2 is
  // app/index.html, after mimetype and manifest.json.
  std::size_t at = directory_at(zip);
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t name = get32(zip, at + 28) & 0xFFFF, extra = get32(zip, at + 30) & 0xFFFF,
                      comment = get32(zip, at + 32) & 0xFFFF;
    at += 46 + name + extra + comment;
  }
  return at;
}

// `bytes` is a function, so a package is built when its row is reached and not while the table is
// set up. `what` names the row in a failure message.
struct ContainerCase {
  const char* what;
  std::function<std::string()> bytes;
  std::string refusal;
};

}  // namespace

TEST(Container, EachBrokenRuleIsRefusedWithItsSentence) {
  const ContainerCase cases[] = {
      {"51 bytes", [] { return std::string(51, 'x'); }, "Container: too small to be a package"},
      {"an archive comment",
       [] {
         std::string z = valid();
         // Offset 20 of the end record is the comment length. With 3 there and three bytes
         // appended the archive is still well-formed ZIP, so the refusal comes from the rule that
         // the end record is the last thing in the file.
         set16(z, end_record_at(z) + 20, 3);
         return z + "abc";
       },
       "Container: no end record at the very end (a comment, or bytes after it)"},
      {"a byte after the end record", [] { return valid() + "x"; },
       "Container: no end record at the very end (a comment, or bytes after it)"},
      {"a second disk",
       [] {
         std::string z = valid();
         // Offset 6 holds the number of the disk on which the central directory starts.
         set16(z, end_record_at(z) + 6, 1);
         return z;
       },
       "Container: multi-disk archives are refused"},
      {"ZIP64 entry count",
       [] {
         std::string z = valid();
         // Offset 10 holds the total entry count, and 0xFFFF there is the ZIP marker for a count
         // that is kept in a ZIP64 record.
         set16(z, end_record_at(z) + 10, 0xFFFF);
         return z;
       },
       "Container: ZIP64 or a split archive is refused"},
      {"60,001 entries",
       [] {
         std::string z = valid();
         // Both counts, for this disk at 8 and in total at 10, are set so that they agree and the
         // limit is the rule that breaks. 60,001 still fits in 16 bits and stays below the 0xFFFF
         // marker.
         set16(z, end_record_at(z) + 8, 60'001);
         set16(z, end_record_at(z) + 10, 60'001);
         return z;
       },
       "more than 60,000 files"},
      {"a byte between directory and end record",
       [] {
         std::string z = valid();
         // The insert moves the end record but leaves its directory offset and size as they were,
         // so the directory now ends one byte before the record.
         z.insert(end_record_at(z), "x");
         return z;
       },
       "Container: bytes between the central directory and the end record"},
      {"a broken directory signature",
       [] {
         std::string z = valid();
         z[directory_at(z)] = 'Q';
         return z;
       },
       "Container: a broken central directory"},
      {"an encrypted entry", [] { return with_entry("app/index.html", [](RawEntry& e) { e.flags |= 1; }); },
       "Container: app/index.html is encrypted"},
      {"a strong-encryption entry", [] { return with_entry("app/index.html", [](RawEntry& e) { e.flags |= 0x40; }); },
       "Container: app/index.html is encrypted"},
      {"a data descriptor", [] { return with_entry("app/index.html", [](RawEntry& e) { e.flags |= 8; }); },
       "Container: app/index.html uses a data descriptor"},
      {"a UTF-8 name without its flag",
       [] {
         return with_entry("app/index.html", [](RawEntry& e) {
           e.name = "app/caf\xc3\xa9.html";
           // Zero clears the UTF-8 flag 0x0800. The next row uses the same name with its flags
           // untouched, passes this check and is stopped by the path rules instead.
           e.flags = 0;
         });
       },
       "Container: app/caf\xc3\xa9.html is not marked UTF-8"},
      {"a UTF-8 name with its flag",
       [] { return with_entry("app/index.html", [](RawEntry& e) { e.name = "app/caf\xc3\xa9.html"; }); },
       "Path rules: app/caf\xc3\xa9.html has a character outside [A-Za-z0-9._-]"},
      {"a name that is not UTF-8",
       [] { return with_entry("app/index.html", [](RawEntry& e) { e.name = "app/\xff.html"; }); },
       "Container: a name that is not UTF-8"},
      {"compression method 12", [] { return with_entry("app/index.html", [](RawEntry& e) { e.method = 12; }); },
       "Container: app/index.html uses compression method 12"},
      {"a size for ZIP64",
       [] {
         std::string z = valid();
         // Offset 24 of a central record is the uncompressed size, where 0xFFFFFFFF is the ZIP64
         // marker.
         set32(z, central_record_at(z, 2) + 24, 0xFFFFFFFF);
         return z;
       },
       "Container: app/index.html needs ZIP64"},
      {"a file comment", [] { return with_entry("app/index.html", [](RawEntry& e) { e.comment = "hi"; }); },
       "Container: app/index.html has a file comment"},
      {"a directory entry",
       [] {
         auto entries = raw_package_entries();
         entries.insert(entries.begin() + 2, stored("app/", ""));
         return raw_zip(entries);
       },
       "Container: app/ is a directory entry"},
      {"a symbolic link",
       [] { return with_entry("app/index.html", [](RawEntry& e) { e.external = 0xA1FF0000; }); },
       "Container: app/index.html is a symbolic link"},
      {"stray bytes at the end of the directory",
       [] {
         std::string z = valid();
         // Taken before the insert, so the end record sits at `end` + 2 afterwards.
         const std::size_t end = end_record_at(z);
         z.insert(end, "PK");
         // The directory size at offset 12 grows by the two stray bytes. They therefore count as
         // part of the directory, and what fails is the walk over its records, which finishes two
         // bytes short of the stated size.
         set32(z, end + 2 + 12, get32(z, end + 2 + 12) + 2);
         return z;
       },
       "Container: the central directory's size is wrong"},
      {"a gap between entries",
       [] {
         std::string z = valid();
         // The local header of manifest.json moves one byte on; the central record says so.
         const std::size_t manifest_at = 30 + 8 + packages::kMimetype.size();
         z.insert(manifest_at, "x");
         // The end record still holds the offset from before the insert, so one is added here and
         // written back below.
         const std::size_t dir = directory_at(z) + 1;
         // An end record without a comment is 22 bytes long, and its directory offset is at 16
         // within it.
         set32(z, z.size() - 22 + 16, static_cast<std::uint32_t>(dir));
         for (std::size_t i = 0, at = dir; at < z.size() - 22; ++i) {
           // Offset 42 is where the entry's local header starts. The first entry still starts at
           // 0, so it is skipped; the others have moved by one. With all offsets true again, the
           // gap is the one thing left to refuse.
           if (i > 0) set32(z, at + 42, get32(z, at + 42) + 1);
           // The step leaves out extra field and comment lengths because this package has neither
           // in its central records.
           at += 46 + (get32(z, at + 28) & 0xFFFF);
         }
         return z;
       },
       "Container: bytes between entries, or entries out of place"},
      {"a broken local header",
       [] {
         std::string z = valid();
         // The local header is found through the central record's offset field, as a reader would
         // find it.
         const std::size_t at = get32(z, central_record_at(z, 2) + 42);
         z[at] = 'Q';
         return z;
       },
       "Container: app/index.html has no local header"},
      {"a local header that disagrees",
       [] {
         std::string z = valid();
         const std::size_t at = get32(z, central_record_at(z, 2) + 42);
         // Offset 14 of a local header is the CRC-32. The central record keeps the real one, so
         // the two now differ.
         set32(z, at + 14, 1234);
         return z;
       },
       "Container: app/index.html's local header disagrees with the central directory"},
      {"data that runs into the directory",
       [] {
         std::string z = valid();
         // Index 4 is signature/checksums.json, the last of the five entries, so its data ends
         // where the directory begins.
         const std::size_t last = central_record_at(z, 4);
         const std::size_t local = get32(z, last + 42);
         // Compressed and uncompressed size are raised together, here in the central record and on
         // the next line in the local header. The headers then agree and the stored entry has one
         // size, which leaves the overlap of one byte with the directory as the fault.
         for (std::size_t at : {last + 20, last + 24}) set32(z, at, get32(z, at) + 1);
         for (std::size_t at : {local + 18, local + 22}) set32(z, at, get32(z, at) + 1);
         return z;
       },
       "Container: cut short"},
      {"a stray byte before the directory",
       [] {
         std::string z = valid();
         const std::size_t dir = directory_at(z);
         z.insert(dir, "x");
         // The offset is moved past the stray byte, so the directory itself is found and the byte
         // lies between the last entry's data and the directory.
         set32(z, z.size() - 22 + 16, static_cast<std::uint32_t>(dir + 1));
         return z;
       },
       "Container: bytes before the central directory"},
      {"a wrong CRC-32",
       [] {
         return with_entry("app/index.html", [](RawEntry& e) {
           e.crc = 7;
           // Set together with the CRC so that the 7 reaches the archive in place of the real
           // checksum.
           e.crc_given = true;
         });
       },
       "Container: app/index.html's CRC-32 is wrong"},
      {"a stored entry with two sizes",
       [] { return with_entry("app/index.html", [](RawEntry& e) { e.size = static_cast<std::uint32_t>(e.data.size() + 1); }); },
       "Container: app/index.html is stored with two sizes"},
      {"a deflated entry short of its size",
       [] {
         return with_entry("app/index.html", [](RawEntry& e) {
           const std::string plain = e.data;
           e = deflated(e.name, plain);
           // The stream is sound but yields one byte fewer than the size now claims.
           e.size += 1;
         });
       },
       "Container: app/index.html does not inflate to its size"},
      {"a deflated entry past its size",
       [] {
         return with_entry("app/index.html", [](RawEntry& e) {
           const std::string plain = e.data;
           e = deflated(e.name, plain);
           // Here the stream yields one byte more than the size allows. It must be refused and not
           // cut to fit.
           e.size -= 1;
         });
       },
       "Container: app/index.html does not inflate to its size"},
      {"a damaged deflate stream",
       [] {
         return with_entry("app/index.html", [](RawEntry& e) {
           // The method says deflate while the data stays plain text. Size and CRC are those of
           // the plain text, so the stream itself is what cannot be read.
           e.method = 8;
           e.size = static_cast<std::uint32_t>(e.data.size());
           e.crc = packages::crc32_of(e.data);
           e.crc_given = true;
         });
       },
       "Container: app/index.html does not inflate to its size"},
      {"manifest.json first",
       [] {
         auto entries = raw_package_entries();
         std::swap(entries[0], entries[1]);
         return raw_zip(entries);
       },
       "Container: the first entry must be mimetype"},
      {"a deflated mimetype",
       [] {
         // The content is right after inflating; what is refused is that it is compressed at all.
         return with_entry("mimetype", [](RawEntry& e) { e = deflated("mimetype", packages::kMimetype); });
       },
       "Container: mimetype must be stored, with no extra field"},
      {"a mimetype with an extra field",
       [] { return with_entry("mimetype", [](RawEntry& e) { e.local_extra = std::string("\x01\x00\x00\x00", 4); }); },
       "Container: mimetype must be stored, with no extra field"},
      {"a mimetype that ends in a newline",
       [] { return with_entry("mimetype", [](RawEntry& e) { e.data += "\n"; }); },
       "Container: mimetype must say exactly application/vnd.tamlix.app+zip"},
      {"manifest.json third",
       [] {
         auto entries = raw_package_entries();
         std::swap(entries[1], entries[2]);
         return raw_zip(entries);
       },
       "Container: the second entry must be manifest.json"},
      {"a top-level file", [] { return make_package(minimal_manifest(), {{"app/index.html", "x"}, {"store/icon.png", "i"}, {"README.md", "r"}}); },
       "Path rules: README.md is not under app/, docs/, agent/, store/, locales/, native/ or signature/"},
      {"a hidden file", [] { return make_package(minimal_manifest(), {{"app/index.html", "x"}, {"app/.env", "s"}, {"store/icon.png", "i"}}); },
       "Path rules: app/.env is hidden (starts with a dot)"},
      {"an empty segment", [] { return make_package(minimal_manifest(), {{"app/index.html", "x"}, {"app//x", "s"}, {"store/icon.png", "i"}}); },
       "Path rules: app//x has an empty, . or .. segment"},
      {"a climb out of the folder", [] { return make_package(minimal_manifest(), {{"app/index.html", "x"}, {"app/../../x", "s"}, {"store/icon.png", "i"}}); },
       "Path rules: app/../../x has an empty, . or .. segment"},
      {"an absolute name", [] { return make_package(minimal_manifest(), {{"app/index.html", "x"}, {"/etc/passwd", "s"}, {"store/icon.png", "i"}}); },
       "Path rules: /etc/passwd is not a relative / path"},
      {"a backslash", [] { return make_package(minimal_manifest(), {{"app/index.html", "x"}, {"app\\x", "s"}, {"store/icon.png", "i"}}); },
       "Path rules: app\\x is not a relative / path"},
      {"a plus outside native/", [] { return make_package(minimal_manifest(), {{"app/index.html", "x"}, {"app/x+y.js", "s"}, {"store/icon.png", "i"}}); },
       "Path rules: app/x+y.js has a character outside [A-Za-z0-9._-]"},
      {"case twins", [] { return make_package(minimal_manifest(), {{"app/A.js", "1"}, {"app/a.js", "2"}, {"app/index.html", "x"}, {"store/icon.png", "i"}}); },
       "Path rules: app/a.js appears twice (names are compared case-insensitively)"},
      {"the same name twice",
       [] {
         auto entries = raw_package_entries();
         // The copy goes right after the real app/index.html, which is at index 2.
         entries.insert(entries.begin() + 3, stored("app/index.html", "again"));
         return raw_zip(entries);
       },
       "Path rules: app/index.html appears twice (names are compared case-insensitively)"},
      {"a byte-order mark",
       [] { return with_entry("manifest.json", [](RawEntry& e) { e.data = "\xEF\xBB\xBF" + e.data; }); },
       "manifest.json: no byte-order mark"},
      {"an upper-case checksum",
       [] {
         return with_entry("signature/checksums.json", [](RawEntry& e) {
           // The text must be the page that the minimal package holds. If that fixture changes,
           // replace_all finds nothing, the package stays valid and this row fails.
           const std::string sum = core::sha256_hex("<!doctype html><p>hi</p>");
           std::string upper = sum;
           for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           // The value is the same number in capitals, so this shows that checksums are compared
           // as text, in lower case.
           e.data = core::replace_all(e.data, sum, upper);
         });
       },
       "Integrity: app/index.html doesn't match its checksum"},
      {"a changed file",
       [] { return with_entry("app/index.html", [](RawEntry& e) { e.data[3] ^= 1; }); },
       "Integrity: app/index.html doesn't match its checksum"},
      {"a file without a checksum",
       [] {
         auto entries = raw_package_entries();
         // Added after the checksums were made, so the list does not mention it.
         entries.insert(entries.begin() + 3, stored("app/extra.js", "1"));
         return raw_zip(entries);
       },
       "Integrity: app/extra.js has no checksum"},
      {"an icon that is not in the package",
       [] { return make_package(minimal_manifest(), {{"app/index.html", "x"}}); },
       "icon: store/icon.png is not in the package"},
      {"another file under signature/",
       [] {
         auto entries = raw_package_entries();
         entries.push_back(stored("signature/notes.txt", "hi"));
         return raw_zip(entries);
       },
       "Integrity: signature/notes.txt isn't allowed under signature/"},
      {"no checksums",
       [] {
         auto entries = raw_package_entries();
         // signature/checksums.json is the last entry of an unsigned package.
         entries.pop_back();
         return raw_zip(entries);
       },
       "Integrity: signature/checksums.json is missing"},
      {"checksums with another algorithm",
       [] {
         return with_entry("signature/checksums.json",
                           [](RawEntry& e) { e.data = core::replace_all(e.data, "\"sha256\"", "\"sha1\""); });
       },
       "Integrity: checksums.json's algorithm must be sha256"},
      {"checksums with a key twice",
       [] {
         return with_entry("signature/checksums.json", [](RawEntry& e) {
           // Both values are equal and many JSON parsers would quietly keep one of them. The
           // reader has to refuse a repeated key even so.
           e.data = core::replace_all(e.data, "\"algorithm\": \"sha256\"", "\"algorithm\": \"sha256\", \"algorithm\": \"sha256\"");
         });
       },
       "Integrity: checksums.json is not JSON"},
  };
  for (const ContainerCase& c : cases) {
    auto opened = packages::read_package_bytes(c.bytes());
    // ASSERT ends the whole test at the first package that opens, since there is no error to read
    // then. A wrong sentence is only an EXPECT, so the remaining rows still run.
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.refusal) << c.what;
  }
}

TEST(Container, ListedChecksumOfAMissingFileIsRefused) {
  auto entries = raw_package_entries();
  for (RawEntry& e : entries)
    if (e.name == "signature/checksums.json") {
      auto doc = Json::parse(e.data);
      // This is the reverse of a file without a checksum: the list names a file that the archive
      // does not have. The value is a proper SHA-256, so the missing file is the fault.
      doc["files"]["app/gone.js"] = core::sha256_hex("x");
      e.data = doc.dump(2);
    }
  auto opened = packages::read_package_bytes(raw_zip(entries));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Integrity: app/gone.js is listed but not in the package");
}

TEST(Container, AValidPackageOpensWithEverythingInMemory) {
  auto pkg = packages::read_package_bytes(valid());
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_EQ(pkg->signed_by, std::nullopt);
  EXPECT_EQ(pkg->path, std::nullopt);
  EXPECT_TRUE(pkg->streamed.empty());
  EXPECT_EQ(pkg->manifest["id"], "demo");
  EXPECT_EQ(pkg->files.at("app/index.html"), "<!doctype html><p>hi</p>");
  // unpacked_bytes counts mimetype, manifest.json and the checksums as well as the content,
  // because `files` holds those too.
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : pkg->files) total += bytes.size();
  EXPECT_EQ(pkg->unpacked_bytes, total);
}

TEST(Container, DeflatedEntriesAndCompressedTailsRead) {
  auto entries = raw_package_entries();
  for (RawEntry& e : entries)
    if (e.name == "app/index.html") {
      const std::string plain = e.data;
      // Replaces the whole entry, which is why the plain text is copied out first.
      e = deflated(e.name, plain);
      e.data += "tail";  // ignored: after the end of the stream, within the compressed size
    }
  auto pkg = packages::read_package_bytes(raw_zip(entries));
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_EQ(pkg->files.at("app/index.html"), "<!doctype html><p>hi</p>");
}

TEST(Container, ABigEntryIsStreamedFromAFileAndKeptFromBytes) {
  TempDir dir;
  auto content = minimal_content();
  // 2 << 20 is 2,097,152 bytes, enough for the file reader to leave the entry on disk and keep its
  // SHA-256 in `streamed`. The same package read from bytes has no file to go back to, so there
  // the entry lands in `files`.
  content.emplace_back("store/big.png", std::string(2 << 20, 'p'));
  const std::string zip = make_package(minimal_manifest(), content);
  write_all(dir / "a.vapp", zip);
  auto from_file = packages::read_package_manifest(dir / "a.vapp");
  ASSERT_TRUE(from_file) << from_file.error();
  ASSERT_TRUE(from_file->streamed.contains("store/big.png"));
  EXPECT_FALSE(from_file->files.contains("store/big.png"));
  EXPECT_EQ(from_file->streamed.at("store/big.png").sha256, core::sha256_hex(std::string(2 << 20, 'p')));
  EXPECT_EQ(from_file->path, dir / "a.vapp");
  // Reads the entry again from the package file and returns its bytes if they still match.
  EXPECT_EQ(packages::check_entry_unchanged(*from_file, "store/big.png").value(), std::string(2 << 20, 'p'));

  auto from_bytes = packages::read_package_bytes(zip);
  ASSERT_TRUE(from_bytes);
  EXPECT_TRUE(from_bytes->files.contains("store/big.png"));
  EXPECT_EQ(from_bytes->path, std::nullopt);

  // The file changes under the opened package.
  std::string changed = zip;
  // A run of 64 p's is found in the stored data of the big entry. One byte changes and the length
  // does not, so offsets and sizes still fit and the content is what gives the change away.
  changed[changed.find(std::string(64, 'p')) + 10] = 'q';
  write_all(dir / "a.vapp", changed);
  // `from_file` was opened before the change, so the comparison uses the SHA-256 it recorded then.
  auto again = packages::check_entry_unchanged(*from_file, "store/big.png");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "store/big.png changed in the package file after it was checked");
}

TEST(Container, FilesOfTheWrongKindOrSizeAreRefusedFirst) {
  TempDir dir;
  auto sized = [&](std::uint64_t size) {
    const auto path = dir / "sparse.vapp";
    // Emptying the file first and then stretching it with truncate gives a file of the wanted size
    // without writing gigabytes; the added range reads as zeros.
    write_all(path, "");
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return packages::read_package_manifest(path);
  };
  // One byte over the limit is refused for its size. Exactly the limit passes that check and fails
  // on the next one, because a file of zeros has no end record.
  EXPECT_EQ(sized(packages::kMaxPackageBytes + 1).error(), "the package is over 2 GiB");
  EXPECT_EQ(sized(packages::kMaxPackageBytes).error(),
            "Container: no end record at the very end (a comment, or bytes after it)");
  // A directory can be opened by path, so it needs its own refusal.
  EXPECT_EQ(packages::read_package_manifest(dir.path()).error(), "the package is not a plain file");
  auto missing = packages::read_package_manifest(dir / "none.vapp");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not read the package: ")) << missing.error();
}

TEST(Container, SixtyThousandEntriesOpen) {
  EntryList content = minimal_content();
  // The 3 stands for mimetype, manifest.json and signature/checksums.json, which the package adds
  // to the content. The loop therefore stops with exactly kMaxEntries entries, the largest count
  // that must open.
  for (int i = 0; content.size() + 3 < packages::kMaxEntries; ++i) content.emplace_back(fmt::format("app/f{}", i), "");
  auto pkg = packages::read_package_bytes(make_package(minimal_manifest(), content));
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_EQ(pkg->files.size(), packages::kMaxEntries);
}

TEST(PathRules, ReasonPhrases) {
  // No reason means that the name is allowed. The length limit counts the whole name: "app/" with
  // 251 letters is 255 bytes and passes, with 252 it is 256 and fails. A plus sign is accepted
  // under native/ and refused under app/.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"manifest.json", std::nullopt},
      {"mimetype", std::nullopt},
      {"app/index.html", std::nullopt},
      {"native/macos/My+App.app/Contents/Info.plist", std::nullopt},
      {"native/x+y", std::nullopt},
      {"", "is empty or longer than 255 bytes"},
      {"app/" + std::string(252, 'a'), "is empty or longer than 255 bytes"},
      {"app/" + std::string(251, 'a'), std::nullopt},
      {"/app/x", "is not a relative / path"},
      {"app/./x", "has an empty, . or .. segment"},
      {"app/x/", "has an empty, . or .. segment"},
      {"App/x", "is not under app/, docs/, agent/, store/, locales/, native/ or signature/"},
      {"app", "is not under app/, docs/, agent/, store/, locales/, native/ or signature/"},
      {"native/a b", "has a character outside [A-Za-z0-9._+-]"},
      {"app/a:b", "has a character outside [A-Za-z0-9._-]"},
  };
  for (const auto& [name, reason] : cases) EXPECT_EQ(packages::check_package_path(name), reason) << name;
}

TEST(ContainerWriter, WritesTheNarrowShape) {
  const std::string zip = packages::write_zip_container({{"mimetype", std::string(packages::kMimetype)}, {"manifest.json", "{}"}});
  // Local header: version 20, flags 0x0800, stored, time 0, date 1 January 1980.
  EXPECT_EQ(zip.substr(0, 14), std::string("PK\x03\x04\x14\x00\x00\x08\x00\x00\x00\x00\x21\x00", 14));
  const std::size_t dir = directory_at(zip);
  // Offset 38 holds the external attributes, whose high half is the Unix mode: 0x81A4 is octal
  // 100644, a regular file that its owner may write and others may read.
  EXPECT_EQ(get32(zip, dir + 38), 0x81A40000u);
  // Two records of 46 bytes plus the names, 8 letters for mimetype and 13 for manifest.json, make
  // 113 bytes. Ending exactly at the 22-byte end record shows that no extra field or comment was
  // written.
  EXPECT_EQ(zip.size() - 22, dir + 2 * 46 + 8 + 13);
  EXPECT_TRUE(packages::is_content_entry("app/x"));
  EXPECT_FALSE(packages::is_content_entry("mimetype"));
  EXPECT_FALSE(packages::is_content_entry("signature/checksums.json"));
}
