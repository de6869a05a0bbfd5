#include "browser_tools/dispatcher.hpp"

#include <fmt/format.h>

namespace tamlix::browser_tools {

Result<std::string> call_browser_tool(std::string_view name, const Json& arguments, const DrawerOps& ops) {
  (void)arguments;
  (void)ops;
  return fail(fmt::format("no tool called {}", name));
}

}  // namespace tamlix::browser_tools
