#include "browser_ext/commands.hpp"

#include "browser_ext/extension_list.hpp"

namespace tamlix::browser_ext {

void register_browser_ext_commands(core::CommandTable& table) {
  table.add<core::NoArgs>(
      "browser_extensions",
      []() -> Result<core::JsonText> { return core::JsonText{browser_extensions_json(TAMLIX_TRY(read_extension_list()))}; },
      core::Runs::pool);
}

}  // namespace tamlix::browser_ext
