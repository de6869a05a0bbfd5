/*
 * Ties six command names to the page watch's functions. Where a function needs to know the asking
 * page, the label is taken from the call itself and not from the page's arguments, so a page does
 * not choose whose answer it gives.
 */
#include "page_watch/commands.hpp"

#include "core/data_dir.hpp"
#include "page_watch/page_watch.hpp"

namespace tamlix::page_watch {

namespace {

using core::Call;
using core::NoArgs;
using core::Runs;

struct ReplyArgs {
  Reply reply;
};
TAMLIX_ARGS(ReplyArgs, (reply, req));

struct NoteArgs {
  std::string note;
};
TAMLIX_ARGS(NoteArgs, (note, req));

struct TabIdArgs {
  std::uint32_t id = 0;
};
TAMLIX_ARGS(TabIdArgs, (id, req));

// Without a data folder the page gets empty text, the same answer as when nothing was left for it.
std::string take_from_data(std::string (*take)(const std::filesystem::path&)) {
  auto data = core::app_config_dir();
  return data ? take(*data) : std::string();
}

}  // namespace

void register_page_watch_commands(core::CommandTable& table) {
  table.add<ReplyArgs>(
      "page_watch_reply",
      [](const ReplyArgs& a, const Call& call) { page_watch_reply(call.webview_label, a.reply, Clock::now()); },
      Runs::main);
  table.add<NoteArgs>(
      "page_watch_note", [](const NoteArgs& a, const Call& call) { page_watch_note(call.webview_label, a.note); },
      Runs::main);
  table.add<NoArgs>("page_watch_take_route", [] { return take_from_data(page_watch_take_route); }, Runs::main);
  table.add<NoArgs>("page_watch_take_draft", [] { return take_from_data(page_watch_take_draft); }, Runs::main);
  table.add<TabIdArgs>("browser_tab_wait", [](const TabIdArgs& a) { browser_tab_wait(a.id); }, Runs::main);
  // Its result goes back to the asker, so a refusal such as a tab without a page can be shown.
  table.add<TabIdArgs>("browser_tab_recover", [](const TabIdArgs& a) { return browser_tab_recover(a.id); },
                       Runs::pool);
}

}  // namespace tamlix::page_watch
