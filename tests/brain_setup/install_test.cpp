#include "brain_setup/brain_install.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "brain_setup/auth_fixture.hpp"
#include "brain_setup/git_lfs.hpp"
#include "brain_setup/python_runtime.hpp"
#include "core/brain_path.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "support/https_files.hpp"

extern char** environ;

namespace tamlix::brain_setup {
namespace {

namespace fs = std::filesystem;
using test_auth::AuthTest;
using std::chrono::seconds;

// The installer's files served over https on the loopback address with a
// certificate made here, which curl is told to trust.
class InstallTest : public AuthTest {
 protected:
  std::optional<test::HttpsFiles> site;
  std::optional<test::ScopedEnv> url;

  void SetUp() override {
    AuthTest::SetUp();
    site.emplace(tmp.path() / "site", tmp.path());
    url.emplace("TAMLIX_VIVIRO_INSTALL_URL", site->address("install.sh"));
    // Viviro Code is not here until the installer puts it in ~/.local/bin.
    path_env_now.emplace("PATH", "/usr/bin:/bin");
  }
  void TearDown() override {
    site.reset();
    AuthTest::TearDown();
  }
  std::optional<test::ScopedEnv> path_env_now;

  void serve(const std::string& text) { site->serve("install.sh", text); }
  Result<core::json::Json> install(std::optional<std::string> confirm = std::nullopt) {
    return auth_install_command({"viviro", std::move(confirm)});
  }
};

const std::string good_script = "\xEF\xBB\xBF\n\n#!/bin/bash\n# the viviro installer\nmkdir -p \"$HOME/.local/bin\"\n"
                                "cp '" + (test_auth::fakes() / "viviro").string() + "' \"$HOME/.local/bin/viviro\"\n"
                                "echo installed viviro\n";

TEST_F(InstallTest, TheInstallerRunsOnlyOnceTheOwnerConfirmedThatVeryFile) {
  serve(good_script);
  const char* path_before = std::getenv("PATH");
  const std::string kept_path = path_before ? path_before : "";
  const auto shown = install().value();
  ASSERT_EQ(shown["kind"], "confirm") << shown.dump();
  EXPECT_EQ(shown["size"], good_script.size());
  EXPECT_EQ(shown["sha256"], core::sha256_hex(good_script));
  EXPECT_TRUE(shown["address"].get<std::string>().starts_with("https://127.0.0.1:"));
  EXPECT_EQ(shown["firstLines"][3], "# the viviro installer");
  EXPECT_FALSE(fs::exists(home / ".local/bin/viviro")) << "nothing ran before he confirmed";
  EXPECT_FALSE(viviro_install_busy());

  EXPECT_EQ(install(std::string(64, '0')).error(),
            "The installer isn't the one you looked at any more. Press Install Viviro again to see it.");
  ASSERT_EQ(install().value()["kind"], "confirm");
  const auto done = install(shown["sha256"].get<std::string>());
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE((*done)["providers"][0]["installed"].get<bool>());
  EXPECT_TRUE(fs::exists(home / ".local/bin/viviro"));
  EXPECT_FALSE(fs::exists(data / "brain-install/viviro-install.sh"));
  EXPECT_TRUE(test::read_all(data / "brain-install/viviro.log").ends_with("installed viviro\n"));
  // The program's own PATH is untouched; what children get is worked out again.
  EXPECT_EQ(std::getenv("PATH"), kept_path);
  EXPECT_NE(core::brain_child_path(home).find((home / ".local/bin").string()), std::string::npos);
  // With Viviro Code here nothing more is fetched.
  EXPECT_EQ(install().value()["providers"][0]["installed"], true);
}

TEST_F(InstallTest, WhatIsNotAnInstallScriptIsRefusedAndNothingRuns) {
  struct Case {
    std::string served;
    std::optional<std::string> max_bytes;
    std::string starts;
  } cases[] = {
      {"<!doctype html><title>Sign in to the Wi-Fi</title>", std::nullopt, "What came back from 127.0.0.1:"},
      {good_script, "64", "What came back from 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    serve(c.served);
    std::optional<test::ScopedEnv> most;
    if (c.max_bytes) most.emplace("TAMLIX_VIVIRO_INSTALL_MAX_BYTES", *c.max_bytes);
    const auto refused = install();
    ASSERT_FALSE(refused) << refused->dump();
    EXPECT_TRUE(refused.error().starts_with(c.starts)) << refused.error();
    EXPECT_FALSE(fs::exists(data / "brain-install/viviro-install.sh"));
  }
  fs::remove(tmp.path() / "site" / "install.sh");
  EXPECT_EQ(install().error(),
            "The download couldn't reach Vorazo. Check the internet connection and press Install Viviro again.");
  EXPECT_TRUE(test::read_all(data / "brain-install/viviro.log").starts_with("download of https://127.0.0.1:"));

  serve(good_script);
  test::ScopedEnv pinned{"TAMLIX_VIVIRO_INSTALL_SHA256", std::string(64, 'a')};
  EXPECT_NE(install().error().find("isn't the installer this copy of Tamlix expects"), std::string::npos);
}

TEST_F(InstallTest, AnInstallerThatStopsSaysItsLastLine) {
  serve("#!/bin/bash\necho getting viviro\necho checking the platform\necho 'error: disk is full' >&2\nexit 1\n");
  const auto shown = install().value();
  EXPECT_EQ(install(shown["sha256"].get<std::string>()).error(), "The installer stopped: error: disk is full");
  EXPECT_EQ(auth_install_command({" CODEX ", std::nullopt}).error(),
            "Tamlix installs Viviro Code by itself; for this one, follow the line under it.");
  EXPECT_EQ(auth_install_command({"local", std::nullopt}).error(), "not a provider: local (viviro, codex or gemini)");
}

TEST(InstallWords, TheOneSentenceForAFailedInstall) {
  EXPECT_TRUE(viviro_install_failure("curl: (6) Could not resolve host\nnot available in your region")
                  .starts_with("Vorazo's download isn't available from here"));
  EXPECT_EQ(viviro_install_failure("curl: (28) Connection timed out"),
            "The download couldn't reach Vorazo. Check the internet connection and press Install Viviro again.");
  EXPECT_EQ(viviro_install_failure("this needs a 32-bit fix"), "Viviro Code needs a 64-bit computer.");
  EXPECT_EQ(viviro_install_failure("a\r\n  last one  \r\n\n"), "The installer stopped: last one");
  EXPECT_EQ(viviro_install_failure(std::string(300, 'x')), "The installer stopped: " + std::string(200, 'x'));
  EXPECT_EQ(viviro_install_failure(" \n"), "The installer stopped without saying why. Press Install Viviro again.");
}

class PythonRuntime : public AuthTest {};

TEST_F(PythonRuntime, UvInstallsAPrivatePythonThatImportsWhatTheKitNeeds) {
  const fs::path runtime = tmp.path() / "support" / "python";
  install_python_runtime(runtime, data, home);
  EXPECT_TRUE(python_runtime_works(runtime));
  EXPECT_EQ(seen("uv-args"), "python install 3.12 --default --no-progress\n");
  EXPECT_NE(seen("uv-env").find("UV_PYTHON_BIN_DIR=" + (runtime / "bin").string() + "\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(runtime / "cache"));
  EXPECT_FALSE(fs::exists(runtime / "versions/cpython-3.12.12-linux-x86_64-gnu/lib/python3.12/EXTERNALLY-MANAGED"));

  for (const char* m : {"fail", "broken"}) {
    mode("uv-mode", m);
    const fs::path other = tmp.path() / m / "python";
    testing::internal::CaptureStderr();
    install_python_runtime(other, data, home);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(python_runtime_works(other));
    EXPECT_NE(err.find(std::string(m) == "fail" ? "python not installed: uv python install failed: error: Failed"
                                                : "python installed but does not run: "),
              std::string::npos)
        << err;
  }
  // Debian's own python3 has ssl, sqlite3 and venv: nothing is needed then.
  if (python_imports_what_we_need("/usr/bin/python3")) {
    EXPECT_FALSE(system_python_missing());
  }
  test::ScopedEnv none{"PATH", "/nowhere"};
  if (core::which_in("uv", core::brain_child_path(home), home, core::is_regular_file))
    GTEST_SKIP() << "this computer has a uv of its own";
  mode("uv-mode", "ok");
  testing::internal::CaptureStderr();
  install_python_runtime(tmp.path() / "no-uv" / "python", data, home);
  // Without one, uv's release is fetched: here from a port where nothing answers.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("python not installed: could not download uv (curl: (7) "),
            std::string::npos);
}

TEST_F(PythonRuntime, GitLfsIsDebiansOrOneTheOwnerKeptAndNeverDownloaded) {
  test::write_file(tmp.path() / "bin/git-lfs", "#!/bin/sh\n");
  fs::permissions(tmp.path() / "bin/git-lfs", fs::perms::owner_all);
  {
    test::ScopedEnv path{"PATH", (tmp.path() / "bin").string()};
    EXPECT_EQ(install_git_lfs().value(), tmp.path() / "bin/git-lfs");
  }
  test::ScopedEnv path{"PATH", "/nowhere"};
  EXPECT_EQ(install_git_lfs().error(),
            "git-lfs isn't installed on this computer: install Debian's git-lfs package (sudo apt install git-lfs)");
  // A copy the owner kept in the support folder serves as well.
  test::write_file(data / "git-lfs/3.8.1/git-lfs", "#!/bin/sh\n");
  fs::permissions(data / "git-lfs/3.8.1/git-lfs", fs::perms::owner_all);
  EXPECT_EQ(install_git_lfs().value(), data / "git-lfs/3.8.1/git-lfs");
  EXPECT_EQ(own_git_lfs_dir(), data / "git-lfs" / "3.8.1");
}

}  // namespace
}  // namespace tamlix::brain_setup
