#include "popup_voice/commands.hpp"

#include "core/data_dir.hpp"

#include "popup_voice/focus_loss.hpp"
#include "popup_voice/hotkey.hpp"
#include "popup_voice/keyboard.hpp"
#include "popup_voice/linger.hpp"
#include "popup_voice/live.hpp"
#include "popup_voice/placement.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/speak.hpp"
#include "popup_voice/speech.hpp"
#include "popup_voice/summon.hpp"
#include "popup_voice/takes.hpp"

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

struct ReadingArgs {
  std::uint64_t secs = 0;
  bool hold = false;  // the page's own wish; the core keeps the largest allowance either way
};
TAMLIX_ARGS(ReadingArgs, (secs, req), (hold, req));

struct PinArgs {
  bool on = false;
};
TAMLIX_ARGS(PinArgs, (on, req));

struct HotkeySetArgs {
  std::string which;
  std::string binding;
};
TAMLIX_ARGS(HotkeySetArgs, (which, req), (binding, req));

struct SayArgs {
  std::string text;
};
TAMLIX_ARGS(SayArgs, (text, req));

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
  table.add<ReadingArgs>("popup_reading", [](const ReadingArgs& a) { popup_reading(a.secs); }, core::Runs::main);
  table.add<core::NoArgs>("popup_activity", popup_activity, core::Runs::main);
  table.add<PinArgs>("popup_pin", [](const PinArgs& a) { popup_pin(a.on); }, core::Runs::main);
  // Whether the strip has the keyboard is asked of the main thread.
  table.add<core::NoArgs>("popup_state", popup_state_answer, core::Runs::pool);
  table.add<core::NoArgs>("popup_focus_held", popup_focus_held, core::Runs::pool);
  // The grabs are the main thread's, as the toolkit's are.
  table.add<core::NoArgs>("hotkeys_get", hotkeys_view, core::Runs::main);
  table.add<HotkeySetArgs>("hotkeys_set", [](const HotkeySetArgs& a) { return hotkeys_set(a.which, a.binding); },
                           core::Runs::main);
  table.add<PinArgs>("hotkeys_pause", [](const PinArgs& a) { hotkeys_pause(a.on); }, core::Runs::main);
  table.add<core::NoArgs>("popup_show_me", [] { show_for_summon(core::new_url_summon()); }, core::Runs::pool);
  table.add<core::NoArgs>("dovrin_summon_voice", [] { show_for_summon(core::new_voice_summon()); }, core::Runs::pool);
  // A take opens the microphone (up to seconds) and waits for her ears: never on the main thread,
  // and neither do the cancel and the status, which wait for a take that is opening.
  table.add<core::NoArgs>("voice_start", [](const core::NoArgs&, const core::Call& call) -> Result<core::json::Json> {
    return voice_start(TAMLIX_TRY(core::app_config_dir()), call.webview_label);
  }, core::Runs::pool);
  table.add<core::NoArgs>("voice_stop", []() -> Result<core::json::Json> { return heard_json(TAMLIX_TRY(stop_take())); }, core::Runs::pool);
  table.add<core::NoArgs>("voice_cancel", cancel_take, core::Runs::pool);
  table.add<core::NoArgs>("voice_cut", []() -> core::json::Json {
    // A final pass finishes the words said so far where they stand; only while her ears are ready.
    const auto take = live_take_id();
    if (!take || speech_snapshot().state != SidecarState::ready) return nullptr;
    const auto pass = live(*take, true);
    if (!pass) return nullptr;
    return core::json::Json{{"take", pass->take}, {"pieces", pass->pieces}};
  }, core::Runs::pool);
  table.add<core::NoArgs>("voice_status", voice_status_now, core::Runs::pool);
  table.add<core::NoArgs>("voice_arm", []() -> Result<core::json::Json> { return arm_mic(TAMLIX_TRY(core::app_config_dir())); }, core::Runs::pool);
  // Her voice: the WAV of a reply comes back as bytes; the status checks may wait on a health check.
  table.add<SayArgs>("speak_say", [](const SayArgs& a, const core::Call& call) -> Result<void> {
    std::string wav = TAMLIX_TRY(speak_say(TAMLIX_TRY(core::app_config_dir()), core::home_dir(), a.text));
    call.responder.resolve_bytes(std::move(wav));
    return {};
  }, core::Runs::pool);
  table.add<core::NoArgs>("speak_warm", []() -> Result<core::json::Json> {
    return speak_warm(TAMLIX_TRY(core::app_config_dir()), core::home_dir());
  }, core::Runs::pool);
  table.add<core::NoArgs>("speak_status", []() -> Result<core::json::Json> {
    return speak_status(TAMLIX_TRY(core::app_config_dir()), core::home_dir());
  }, core::Runs::pool);
  table.add<core::NoArgs>("voice_disarm", [] {
    disarm_mic();
    return voice_status_now();
  }, core::Runs::pool);
}

}  // namespace tamlix::popup_voice
