#include "popup_voice/commands.hpp"

#include "popup_voice/keyboard.hpp"
#include "popup_voice/placement.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/summon.hpp"

namespace tamlix::popup_voice {
namespace {

struct FitArgs {
  double height = 0;
};
TAMLIX_ARGS(FitArgs, (height, req));

struct DismissArgs {
  bool read = false;
};
TAMLIX_ARGS(DismissArgs, (read, req));

struct ReadArgs {
  std::vector<std::string> ids;
};
TAMLIX_ARGS(ReadArgs, (ids, req));

struct GlassArgs {
  bool opaque = false;
};
TAMLIX_ARGS(GlassArgs, (opaque, req));

}  // namespace

void register_popup_voice_commands(core::CommandTable& table) {
  table.add<core::NoArgs>("popup_painted", popup_painted, core::Runs::main);
  table.add<GlassArgs>("popup_glass", [](const GlassArgs& a) { return popup_glass(a.opaque); }, core::Runs::main);
  table.add<FitArgs>("popup_fit", [](const FitArgs& a) { return popup_fit(a.height); }, core::Runs::main);
  table.add<core::NoArgs>("popup_displays", popup_displays, core::Runs::main);
  table.add<DismissArgs>("popup_dismiss", [](const DismissArgs& a) { dismiss(a.read); }, core::Runs::pool);
  table.add<ReadArgs>("popup_read", [](const ReadArgs& a) { popup_read(a.ids); }, core::Runs::pool);
  table.add<core::NoArgs>("tour_popup_done", tour_popup_done, core::Runs::pool);
  table.add<core::NoArgs>("popup_show_me", [] { show_for_summon(core::new_url_summon()); }, core::Runs::pool);
  table.add<core::NoArgs>("dovrin_summon_voice", [] { show_for_summon(core::new_voice_summon()); }, core::Runs::pool);
}

}  // namespace tamlix::popup_voice
