#include "guards/app_identity.hpp"

#include <gtest/gtest.h>

#include "guards/backstage.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::ScopedEnv;

TEST(AppIdentity, ThisProgramsExecutable) {
  struct Case {
    const char* path;
    bool ours;
  };
  const Case cases[] = {
      {"/usr/local/bin/tamlix", true},
      {"/home/o/src/tamlix/build/release/tamlix", true},
      {"Tamlix-test", true},
      {"/usr/bin/tamli", false},
      {"/opt/tamlix/bin/helper", false},
      {"/opt/Tamlix.app/Contents/MacOS/helper", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_binary_path(c.path), c.ours) << c.path;
}

TEST(AppIdentity, HomeComesFromHomeOnly) {
  ScopedEnv profile("USERPROFILE", "/profile/o");
  {
    ScopedEnv home("HOME", "/home/o");
    EXPECT_EQ(home_from_env(), "/home/o");
  }
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    EXPECT_FALSE(home_from_env());
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    EXPECT_FALSE(backstage_caches_dir().string().starts_with("/profile"));
  }
}
