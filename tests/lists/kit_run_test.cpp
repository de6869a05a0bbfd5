#include <gtest/gtest.h>

#include "lists/kit_scripts.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// An HQ the program did not make runs its own script as it is: enough to see
// what the run is given.
TEST(KitRun, AScriptGetsTheDataFolderAndNoProviderKey) {
  TempDir tmp;
  ScopedEnv home("HOME", (tmp / "home").string());
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "home/.local/share").string());
  ScopedEnv key("VORAZO_API_KEY", "sk-secret");
  ScopedEnv openai("OPENAI_API_KEY", "sk-other");
  fs::path hq = tmp / "hq";
  write_file(hq / ".viviro/scripts/env.sh",
             "#!/usr/bin/env bash\nprintf '%s|%s|%s|%s|%s' \"$HQ_APP_CONFIG\" \"${VORAZO_API_KEY-none}\" "
             "\"${OPENAI_API_KEY-none}\" \"$PWD\" \"$1\"\n");
  auto out = run_kit_script(kit_script_path(hq, "env.sh"), KitCall{{"-- $(touch x)"}, hq, {}, {}, "env.sh", 10}).value();
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, (tmp / "home/.local/share/com.tamlix.app").string() + "|none|none|" + hq.string() +
                            "|-- $(touch x)");
  EXPECT_FALSE(fs::exists(hq / "x"));
}

}  // namespace
}  // namespace tamlix::lists
