// Whole-process figures of sending to the intake, a program of its own:
//   submission_figures make <file> <MiB>                 a package-sized file to send
//   submission_figures upload <data> <intake> <file>     sends it in parts (token "dev-token"),
//                                                        as tests/fixtures/intake-service takes it
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "big_app.hpp"
#include "core/crypto.hpp"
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
  std::fprintf(stderr, "usage: submission_figures make|upload ...\n");
  return 2;
}
