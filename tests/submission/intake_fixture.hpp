/*
 * Gives the intake service its port file, log, output folder, failure setting and forget count,
 * and reads the log back from the same directory, so each running intake needs a directory of its
 * own.
 */
#pragma once
// The loopback intake of tests/fixtures/intake-service, run for one test.
#include <filesystem>
#include <string>

#include "support/port_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::submission::test_intake {

namespace fs = std::filesystem;

class Intake {
 public:
  Intake(const fs::path& dir, const std::string& fails, int forget)
      : dir_(dir),
        service_("intake-service", {(made(dir) / "port").string(), (dir / "log").string(), (dir / "out").string(), fails,
                                    std::to_string(forget)}) {}
  bool started() const { return service_.started(); }
  std::string address() const { return service_.origin() + "/intake/v1/"; }
  std::string log() const { return fs::exists(dir_ / "log") ? test::read_all(dir_ / "log") : ""; }

 private:
  // Called while service_ is being initialized, so out/ exists before the service starts.
  static const fs::path& made(const fs::path& dir) {
    fs::create_directories(dir / "out");
    return dir;
  }
  fs::path dir_;
  test::PortService service_;
};

}  // namespace tamlix::submission::test_intake
