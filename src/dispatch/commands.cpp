#include "dispatch/commands.hpp"

#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/settings_commands.hpp"
#include "dispatch/brain_endpoints.hpp"
#include "dispatch/codex_catalog.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/phone_commands.hpp"
#include "dispatch/queue_commands.hpp"

namespace tamlix::dispatch {
namespace {

namespace fs = std::filesystem;

// The data folder alone.
Result<fs::path> data_folder() { return core::app_config_dir(); }

// The home folder, then the data folder: the order the restarting phone commands resolve them.
Result<core::DataAndHome> home_then_data() {
  auto home = core::owner_home_dir();
  if (!home) return fail(home.error());
  auto data = core::app_config_dir();
  if (!data) return fail(data.error());
  return core::DataAndHome{*data, *home};
}

void register_phone_commands(CommandTable& table) {
  table.add_sync("phone_status", [](const Call&) -> Result<std::string> {
    auto data = data_folder();
    if (!data) return fail(data.error());
    return answer_of(phone_status(*data));
  });
  table.add_sync("phone_set", [](const Call& call) -> Result<std::string> {
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) return fail(enabled.error());
    auto dirs = home_then_data();
    if (!dirs) return fail(dirs.error());
    return answer_result(phone_set(dirs->data_dir, dirs->home, *enabled));
  });
  table.add_sync("phone_set_public", [](const Call& call) -> Result<std::string> {
    auto url = call.arg<std::optional<std::string>>("url");
    if (!url) return fail(url.error());
    auto data = data_folder();
    if (!data) return fail(data.error());
    return answer_result(phone_set_public(*data, *url));
  });
  table.add_sync("phone_set_access", [](const Call& call) -> Result<std::string> {
    auto id = call.arg<std::string>("clientId");
    if (!id) return fail(id.error());
    auto secret = call.arg<std::string>("clientSecret");
    if (!secret) return fail(secret.error());
    auto data = data_folder();
    if (!data) return fail(data.error());
    return answer_result(phone_set_access(*data, *id, *secret));
  });
  table.add_sync("phone_new_link", [](const Call&) -> Result<std::string> {
    auto dirs = home_then_data();
    if (!dirs) return fail(dirs.error());
    return answer_result(phone_new_link(dirs->data_dir, dirs->home));
  });
  table.add_sync("phone_trust_network", [](const Call&) -> Result<std::string> {
    auto dirs = home_then_data();
    if (!dirs) return fail(dirs.error());
    forget_home_network();
    return answer_result(phone_trust_network(dirs->data_dir, dirs->home, home_network_id()));
  });
  table.add_sync("phone_forget_network", [](const Call& call) -> Result<std::string> {
    auto id = call.arg<std::string>("id");
    if (!id) return fail(id.error());
    auto dirs = home_then_data();
    if (!dirs) return fail(dirs.error());
    return answer_result(phone_forget_network(dirs->data_dir, dirs->home, *id));
  });
  table.add_async("phone_check_access", [](const Call&) -> Result<std::string> {
    auto data = data_folder();
    if (!data) return fail(data.error());
    return answer_result(check_access_key(*data));
  });
  table.add_sync("phone_apns_add", [](const Call&) -> Result<std::string> {
    auto downloads = downloads_dir();
    if (!downloads) return fail(downloads.error());
    auto data = data_folder();
    if (!data) return fail(data.error());
    return answer_result(phone_apns_add(*downloads, *data));
  });
  table.add_sync("phone_apns_clear", [](const Call&) -> Result<std::string> {
    auto data = data_folder();
    if (!data) return fail(data.error());
    return answer_result(phone_apns_clear(*data));
  });
}

void register_brain_commands(CommandTable& table) {
  table.add_sync("brain_key_state", [](const Call& call) -> Result<std::string> {
    auto base = call.arg<std::string>("base");
    if (!base) return fail(base.error());
    return answer_result(brain_key_state(*base));
  });
  table.add_sync("brain_presets", [](const Call&) -> Result<std::string> { return answer_of(brain_presets()); });
  table.add_async("brain_models", [](const Call& call) -> Result<std::string> {
    auto base = call.arg<std::string>("base");
    if (!base) return fail(base.error());
    return answer_result(brain_models(*base));
  });
  table.add_async("codex_models", [](const Call&) -> Result<std::string> { return answer_of(codex_models()); });
}

void register_queue_commands(CommandTable& table) {
  table.add_async("read_queue_counts", [](const Call& call) -> Result<std::string> {
    auto hq_root = call.arg<std::string>("hqRoot");
    if (!hq_root) return fail(hq_root.error());
    auto hq = page_hq_root(*hq_root);
    if (!hq) return fail(hq.error());
    return answer_result(read_queue_counts(*hq));
  });
  table.add_async("clear_done_queue_items", [](const Call& call) -> Result<std::string> {
    auto hq_root = call.arg<std::string>("hqRoot");
    if (!hq_root) return fail(hq_root.error());
    auto hq = page_hq_root(*hq_root);
    if (!hq) return fail(hq.error());
    return answer_result(clear_done_queue_items(*hq));
  });
  table.add_async("dismiss_queue_item", [](const Call& call) -> Result<std::string> {
    auto hq_root = call.arg<std::string>("hqRoot");
    if (!hq_root) return fail(hq_root.error());
    auto text = call.arg<std::string>("text");
    if (!text) return fail(text.error());
    auto added = call.arg<std::optional<std::string>>("added");
    if (!added) return fail(added.error());
    auto hq = page_hq_root(*hq_root);
    if (!hq) return fail(hq.error());
    return answer_result(dismiss_queue_item(*hq, *text, *added));
  });
}

}  // namespace

void register_core_commands(CommandTable& table) {
  // The settings JSON is already compact text: it goes to the page as it is.
  table.add_sync("get_settings", [](const Call&) { return core::get_settings(); });
  table.add_sync("set_settings", [](const Call& call) -> Result<std::string> {
    auto settings = call.arg<core::Settings>("settings");
    if (!settings) return fail(settings.error());
    return answer_result(core::set_settings(std::move(*settings)));
  });
}

void register_dispatch_commands(CommandTable& table) {
  table.add_sync("now_unix", [](const Call&) -> Result<std::string> { return answer_of(now_unix()); });
  table.add_sync("stale_after_secs", [](const Call&) -> Result<std::string> { return answer_of(stale_after_secs()); });
  // The main page sends its theme's tint; the window look takes its tint from
  // its own sources, so the colour is read and changes nothing.
  table.add_sync("set_glass_tint", [](const Call& call) -> Result<std::string> {
    for (const char* key : {"r", "g", "b", "a"})
      if (auto value = call.arg<double>(key); !value) return fail(value.error());
    return null_answer();
  });
  register_phone_commands(table);
  register_brain_commands(table);
  register_queue_commands(table);
}

}  // namespace tamlix::dispatch
