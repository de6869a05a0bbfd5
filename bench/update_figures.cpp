// Whole-process figures of checking a downloaded update, a program of its own:
//   update_figures verify <folder> <MiB>   lays out a tree whose bin/tamlix is
//   MiB large, signs its file list, and times the check of the tree (every
//   file's SHA-256 and mode against the signed list, the channel marker).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "account/update_place.hpp"
#include "big_app.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"

using namespace tamlix;

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "verify") {
    std::fprintf(stderr, "usage: update_figures verify <folder> <MiB>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path tree = fs::path(argv[2]) / "tamlix";
  fs::create_directories(tree / "bin");
  const fs::path exe = tree / "bin/tamlix";
  bench::write_data_file(exe, std::strtoull(argv[3], nullptr, 10));
  std::ofstream(exe, std::ios::app) << "tamlix-update-channel=stable;";
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  core::Ed25519Seed seed;
  seed.bytes.fill(0x75);
  const nlohmann::ordered_json list = {{"format", "tamlix.files/1"}, {"version", "9.9.9"}, {"channel", "stable"},
                                       {"files", {{{"path", "bin/tamlix"}, {"sha256", *core::sha256_file_hex(exe)},
                                                   {"mode", "0755"}}}}};
  const std::string payload = list.dump();
  auto key = store::parse_public_key_raw(core::hex_encode(core::ed25519_public_of(seed)));
  const nlohmann::ordered_json envelope = {
      {"format", "tamlix.signed/1"},
      {"payload", core::base64_encode(payload)},
      {"signatures", {{{"algorithm", "ed25519"}, {"keyId", key->key_id}, {"signature", core::base64_encode(core::ed25519_sign(seed, payload))}}}}};
  std::ofstream(tree / account::kSignedFiles) << envelope.dump();
  account::Release release;
  release.version = "9.9.9";
  const auto start = std::chrono::steady_clock::now();
  auto checked = account::verify_update_app({true, ""}, tree, release, {*key});
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!checked) {
    std::fprintf(stderr, "%s\n", checked.error().c_str());
    return 1;
  }
  std::printf("checked %s MiB in %.3f s\n", argv[3], secs);
  return 0;
}
