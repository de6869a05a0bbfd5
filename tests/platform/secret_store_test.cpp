/*
 * Tests storing, finding and clearing secrets in a keyring made for the run, and the error given
 * when no session bus can be reached.
 */
#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include "support/keyring_session.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::platform;


// Runs only inside the session the test below makes (a keyring of its own).
TEST(SecretStoreKeyring, DISABLED_InAKeyringSession) {
  const SecretKey key{"com.tamlix.test", "owner@example.com"};
  // Two layers: the outer one says whether the keyring could be asked, the inner one whether it
  // held a secret.
  auto none = lookup_secret(key);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto stored = store_secret(key, "Tamlix test", "tok-1");
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(store_secret(key, "Tamlix test", "tok-2"));  // the same key is replaced
  auto found = lookup_secret(key);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "tok-2");
  // Same service, different account: the lookup must match both parts of the key.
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
  // The DISABLED_ prefix keeps that test out of normal runs, so it is started by name inside the
  // session.
  test::run_in_keyring_session("SecretStoreKeyring.DISABLED_InAKeyringSession");
}

TEST(SecretStoreKeyring, NoSessionBusSaysTheKeyringIsNotAvailable) {
  test::TempDir dir;
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  // Without a display D-Bus can't autolaunch a session bus through X.
  test::ScopedEnv display("DISPLAY", std::nullopt);
  auto r = lookup_secret({"com.tamlix.test", "x"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(no_keyring_sentence)) << r.error();
  auto s = store_secret({"com.tamlix.test", "x"}, "l", "secret-value");
  ASSERT_FALSE(s);
  // Error texts may be shown or logged, so the secret must not appear in them.
  EXPECT_EQ(s.error().find("secret-value"), std::string::npos);
}
