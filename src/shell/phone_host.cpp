#include "shell/phone_host.hpp"

#include <charconv>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "apps/app_list.hpp"
#include "apps/installed.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/host_methods.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "day_story/day_story.hpp"
#include "guards/permission_gate.hpp"
#include "lists/asks.hpp"
#include "shell/commands.hpp"
#include "submission/commands.hpp"
#include "phone/relays.hpp"
#include "phone/replies.hpp"
#include "phone_apns/apns_alerts.hpp"
#include "phone_apns/reply_push.hpp"
#include "reports/read_marks.hpp"
#include "popup_voice/speech.hpp"
#include "turn/announcement.hpp"
#include "turn/cancel.hpp"
#include "turn/composer.hpp"
#include "turn/holds.hpp"
#include "turn/live_holds.hpp"
#include "turn/owner_prompt.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::shell {
namespace {

using phone::Json;
using phone::PhoneRefusal;

Json turn_answer(std::uint64_t id) { return Json{{"turn_id", id}}; }

// One of the program's own page commands, run for the phone's Submit sheet
// as the window would run it; a command that answers bytes hands them over.
Result<phone::SheetAnswer> run_page_command(const std::string& name, const Json& args) {
  static const core::CommandTable table = collect_commands();
  const core::RegisteredCommand* command = table.find(name);
  if (!command) return fail(fmt::format("no command named {}", name));
  auto bytes = std::make_shared<std::optional<std::string>>();
  core::Call call;
  call.name = name;
  call.args = args;
  call.responder = core::Responder([](std::string) {}, [](std::string) {},
                                   [bytes](std::string given) { *bytes = std::move(given); });
  auto answer = command->body(call);
  if (*bytes) return phone::SheetAnswer{phone::CommandBytes{std::move(**bytes)}};
  if (!answer) return fail(answer.error());
  return phone::SheetAnswer{Json::parse(*answer, nullptr, false)};
}

bool turn_still_runs(std::uint64_t turn_id) {
  return (turn::BUSY().load() && turn::current_turn_id().load() == turn_id) || turn::quick_turn_id().load() == turn_id;
}

}  // namespace

IntakeDoors live_intake_doors() {
  return {
      [] { return turn::BUSY().load(); },
      [](const std::string& text, const std::optional<std::string>& ask_id) {
        return turn::start_turn(text, std::nullopt, ask_id);
      },
      [](const std::string& text, const std::optional<std::string>& ask_id) {
        return turn::add_hold(turn::live_hold_deps(), text, ask_id);
      },
      turn::clear_composer_draft,
  };
}

phone::PhoneAnswer phone_message_intake(const IntakeDoors& doors, const std::string& body) {
  const Json parsed = Json::parse(body, nullptr, false);
  const bool object = !parsed.is_discarded() && parsed.is_object();
  const std::string prompt =
      object && parsed.contains("prompt") && parsed["prompt"].is_string() ? parsed["prompt"].get<std::string>() : "";
  if (turn::is_blank_prompt(prompt)) return std::unexpected(PhoneRefusal{400, "nothing to send."});
  // A code pasted while a sign-in waits goes to the sign-in, never to her.
  auto text = turn::refuse_sign_in_code(prompt);
  if (!text) return std::unexpected(PhoneRefusal{400, text.error()});
  std::optional<std::string> ask;
  if (object && parsed.contains("askId") && !parsed["askId"].is_null()) {
    const Json& given = parsed["askId"];
    const std::string shown = given.is_string() ? given.get<std::string>() : given.dump();
    ask = given.is_string() ? lists::clean_id(shown) : std::nullopt;
    if (!ask) return std::unexpected(PhoneRefusal{400, fmt::format("not an ask id: {}", shown)});
  }
  doors.forget_draft();
  if (!doors.busy()) {
    auto started = doors.start_turn(*text, ask);
    if (started) return turn_answer(*started);
    if (!doors.busy()) return std::unexpected(PhoneRefusal{409, started.error()});
  }
  auto held = doors.hold(*text, ask);
  if (!held) return std::unexpected(PhoneRefusal{500, held.error()});
  if (held->starts_with("turn-")) {
    std::uint64_t id = 0;
    const std::string_view digits = std::string_view(*held).substr(5);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), id).ec == std::errc{}) return turn_answer(id);
  }
  return Json{{"held", *held}};
}

void push_to_phone() {
  reports::on_mark_moved(phone_apns::push_read_badge);
  core::add_event_listener([](const std::string& name, const std::string& payload) {
    if (name != "dovrin://transcript-appended") return;
    const auto data_dir = core::app_config_dir();
    if (!data_dir) return;
    phone_apns::ReplyPushWorld world;
    world.event_title = [](const std::filesystem::path& data, const core::Turn& reply) {
      return phone_apns::push_event_text(data, reply, turn::team_display_name);
    };
    phone_apns::phone_reply_relay(*data_dir, payload, world);
  });
}

std::shared_ptr<const phone::PhoneHost> make_phone_host() {
  auto host = std::make_shared<phone::PhoneHost>();
  host->ready = true;
  host->phone_message_intake = [](const std::string& body) { return phone_message_intake(live_intake_doors(), body); };
  host->phone_turn_json = phone::phone_turn_json;
  host->decide_gate = [](std::uint64_t id, const std::string& decision, const std::filesystem::path& hq,
                         const std::filesystem::path& home) {
    const guards::GateAnswer answer = decision == "allow"    ? guards::GateAnswer::allow
                                      : decision == "always" ? guards::GateAnswer::always
                                                             : guards::GateAnswer::deny;
    return guards::decide_gate(id, answer, hq, home, grant_gate_folder);
  };
  host->notify_card_check = core::host_card_check;
  host->phone_home_folder = []() -> std::optional<std::filesystem::path> { return core::home_dir(); };
  host->write_day_story = [](const std::string& day, bool prompts, const std::string& notes, std::uint32_t words)
      -> Result<core::json::Json> {
    return day_story::write_day_story(TAMLIX_TRY(core::app_config_dir()), day, prompts, notes, words);
  };
  // The phone asks for her newest line's title at every poll (each 1.2-5 s);
  // finding it may read every run record, and a written line's title never
  // changes, so the last answer is kept by the line's id.
  host->push_event_text = [](const std::filesystem::path& data_dir, const core::Turn& line) {
    static std::mutex lock;
    static std::string last_id;
    static std::optional<std::string> last_title;
    std::lock_guard hold(lock);
    if (line.id.empty() || line.id != last_id) {
      last_title = phone_apns::push_event_text(data_dir, line, turn::team_display_name);
      last_id = line.id;
    }
    return last_title;
  };
  host->notify_apps_changed = [] {
    if (auto data = core::app_config_dir()) apps::emit_apps_changed(*data);
  };
  host->run_command = run_page_command;
  host->phone_cancel_turn = [](std::uint64_t turn_id) { return turn::cancel_turn(turn_id, "phone"); };
  host->phone_wait_reply = [](std::uint64_t turn_id, std::chrono::milliseconds wait) -> std::optional<std::string> {
    const auto data = core::app_config_dir();
    if (!data) return std::nullopt;
    return phone::phone_turn_reply(*data, turn_id, wait, turn_still_runs);
  };
  host->phone_app_gate_text = [](const std::string& app_id, const std::string& question, const std::string& text,
                                 const std::string& button) {
    return core::ask_owner("vapp-" + app_id, question, text, button);
  };
  host->send_submission = [](const std::string& token, const Json& listing) -> Result<Json> {
    const auto data = TAMLIX_TRY(core::app_config_dir());
    return submission::send_sheet_listing(data, token, listing, [](std::uint64_t, std::uint64_t) {});
  };
  host->phone_dictate = [](std::string_view wav) { return popup_voice::transcribe(wav); };
  host->phone_app_notify = [](const std::string& app_id, const std::string& title, const std::string& body) {
    const auto data = core::app_config_dir();
    if (!data) return;
    const auto app = apps::find_installed_app(*data, app_id);
    const std::string shown = title.empty() ? (app ? app->name : app_id) : title;
    if (auto started = core::start_detached("phone-app-notify",
                                            [data = *data, shown, body] { phone_apns::app_notify_push(data, shown, body); });
        !started)
      core::debug_linef("phone: the app's notice was not sent: {}", started.error());
  };
  return host;
}

}  // namespace tamlix::shell
