// Whole-process figures of sending to the intake, a program of its own:
//   submission_figures make <file> <MiB>                 a package-sized file to send
//   submission_figures upload <data> <intake> <file>     sends it in parts (token "dev-token"),
//                                                        as tests/fixtures/intake-service takes it
//   submission_figures prepare <data> <home> <MiB>       prepares a MiB-large app folder for the App
//                                                        Store, and times the store's packer alone
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "big_app.hpp"
#include "core/crypto.hpp"
#include "submission/prepare.hpp"
#include "submission/upload.hpp"

using namespace tamlix;

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "make" && argc == 4) {
    tamlix::bench::write_data_file(argv[2], std::strtoull(argv[3], nullptr, 10));
    return 0;
  }
  if (what == "upload" && argc == 5) {
    const std::filesystem::path file = argv[4];
    const submission::UploadPackage package{file, std::filesystem::file_size(file),
                                            core::sha256_file_hex(file).value_or("")};
    const submission::Route route{"App Store", std::nullopt, "public"};
    const auto done = submission::upload_in_parts(argv[2], argv[3], "dev-token", package, route,
                                                  core::json::Json{{"notes", "figures"}}, false, {});
    if (done.kind != submission::UploadOutcome::Kind::uploaded) std::fprintf(stderr, "%s\n", done.text.c_str());
    return done.kind == submission::UploadOutcome::Kind::uploaded ? 0 : 1;
  }
  if (what == "prepare" && argc == 5) {
    namespace fs = std::filesystem;
    const fs::path data = argv[2], home = argv[3], folder = home / "big";
    tamlix::bench::write_big_app(folder, std::strtoull(argv[4], nullptr, 10), 0);
    using clock = std::chrono::steady_clock;
    auto secs = [](clock::time_point t) { return std::chrono::duration<double>(clock::now() - t).count(); };
    // The packer alone: the same pack and check Node runs that preparing makes.
    const fs::path script = *submission::write_packer(data);
    auto t = clock::now();
    auto packed = submission::run_node("/usr/bin/node", {script.string(), "pack", folder.string(), "-o", (home / "p.vapp").string()});
    auto validated = submission::run_node("/usr/bin/node", {script.string(), "validate", (home / "p.vapp").string(), "--json"});
    const double packer = secs(t);
    if (!packed || !validated) return 1;
    t = clock::now();
    auto prepared = submission::prepare_submission(data, home, {submission::AppSource::Kind::folder, folder.string()},
                                                   std::nullopt, {});
    const double whole = secs(t);
    if (!prepared) {
      std::fprintf(stderr, "%s\n", prepared.error().c_str());
      return 1;
    }
    std::printf("prepared %s MiB in %.2f s; the packer alone %.2f s; the rest %.2f s\n", argv[4], whole, packer,
                whole - packer);
    return 0;
  }
  std::fprintf(stderr, "usage: submission_figures make|upload|prepare ...\n");
  return 2;
}
