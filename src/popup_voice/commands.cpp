#include "popup_voice/commands.hpp"

#include "popup_voice/popup.hpp"
#include "popup_voice/summon.hpp"

namespace tamlix::popup_voice {
namespace {

struct GlassArgs {
  bool opaque = false;
};
TAMLIX_ARGS(GlassArgs, (opaque, req));

}  // namespace

void register_popup_voice_commands(core::CommandTable& table) {
  table.add<core::NoArgs>("popup_painted", popup_painted, core::Runs::main);
  table.add<GlassArgs>("popup_glass", [](const GlassArgs& a) { return popup_glass(a.opaque); }, core::Runs::main);
  table.add<core::NoArgs>("popup_show_me", [] { show_for_summon(core::new_url_summon()); }, core::Runs::pool);
  table.add<core::NoArgs>("dovrin_summon_voice", [] { show_for_summon(core::new_voice_summon()); }, core::Runs::pool);
}

}  // namespace tamlix::popup_voice
