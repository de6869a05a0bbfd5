#include "keeper/commands.hpp"

#include <algorithm>

#include "browser/browser_state.hpp"
#include "core/data_dir.hpp"
#include "guards/permissions.hpp"
#include "keeper/passkey_handoff.hpp"
#include "keeper/sign_in.hpp"
#include "keeper/tessmoor_save.hpp"
#include "keeper/tessmoor_logins.hpp"
#include "keeper/tessmoor_settings.hpp"
#include "keeper/web_views.hpp"

namespace tamlix::keeper {

namespace {

using core::Call;
using core::Runs;

struct OnArgs {
  bool on = false;
};
TAMLIX_ARGS(OnArgs, (on, req));

struct OfferArgs {
  bool on = false;
  std::optional<std::string> host;
};
TAMLIX_ARGS(OfferArgs, (on, req), (host, opt));

struct FillArgs {
  std::string handle;
};
TAMLIX_ARGS(FillArgs, (handle, req));

struct SaveAnswerArgs {
  std::uint32_t tab = 0;
  std::string choice;
};
TAMLIX_ARGS(SaveAnswerArgs, (tab, req), (choice, req));

struct GeneratedArgs {
  std::string op;
  std::optional<std::string> id;
};
TAMLIX_ARGS(GeneratedArgs, (op, req), (id, opt));

struct PageArgs {
  std::string url;
};
TAMLIX_ARGS(PageArgs, (url, req));

struct PageLogin {
  std::string handle;
  std::string label;
  std::string kind;
  bool two_factor = false;
  std::optional<bool> passkey;
};
TAMLIX_RECORD(PageLogin, (handle, req), (label, req), (kind, req), (two_factor, "twoFactor", req), (passkey, req));

struct PageView {
  bool installed = false;
  bool auto_fill = true;
  bool offer = true;
  bool generate = true;
  bool never = false;
  std::vector<PageLogin> logins;
  std::optional<std::string> error;
};
TAMLIX_RECORD(PageView, (installed, req), (auto_fill, "auto", req), (offer, req), (generate, req), (never, req),
              (logins, req), (error, req));

// What the keeper has for the page on screen.
PageView tessmoor_page(const std::string& url) {
  PageView view;
  const auto config = core::app_config_dir();
  const KeeperSettings settings = config ? tessmoor_state(*config) : KeeperSettings{};
  view.installed = tessmoor_bin(core::home_dir()).has_value();
  view.auto_fill = settings.auto_fill;
  view.offer = settings.offer;
  view.generate = settings.generate;
  const std::string key = site_key(address_host(url));
  view.never = !key.empty() && std::find(settings.never.begin(), settings.never.end(), key) != settings.never.end();
  if (!view.installed) return view;
  auto logins = tessmoor_credentials(core::home_dir());
  if (!logins) {
    view.error = logins.error();
    return view;
  }
  for (const Credential& c : logins_for_page(*logins, url))
    view.logins.push_back(PageLogin{c.handle, c.label, c.kind, c.two_factor, c.passkey_registered});
  return view;
}

struct FillAnswer {
  bool ok = false;
  std::string note;
};
TAMLIX_RECORD(FillAnswer, (ok, req), (note, req));

// Reads, changes one member and writes the settings file.
Result<void> change_settings(const Call& call, void (*change)(KeeperSettings&, bool), bool on) {
  TAMLIX_TRY(guards::window_must_be_main(call.webview_label));
  const auto config = TAMLIX_TRY(core::app_config_dir());
  KeeperSettings settings = tessmoor_state(config);
  change(settings, on);
  return write_tessmoor_state(config, settings);
}

}  // namespace

void register_keeper_commands(core::CommandTable& table) {
  table.add<OnArgs>(
      "tessmoor_set_auto",
      [](const OnArgs& a, const Call& call) {
        return change_settings(call, [](KeeperSettings& s, bool on) { s.auto_fill = on; }, a.on);
      },
      Runs::main);
  table.add<OnArgs>(
      "tessmoor_set_generate",
      [](const OnArgs& a, const Call& call) {
        return change_settings(call, [](KeeperSettings& s, bool on) { s.generate = on; }, a.on);
      },
      Runs::main);
  table.add<OfferArgs>(
      "tessmoor_set_offer",
      [](const OfferArgs& a, const Call& call) -> Result<void> {
        if (!a.host) return change_settings(call, [](KeeperSettings& s, bool on) { s.offer = on; }, a.on);
        TAMLIX_TRY(guards::window_must_be_main(call.webview_label));
        const auto config = TAMLIX_TRY(core::app_config_dir());
        return save_tessmoor_state(config, site_key(*a.host), !a.on);
      },
      Runs::main);
  table.add<FillArgs>(
      "tessmoor_fill",
      [](const FillArgs& a, const Call& call) -> Result<FillAnswer> {
        TAMLIX_TRY(guards::window_must_be_main(call.webview_label));
        const auto active = browser::browser_snapshot().active;
        if (!active) return core::fail("nothing is open in the browser");
        const SignInResult result = TAMLIX_TRY(sign_in_tab(*active, a.handle, false));
        return FillAnswer{result.ok, result.note};
      },
      Runs::pool);
  table.add<SaveAnswerArgs>(
      "tessmoor_save_answer",
      [](const SaveAnswerArgs& a, const Call& call) -> Result<SaveOffer> {
        TAMLIX_TRY(guards::window_must_be_main(call.webview_label));
        return tessmoor_save_answer(a.tab, a.choice);
      },
      Runs::pool);
  table.add<PageArgs>(
      "tessmoor_page",
      [](const PageArgs& a, const Call& call) -> Result<PageView> {
        TAMLIX_TRY(guards::window_must_be_main(call.webview_label));
        return tessmoor_page(a.url);
      },
      Runs::pool);
  table.add<core::NoArgs>(
      "tessmoor_import",
      [](const core::NoArgs&, const Call& call) -> Result<std::string> {
        TAMLIX_TRY(guards::window_must_be_main(call.webview_label));
        return tessmoor_import();
      },
      Runs::pool);
  table.add<GeneratedArgs>(
      "tessmoor_generated",
      [](const GeneratedArgs& a, const Call& call) -> Result<std::vector<GeneratedItem>> {
        TAMLIX_TRY(guards::window_must_be_main(call.webview_label));
        return tessmoor_generated(a.op, a.id);
      },
      Runs::pool);
  const auto passkey = [&table](const char* name, Result<core::PasskeyBar> (*answer)()) {
    table.add<core::NoArgs>(
        name,
        [answer](const core::NoArgs&, const Call& call) -> Result<core::PasskeyBar> {
          TAMLIX_TRY(guards::window_must_be_main(call.webview_label));
          return answer();
        },
        Runs::pool);
  };
  passkey("browser_passkey_state", [] { return Result<core::PasskeyBar>(passkey_state()); });
  passkey("browser_passkey_dismiss", browser_passkey_dismiss);
  passkey("browser_passkey_tessmoor", browser_passkey_tessmoor);
  // Safari, its sign-in and Full Disk Access are not on this system.
  for (const char* name : {"browser_passkey_safari", "browser_passkey_bring", "browser_passkey_access"})
    passkey(name, [] { return Result<core::PasskeyBar>(core::fail("Safari isn't on this computer, so a passkey can't go through it")); });
  table.add<core::NoArgs>(
      "tessmoor_save_state",
      [](const core::NoArgs&, const Call& call) -> Result<SaveOffer> {
        TAMLIX_TRY(guards::window_must_be_main(call.webview_label));
        return pending_save_card();
      },
      Runs::main);
}

}  // namespace tamlix::keeper
