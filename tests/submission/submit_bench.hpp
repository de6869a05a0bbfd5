#pragma once
// A submit home with a loopback intake of its own, an app made by the
// store's packer and installed, and a developer sign-in to that intake.
#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "core/script_run.hpp"
#include "packages/packer_script.hpp"
#include "submission/routes.hpp"
#include "support/test_support.hpp"
#include "tests/submission/intake_fixture.hpp"
#include "tests/submission/submit_home.hpp"

namespace tamlix::submission::test_bench {

namespace fs = std::filesystem;
using test_intake::Intake;

struct Bench : test_home::SubmitHome {
  Intake intake{tmp / "intake", "{}", 0};

  Bench() { clear_intake_probe(); }
  // A starter app made by the packer itself, installed as build 1.
  fs::path install(const std::string& id) {
    const fs::path script = tmp / "vapp.mjs";
    test::write_file(script, packages::packer_script_text());
    core::Command c;
    c.program = "/usr/bin/node";
    c.args = {script.string(), "new", (home / id).string()};
    auto made = core::run_script_with_timeout(c, "node", 60);
    EXPECT_TRUE(made && made->success) << (made ? made->stderr : made.error());
    const fs::path build = data / "apps" / id / "1";
    fs::create_directories(build.parent_path());
    fs::copy(home / id, build, fs::copy_options::recursive);
    test::write_file(data / "apps/installed.json",
                     fmt::format(R"({{"apps":[{{"id":"{}","name":"Journal","build":1,"source":"folder"}}]}})", id));
    return build;
  }
  void signed_in() {
    test::write_file(data / "apps/developer.json",
                     core::json::dump_pretty(core::json::Json{{"intake", intake.address()}, {"token", "dev-token"},
                                                  {"expires", nullptr}, {"developer", {{"email", "ana@example.com"}}}}));
  }
};

}  // namespace tamlix::submission::test_bench
