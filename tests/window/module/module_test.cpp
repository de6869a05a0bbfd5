// The window module as the program loads it: every symbol it takes from the
// program resolves, it carries the program's stamp, and its commands join
// every area's without a name registered twice.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <map>
#include <set>
#include <string>

#include "build_info.hpp"
#include "core/command_table.hpp"
#include "frontend/asset_table.hpp"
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
  EXPECT_EQ(::dlsym(handle, "_ZN6tamlix6window3gtk10run_windowEiPPcRKNS0_11EngineNeedsE"), nullptr);
}

// The window module's own commands, added to a table as the program adds them.
using AddCommands = void (*)(tamlix::core::CommandTable*);
AddCommands window_commands() {
  void* handle = module_handle();
  return handle != nullptr ? reinterpret_cast<AddCommands>(::dlsym(handle, "tamlix_window_commands")) : nullptr;
}

TEST(WindowModule, NoTwoAreasRegisterOneCommandName) {
  AddCommands add = window_commands();
  ASSERT_NE(add, nullptr) << ::dlerror();
  tamlix::core::CommandTable table = tamlix::shell::collect_commands();
  const std::size_t areas = table.size();
  add(&table);
  EXPECT_TRUE(table.duplicates().empty()) << fmt::format("{}", fmt::join(table.duplicates(), ", "));
  EXPECT_GT(table.size(), areas);
  for (const char* name : {"get_settings", "now_unix", "request_rename", "glass_backend", "portrait_trace"})
    EXPECT_NE(table.find(name), nullptr) << name;
}

// Commands the pages call whose subsystem this version does not have yet;
// each names what it waits for. A page that calls any other unregistered
// name, or a name here that has since been registered, fails the test.
const std::map<std::string, std::string> kNotInThisVersion = {
};

// Every command name a page script of the program passes to the bridge: to
// invoke itself, or to the store's, the permission pane's and the shared
// agents' helpers that call invoke with the name they are given.
std::map<std::string, std::set<std::string>> commands_the_pages_call() {
  static const RE2 kCalls[] = {
      RE2(R"re(\binvoke\(\s*['"]([a-z][a-z0-9_]*)['"])re"),
      RE2(R"re(\b(?:heldBack|storeOnArrival|run)\(\s*'([a-z][a-z0-9_]*)')re"),
      RE2(R"re(\bact\(\s*\w+\s*,\s*'([a-z][a-z0-9_]*)')re"),
      RE2(R"re(\bcommand:\s*'([a-z][a-z0-9_]*)')re"),
  };
  std::map<std::string, std::set<std::string>> called;
  for (std::size_t i = 0; i < tamlix::frontend::kEmbeddedFileCount; ++i) {
    const std::string path = tamlix::frontend::kEmbeddedFiles[i].path;
    if (!path.ends_with(".js")) continue;
    auto text = tamlix::frontend::embedded_file(path);
    EXPECT_TRUE(text) << path;
    if (!text) continue;
    for (const RE2& pattern : kCalls) {
      re2::StringPiece rest(*text);
      std::string name;
      while (RE2::FindAndConsume(&rest, pattern, &name)) called[name].insert(path);
    }
  }
  return called;
}

TEST(WindowModule, EveryCommandThePagesCallIsRegisteredOrItsSubsystemIsNotInThisVersion) {
  AddCommands add = window_commands();
  ASSERT_NE(add, nullptr) << ::dlerror();
  tamlix::core::CommandTable table = tamlix::shell::collect_commands();
  add(&table);

  const auto called = commands_the_pages_call();
  // The scan finds the calls it must: a plain one, one through the store's helper, one through a record.
  for (const char* name : {"read_task", "read_registry", "memory_set_enabled", "read_overnight", "read_activity"})
    EXPECT_TRUE(called.contains(name)) << name;
  for (const auto& [name, pages] : called) {
    const bool registered = table.find(name) != nullptr;
    const bool waiting = kNotInThisVersion.contains(name);
    EXPECT_TRUE(registered || waiting) << name << " is called by " << fmt::format("{}", fmt::join(pages, ", "))
                                       << " and no table registers it";
    EXPECT_FALSE(registered && waiting) << name << " is registered now: take it off the list";
  }
  for (const auto& [name, why] : kNotInThisVersion)
    EXPECT_TRUE(called.contains(name)) << name << " (" << why << ") is no longer called by any page: take it off the list";
}

}  // namespace
