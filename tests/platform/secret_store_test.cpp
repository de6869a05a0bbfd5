#include "platform/secret_store.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::platform;

namespace {

bool on_path(const char* program) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", program).c_str()) == 0;
}

}  // namespace

// Runs only inside the session the test below makes (a keyring of its own).
TEST(SecretStoreKeyring, DISABLED_InAKeyringSession) {
  const SecretKey key{"com.tamlix.test", "owner@example.com"};
  ASSERT_TRUE(secret_store_available());
  auto none = lookup_secret(key);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto stored = store_secret(key, "Tamlix test", "tok-1");
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(store_secret(key, "Tamlix test", "tok-2"));  // the same key is replaced
  auto found = lookup_secret(key);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "tok-2");
  auto other = lookup_secret({"com.tamlix.test", "someone@example.com"});
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  ASSERT_TRUE(clear_secret(key));
  ASSERT_TRUE(clear_secret(key));  // nothing left to clear is no failure
  auto gone = lookup_secret(key);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST(SecretStoreKeyring, KeepsLooksUpAndClearsInARealKeyring) {
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
    GTEST_FAIL() << "dbus-run-session and gnome-keyring-daemon are needed (scripts/install-deps installs them)";
  test::TempDir dir;
  // A home and a keyring of its own, never the owner's.
  const std::string command = fmt::format(
      "cd '{0}' && env -u DBUS_SESSION_BUS_ADDRESS HOME='{0}' XDG_DATA_HOME='{0}/share' XDG_RUNTIME_DIR='{0}' "
      "dbus-run-session -- sh -c 'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
      "exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter=SecretStoreKeyring.DISABLED_InAKeyringSession' "
      "'/proc/{1}/exe' > '{0}/out.txt' 2>&1",
      dir.path().string(), ::getpid());
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  const int status = std::system(command.c_str());
  const std::string out = test::read_all(dir.path() / "out.txt");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(SecretStoreKeyring, NoSessionBusSaysTheKeyringIsNotAvailable) {
  test::TempDir dir;
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  test::ScopedEnv display("DISPLAY", std::nullopt);
  auto r = lookup_secret({"com.tamlix.test", "x"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(no_keyring_sentence)) << r.error();
  auto s = store_secret({"com.tamlix.test", "x"}, "l", "secret-value");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().find("secret-value"), std::string::npos);
}
