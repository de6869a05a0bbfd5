/*
 * Fills the command table with the cards commands, tying each name to its argument type, its
 * handler and the place it runs. The two page commands look up the owner's home and the HQ folder
 * on every call, so a changed folder counts from the next request.
 */
#include "cards/commands.hpp"

#include "cards/card_checks.hpp"
#include "cards/project_pages.hpp"
#include "core/hq_folders.hpp"

namespace tamlix::cards {

namespace fs = std::filesystem;

namespace {

struct AppCardOpenArgs {
  std::string url;
};
TAMLIX_ARGS(AppCardOpenArgs, (url, req));

struct DirArgs {
  std::string dir;
};
TAMLIX_ARGS(DirArgs, (dir, req));

// The HQ folder widens where a page may be read from; without one the home folder alone counts.
fs::path saved_hq() { return core::hq_root_for(std::nullopt).value_or(std::string()); }

}  // namespace

void register_cards_commands(core::CommandTable& table, CardOpenNeeds open) {
  table.add<ChatCardBlockArgs>("chat_card_block", chat_card_block_command, core::Runs::main);
  table.add<ChatCardCheckArgs>("chat_card_check", chat_card_check_command, core::Runs::pool);
  table.add<core::NoArgs>("chat_card_types", [](const core::NoArgs&) { return chat_card_types_command(); }, core::Runs::main);
  // `open` is moved into the handler, which keeps it after this function returns; nothing below
  // may use the parameter again.
  table.add<AppCardOpenArgs>(
      "app_card_open", [open = std::move(open)](const AppCardOpenArgs& a) { return app_card_open(a.url, open); },
      core::Runs::pool);
  table.add<core::PathArgs>(
      "read_html_page",
      [](const core::PathArgs& a) -> Result<HtmlPage> {
        const fs::path home = TAMLIX_TRY(core::owner_home_dir());
        return read_html_page(a.path, home, saved_hq());
      },
      core::Runs::pool);
  // The optional inside the Result keeps "no front page" apart from an error.
  table.add<DirArgs>(
      "project_front_page",
      [](const DirArgs& a) -> Result<std::optional<HtmlPage>> {
        const fs::path home = TAMLIX_TRY(core::owner_home_dir());
        return project_front_page(a.dir, home, saved_hq());
      },
      core::Runs::pool);
}

}  // namespace tamlix::cards
