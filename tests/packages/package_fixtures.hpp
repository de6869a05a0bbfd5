#pragma once
// Small packages made by the tests: a manifest that passes every rule, the
// checksums and signature that go with it, and a zip writer whose every
// header field can be set wrong on purpose.
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "packages/vapp.hpp"
#include "support/test_seed.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

using Json = nlohmann::ordered_json;

inline Json minimal_manifest() {
  return Json::parse(R"({
    "format": "tamlix.app/1", "id": "demo", "name": "Demo", "version": "1.0.0", "build": 1, "kind": "tool",
    "category": "Utilities", "summary": "A small demo", "description": ["It shows things."],
    "publisher": {"id": "me", "name": "Me"}, "distribution": {"visibility": "public"},
    "price": {"amount": 0, "currency": "USD"}, "ageRating": "4+", "languages": ["en"],
    "icon": "store/icon.png", "screenshots": [], "permissions": [], "privacy": {"collects": [], "tracking": false},
    "web": {"entry": "app/index.html"}
  })");
}

using EntryList = std::vector<std::pair<std::string, std::string>>;

inline EntryList minimal_content() {
  return {{"app/index.html", "<!doctype html><p>hi</p>"}, {"store/icon.png", "\x89PNG icon"}};
}

// An app folder: the manifest and the minimal content, written as files.
inline void write_app(const std::filesystem::path& folder, const Json& manifest = minimal_manifest()) {
  write_file(folder / "manifest.json", manifest.dump());
  for (const auto& [name, bytes] : minimal_content()) write_file(folder / name, bytes);
}

// Written by hand as the packer writes it: a JSON object built member by
// member is slow for sixty thousand names.
inline std::string checksums_text(const EntryList& entries) {
  std::string out = "{\n  \"algorithm\": \"sha256\",\n  \"files\": {";
  bool first = true;
  for (const auto& [name, bytes] : entries) {
    if (name.starts_with("signature/")) continue;
    out += first ? "\n    " : ",\n    ";
    out += Json(name).dump() + ": \"" + core::sha256_hex(bytes) + "\"";
    first = false;
  }
  return out + "\n  }\n}\n";
}

// signature/signature.json over the checksums text with the seed's key.
inline std::string signature_text(const core::Ed25519Seed& seed, std::string_view checksums) {
  const std::string spki = core::ed25519_spki(core::ed25519_public_of(seed));
  return Json{{"algorithm", "ed25519"},
              {"keyId", core::spki_key_id(spki)},
              {"publicKey", core::base64_encode(spki)},
              {"signature", core::base64_encode(core::ed25519_sign(seed, checksums))}}
      .dump();
}

// The entries of a whole package: mimetype, manifest, content, checksums and,
// with a seed, the signature.
inline EntryList package_entries(const Json& manifest, EntryList content,
                                 const std::optional<core::Ed25519Seed>& seed = std::nullopt) {
  EntryList entries{{"mimetype", std::string(packages::kMimetype)}, {"manifest.json", manifest.dump(2)}};
  for (auto& e : content) entries.push_back(std::move(e));
  const std::string sums = checksums_text(entries);
  entries.emplace_back("signature/checksums.json", sums);
  if (seed) entries.emplace_back("signature/signature.json", signature_text(*seed, sums));
  return entries;
}

inline std::string make_package(const Json& manifest = minimal_manifest(), EntryList content = minimal_content(),
                                const std::optional<core::Ed25519Seed>& seed = std::nullopt) {
  return packages::write_zip_container(package_entries(manifest, std::move(content), seed));
}

// One entry of a hand-made zip, every field its own.
struct RawEntry {
  std::string name;
  std::string data;  // as stored (already deflated for method 8)
  std::uint32_t size = 0;  // uncompressed; filled from data when 0 and method 0
  std::uint32_t crc = 0;
  bool crc_given = false;
  std::uint16_t method = 0;
  std::uint16_t flags = 0x0800;
  std::string local_extra;
  std::uint32_t external = 0x81A40000;
  std::string comment;
};

inline std::string raw_deflate(std::string_view bytes) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline RawEntry stored(std::string name, std::string data) {
  RawEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

inline RawEntry deflated(std::string name, std::string_view plain) {
  RawEntry e;
  e.name = std::move(name);
  e.data = raw_deflate(plain);
  e.size = static_cast<std::uint32_t>(plain.size());
  e.crc = packages::crc32_of(plain);
  e.crc_given = true;
  e.method = 8;
  return e;
}

inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline void set32(std::string& bytes, std::size_t at, std::uint32_t v) {
  std::string four;
  put32(four, v);
  bytes.replace(at, 4, four);
}

inline void set16(std::string& bytes, std::size_t at, std::uint32_t v) {
  std::string two;
  put16(two, v);
  bytes.replace(at, 2, two);
}

inline std::uint32_t get32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// A zip of the entries in order, with their fields as given.
inline std::string raw_zip(const std::vector<RawEntry>& entries) {
  std::string out, dir;
  for (const RawEntry& e : entries) {
    const std::uint32_t size = e.size != 0 || e.method != 0 ? e.size : static_cast<std::uint32_t>(e.data.size());
    const std::uint32_t crc = e.crc_given ? e.crc : packages::crc32_of(e.data);
    const auto offset = static_cast<std::uint32_t>(out.size());
    // Flags to name length, the same in both headers.
    auto fields = [&](std::string& to) {
      put16(to, e.flags);
      put16(to, e.method);
      put16(to, 0);
      put16(to, 0x21);
      put32(to, crc);
      put32(to, static_cast<std::uint32_t>(e.data.size()));
      put32(to, size);
      put16(to, static_cast<std::uint32_t>(e.name.size()));
    };
    put32(out, 0x04034b50);
    put16(out, 20);
    fields(out);
    put16(out, static_cast<std::uint32_t>(e.local_extra.size()));
    out += e.name + e.local_extra + e.data;
    put32(dir, 0x02014b50);
    put16(dir, 20);
    put16(dir, 20);
    fields(dir);
    put16(dir, 0);
    put16(dir, static_cast<std::uint32_t>(e.comment.size()));
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, e.external);
    put32(dir, offset);
    dir += e.name + e.comment;
  }
  const auto dir_offset = static_cast<std::uint32_t>(out.size());
  out += dir;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(dir.size()));
  put32(out, dir_offset);
  put16(out, 0);
  return out;
}

// The raw entries of a valid package, for a test to change one of them.
inline std::vector<RawEntry> raw_package_entries(const Json& manifest = minimal_manifest(),
                                                 EntryList content = minimal_content()) {
  std::vector<RawEntry> out;
  for (auto& [name, bytes] : package_entries(manifest, std::move(content))) out.push_back(stored(name, bytes));
  return out;
}

// Where the end record, and the central directory, of a package start.
inline std::size_t end_record_at(std::string_view zip) { return zip.size() - 22; }
inline std::size_t directory_at(std::string_view zip) { return get32(zip, zip.size() - 22 + 16); }

}  // namespace tamlix::test
