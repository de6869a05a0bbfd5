// The window module as the program loads it: every symbol it takes from the
// program resolves, it carries the program's stamp, and its commands join
// every area's without a name registered twice.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "build_info.hpp"
#include "core/command_table.hpp"
#include "shell/commands.hpp"

namespace {

void* module_handle() {
  // Loaded once and never unloaded, as in the program.
  static void* handle = ::dlopen(TAMLIX_WINDOW_MODULE, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

TEST(WindowModule, LoadsWithEverySymbolAndTheProgramsStamp) {
  void* handle = module_handle();
  ASSERT_NE(handle, nullptr) << ::dlerror();
  const auto* stamp = static_cast<const char*>(::dlsym(handle, "tamlix_window_stamp"));
  ASSERT_NE(stamp, nullptr);
  EXPECT_STREQ(stamp, TAMLIX_BUILD_STAMP);
  EXPECT_NE(::dlsym(handle, "tamlix_window_main"), nullptr);
  // Nothing but the entry points leaves the module.
  EXPECT_EQ(::dlsym(handle, "_ZN6tamlix6window3gtk10run_windowEiPPc"), nullptr);
}

TEST(WindowModule, NoTwoAreasRegisterOneCommandName) {
  void* handle = module_handle();
  ASSERT_NE(handle, nullptr) << ::dlerror();
  using AddCommands = void (*)(tamlix::core::CommandTable*);
  auto add = reinterpret_cast<AddCommands>(::dlsym(handle, "tamlix_window_commands"));
  ASSERT_NE(add, nullptr);
  tamlix::core::CommandTable table = tamlix::shell::collect_commands();
  const std::size_t areas = table.size();
  add(&table);
  EXPECT_TRUE(table.duplicates().empty()) << fmt::format("{}", fmt::join(table.duplicates(), ", "));
  EXPECT_GT(table.size(), areas);
  for (const char* name : {"get_settings", "now_unix", "request_rename", "glass_backend", "portrait_trace"})
    EXPECT_NE(table.find(name), nullptr) << name;
}

}  // namespace
