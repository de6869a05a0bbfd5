/*
 * Turns the shared sign-in state, the settings and the programs found on disk into one snapshot of
 * each command-line brain, with the banner and pause reason for the first brain in the owner's
 * order. The state is shared between threads, so it is read and changed under its lock. Changes go
 * out as an event only when a short signature of the snapshot differs from the last one, unless
 * the caller forces it. Rechecks don't probe anything here: they mark the state as checking, wake
 * the watch and answer with what is known.
 */
#include "brain_setup/auth.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "account/google_sign_in.hpp"
#include "brain_setup/auth_watch.hpp"
#include "brain_setup/brain_install.hpp"
#include "brain_setup/brain_status.hpp"
#include "brain_setup/cli_sign_in.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "guards/backstop.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The age in seconds after which a probe's answer is shown as stale.
constexpr std::int64_t kStaleSecs = 180;

// Google's published install script for its Antigravity command-line tool.
constexpr std::string_view AGY_INSTALL_SCRIPT = "https://antigravity.google/cli/install.sh";

const char* bool_text(bool b) { return b ? "true" : "false"; }

std::vector<core::Brain> order_kinds(const core::Providers& providers) {
  std::vector<core::Brain> kinds = core::parse_brain_list(providers.order);
  return kinds;
}

// The sign-in now under way: the first two fields choose the banner's words, and the last goes
// into the snapshot as it is.
struct InFlight {
  core::Brain provider;
  bool in_app = false;
  std::optional<core::PendingSignIn> json;
};

std::optional<InFlight> in_flight(const AuthState& s) {
  if (!s.pending) return std::nullopt;
  const PendingSignIn& p = *s.pending;
  core::PendingSignIn out;
  out.provider = std::string(core::brain_name(p.provider));
  out.started_at = p.started_at;
  // A sign-in outside the app is "terminal" whatever the brain. Inside it, Gemini needs a code
  // pasted back, while the others finish in the browser.
  out.mode = !p.in_app ? "terminal" : p.provider == core::Brain::gemini ? "paste" : "browser";
  if (p.in_app) {
    // Stays empty when the flow has nothing to report yet; stage, address and error are then left
    // unset. A terminal sign-in isn't asked, as it runs outside the app.
    std::optional<SignInView> view;
    if (p.provider == core::Brain::gemini) {
      if (auto g = account::google_auth_state()) view = SignInView{g->url, g->error, g->stage};
    } else {
      view = cli_sign_in_view(p.provider);
    }
    if (view) {
      out.stage = view->stage;
      out.url = view->url;
      out.error = view->error;
    }
  }
  return InFlight{p.provider, p.in_app, std::move(out)};
}

// Where a variable must be set for a program started from the desktop to see it.
constexpr std::string_view SESSION_ENVIRONMENT =
    "set it in your desktop session's environment (~/.profile, or a file in ~/.config/environment.d/) and start "
    "Tamlix again";

// The first obstacle wins: a missing program, then one too old, then the sign-in. Signing in can't
// help while the program is missing or too old, so the banner names only the step to take next. No
// banner means the brain can answer or isn't a command-line one.
std::optional<AuthBanner> banner_for(core::Brain primary, bool installed, const Readiness& r, const std::optional<InFlight>& flight,
                                     bool asked, const brains::SignInProbe* probe) {
  if (!is_cli_brain(primary)) return std::nullopt;
  const std::string word(core::brain_name(primary));
  AuthBanner b;
  b.provider = word;
  b.ask = asked;
  if (!installed) {
    b.state = "not-installed";
    b.text = primary == core::Brain::viviro
                 ? "Viviro Code isn't on this computer yet, so I can't answer. Press Install Viviro and Tamlix sets it up for you."
                 : fmt::format("{} isn't installed on this machine, so nothing ran. install it or put another brain first "
                               "in Settings.",
                               word);
    return b;
  }
  if (r.older) {
    b.state = "too-old";
    b.text = *r.older;
    return b;
  }
  if (!r.signed_out) return std::nullopt;
  if (probe && probe->key_variable && probe->state == ProbeState::signed_out) {
    // Its sign-in is a variable of the environment: no Sign in helps.
    b.state = "no-key";
    b.text = fmt::format("{}, so nothing ran: {}.", probe->detail.value_or(fmt::format("{} isn't set", *probe->key_variable)),
                         SESSION_ENVIRONMENT);
    return b;
  }
  // A sign-in running for another brain doesn't count: the primary one is still signed out and
  // needs its own button.
  if (!flight || flight->provider != primary) {
    b.state = "signed-out";
    b.text = fmt::format("{} is signed out, so nothing ran — press Sign in on the {} banner and send it once it's green.",
                         word, word);
    return b;
  }
  b.state = "signing-in";
  if (!flight->in_app) {
    b.text = fmt::format("signing {} in — finish it in the terminal window, and this clears by itself.", word);
  } else if (primary == core::Brain::viviro) {
    b.text = "signing Viviro in — finish on Viviro's page in your browser, and this clears by itself.";
  } else if (primary == core::Brain::codex) {
    b.text = "signing Codex in — finish on ChatGPT's page in your browser, and this clears by itself.";
  } else {
    b.text = fmt::format("signing {} in with Google — paste the code from Google's page below, and this clears by itself.",
                         word);
  }
  return b;
}

}  // namespace

std::string install_hint(core::Brain brain) {
  switch (brain) {
    case core::Brain::viviro:
      return "Viviro Code isn't on this computer yet. Press Install Viviro: Tamlix gets it from Vorazo for you (a "
             "minute or two, nothing else needed). Then sign in with your Viviro account: a Pro or Max plan, or your "
             "work's Viviro Team seat.";
    case core::Brain::codex:
      return "Install Codex: in a terminal run  npm install -g @openai/codex  (Node.js from your package manager). Then "
             "press Check again.";
    case core::Brain::gemini:
      return fmt::format("Install Google's Antigravity CLI: in a terminal run  curl -fsSL {} | bash  then press Check again.",
                         AGY_INSTALL_SCRIPT);
    // Brains without a command-line program have nothing to install, so the hint is empty.
    default: return {};
  }
}

// Takes no lock itself: a caller passing the shared state must hold it for the whole call. The
// time is passed in so that all rows are aged against the same moment.
AuthSnapshot auth_snapshot(const AuthState& s, const core::Settings& settings, const fs::path& home, std::int64_t now) {
  AuthSnapshot snap;
  const core::Providers providers = core::current_providers(settings);
  const std::vector<core::Brain> order = order_kinds(providers);
  // An empty order still needs a primary, so Viviro stands in. Its row then shows as not enabled,
  // because that is read from the order itself.
  const core::Brain primary = order.empty() ? core::Brain::viviro : order.front();
  for (core::Brain b : order) snap.order.emplace_back(core::brain_name(b));
  snap.crossover = providers.crossover;
  snap.primary = std::string(core::brain_name(primary));
  const std::optional<InFlight> flight = in_flight(s);
  // The demo copy's scripted brain answers every turn: nothing there is
  // missing, and nothing may say so.
  const bool demo = core::is_demo_instance();

  // The loop below visits only command-line brains. Another kind of primary is never looked up
  // there, so it counts as installed from the start.
  bool primary_installed = !is_cli_brain(primary);
  std::optional<fs::path> primary_program;
  // Goes through all command-line brains, not just the chosen order, so one the owner hasn't put
  // in the order still gets a row, with enabled false.
  for (core::Brain brain : CLI_BRAINS) {
    core::ProviderStatus row;
    row.provider = std::string(core::brain_name(brain));
    row.enabled = std::ranges::find(order, brain) != order.end();
    const auto program = brain_program(brain, home, providers.binaries);
    row.installed = program.has_value();
    if (brain == primary) {
      primary_installed = row.installed;
      primary_program = program;
    }
    if (program) row.binary = program->string();
    auto it = s.providers.find(brain);
    const ProviderAuth* auth = it == s.providers.end() ? nullptr : &it->second;
    row.version_note = brain_readiness(brain, program, auth).older;
    const SignInVerdict verdict = sign_in_verdict(auth);
    // Without the program an earlier probe proves nothing, so its verdict is dropped and the state
    // is unknown.
    row.auth = row.installed ? verdict.state : ProbeState::unknown;
    const std::optional<brains::SignInProbe> probe = auth ? auth->probe : std::nullopt;
    if (row.auth == ProbeState::signed_in && probe) {
      row.method = probe->method;
      // The label is what makes an account showable; without one, a known email or organisation is
      // left out as well.
      if (probe->label) row.account = core::ProviderAccount{probe->email, probe->org, probe->kind, *probe->label};
    }
    if (brain == core::Brain::viviro) row.sign_in_kinds = {"vorazo", "console"};
    row.wired = true;
    if (probe) row.checked_at = probe->checked_at;
    // A brain never probed is stale. One probed at 1000 is still fresh at 1180 and stale from
    // 1181.
    row.stale = !probe || now - probe->checked_at > kStaleSecs;
    // The time is shown only while the refusal stands; a recheck that lifts it clears the flag,
    // and the time goes with it.
    if (auth && auth->refused) row.refused_at = auth->refused_at;
    if (!row.installed) {
      row.detail = not_installed_detail(brain, home);
      row.install_hint = install_hint(brain);
    } else {
      row.detail = verdict.detail;
    }
    // Overrides the values found above, and has to come before the install and sign-out fields
    // below, which read row.installed.
    if (demo && brain == primary) {
      row.installed = true;
      row.binary = own_program().string();
      row.auth = ProbeState::signed_in;
      row.detail = "the demo's scripted brain answers here: nothing to install or sign in";
      row.install_hint.reset();
      row.version_note.reset();
      primary_installed = true;
    }
    row.can_install = brain == core::Brain::viviro && !row.installed;
    row.installing = brain == core::Brain::viviro && !row.installed && viviro_install_busy();
    row.sign_in = "terminal";
    row.sign_in_command = sign_in_command(brain, SignInKind::standard);
    row.sign_out = row.installed && !(demo && brain == primary);
    if (probe && probe->key_variable && !(demo && brain == primary)) {
      // A provider of its own settings takes the key from a variable: that is
      // its sign-in, and neither its own sign-in nor sign-out touches it.
      row.sign_in = "variable";
      row.sign_in_command.reset();
      row.sign_out = false;
      // Replaces the verdict's detail with one that names the variable and where to set it, since
      // that is the only remedy here.
      if (row.auth == ProbeState::signed_out)
        row.detail = fmt::format("{}: {}", probe->detail.value_or(*probe->key_variable + " isn't set"), SESSION_ENVIRONMENT);
    }
    snap.providers.push_back(std::move(row));
  }

  auto pit = s.providers.find(primary);
  // For a primary that isn't a command-line brain the program path was never filled in, so the
  // readiness check gets none.
  const Readiness r = demo ? Readiness{.usable = true, .signed_out = false, .older = std::nullopt}
                           : brain_readiness(primary, primary_program, pit == s.providers.end() ? nullptr : &pit->second);
  snap.primary_ready = r.usable && !r.signed_out;
  // Points into the state passed in, so it is good only during this call. It stays null in the
  // demo, where a missing key must not be reported.
  const brains::SignInProbe* primary_probe =
      pit != s.providers.end() && pit->second.probe && !demo ? &*pit->second.probe : nullptr;
  snap.banner = banner_for(primary, primary_installed, r, flight, s.asked.contains(primary), primary_probe);
  // Tested in this order because a program that is too old is also unusable and would otherwise be
  // called not installed. The missing key comes before the plain signed-out case for the same
  // reason.
  if (!r.usable && r.older) snap.paused_reason = fmt::format("paused — {} is older than Tamlix supports", snap.primary);
  else if (!r.usable) snap.paused_reason = fmt::format("paused — {} not installed", snap.primary);
  else if (r.signed_out && primary_probe && primary_probe->key_variable)
    snap.paused_reason = fmt::format("paused — {} has no key ({} isn't set)", snap.primary, *primary_probe->key_variable);
  else if (r.signed_out) snap.paused_reason = fmt::format("paused — {} signed out", snap.primary);
  if (flight) snap.sign_in = flight->json;
  snap.checking = s.checking;
  snap.sandbox = guards::backstop_settings_line();
  return snap;
}

AuthSnapshot auth_snapshot_now(const fs::path& data, const fs::path& home) {
  const core::Settings settings = core::load_settings(data, home);
  auto guard = lock_auth_state();
  return auth_snapshot(guard.state, settings, home, core::unix_now_secs());
}

// Holds what should count as a change. Probe times, staleness and detail texts are left out on
// purpose, or each routine probe would send an event though nothing the owner acts on had moved. A
// new field that the page must react to has to be added here.
std::string auth_signature(const AuthSnapshot& snap) {
  std::string rows;
  for (const core::ProviderStatus& p : snap.providers) {
    if (!rows.empty()) rows += ',';
    std::string account;
    if (p.account) account = p.account->email.value_or("") + p.account->org.value_or("") + p.account->kind;
    rows += fmt::format("{}:{}:{}:{}:{}:{}:{}:{}", p.provider, bool_text(p.enabled), bool_text(p.installed),
                        core::json::word_of(p.auth), bool_text(p.refused_at.has_value()), bool_text(p.wired), account,
                        p.version_note.value_or(""));
  }
  std::string banner;
  // Only the banner's state and asked flag count, as in "signed-out:false"; its text is left out.
  if (snap.banner) banner = snap.banner->state + ":" + bool_text(snap.banner->ask);
  std::string flight;
  if (snap.sign_in) {
    flight = snap.sign_in->provider;
    // The stage, address and error are added for sign-ins inside the app, so each step of such a
    // flow gives a new signature and is sent.
    if (snap.sign_in->mode != "terminal")
      flight += fmt::format(":{}:{}:{}", snap.sign_in->stage ? core::json::word_of(*snap.sign_in->stage) : "",
                            snap.sign_in->url.value_or(""), snap.sign_in->error.value_or(""));
  }
  std::string order;
  for (const std::string& w : snap.order) {
    if (!order.empty()) order += '>';
    order += w;
  }
  // Parts that are missing stay as empty fields between the bars, so a value can't move into its
  // neighbour's place and look the same.
  return fmt::format("{}|{}|{}|{}|{}|{}|{}", rows, snap.primary, bool_text(snap.primary_ready), banner, flight, order,
                     bool_text(snap.checking));
}

Json auth_changed_payload(const std::string& reason, std::optional<int> exit_code, const AuthSnapshot& snapshot) {
  Json payload = Json::object();
  payload["reason"] = reason;
  // Left out altogether when there is no exit code, not sent as null.
  if (exit_code) payload["exitCode"] = *exit_code;
  const Json snap = core::json::to_value(snapshot);
  // The snapshot's keys are laid flat beside the reason, and they come last: a snapshot field
  // named "reason" or "exitCode" would overwrite the one set above.
  for (auto it = snap.begin(); it != snap.end(); ++it) payload[it.key()] = it.value();
  return payload;
}

void emit_auth_changed(const fs::path& data, const fs::path& home, const std::string& reason, std::optional<int> exit_code,
                       bool force) {
  // Read before the lock is taken, so other threads don't wait on the settings file.
  const core::Settings settings = core::load_settings(data, home);
  AuthSnapshot snap;
  {
    auto guard = lock_auth_state();
    snap = auth_snapshot(guard.state, settings, home, core::unix_now_secs());
    // Comparing and storing the signature under one hold of the lock means two threads that see
    // the same change don't both send it. It is stored for a forced event too, so the next
    // unforced call compares with what was last seen.
    std::string signature = auth_signature(snap);
    const bool changed = !guard.state.last_signature || *guard.state.last_signature != signature;
    guard.state.last_signature = std::move(signature);
    if (!changed && !force) return;
  }
  // Sent after the lock is released, so work set off by the event doesn't have to wait for it.
  if (auto sent = core::emit(AUTH_CHANGED, auth_changed_payload(reason, exit_code, snap)); !sent)
    core::debug_line(fmt::format("could not emit {}: {}", AUTH_CHANGED, sent.error()));
}

// Not forced, so a flow may call it at each turn and only a real change of stage, address or error
// goes out.
void notify_sign_in_progress() {
  auto paths = auth_paths();
  if (!paths) return;
  emit_auth_changed(paths->data, paths->home, "sign-in-progress", std::nullopt, false);
}

Result<AuthPaths> auth_paths() {
  auto data = TAMLIX_TRY(core::app_config_dir());
  fs::path home = core::home_dir();
  // An empty home would make paths built on it relative to the working folder, so the root is used
  // instead.
  if (home.empty()) home = "/";
  return AuthPaths{std::move(data), std::move(home)};
}

// With no brain named, a lift clears the refusal of all of them; without a lift, refusals stay and
// only a new check is asked for.
AuthSnapshot recheck_brains(std::optional<core::Brain> brain, bool lift) {
  {
    auto guard = lock_auth_state();
    if (lift) {
      for (auto& [kind, auth] : guard.state.providers)
        if (!brain || kind == *brain) auth.refused = false;
    }
    // Set before the watch is woken, so the mark can't land after its check has finished. The
    // block ends here because the event below takes the same lock.
    guard.state.checking = true;
  }
  wake_auth_watch();
  auto paths = auth_paths();
  if (!paths) {
    // Without a data folder there are no settings to load and no event is sent; the caller still
    // gets a snapshot, built on the defaults.
    auto guard = lock_auth_state();
    return auth_snapshot(guard.state, core::default_settings("/"), "/", core::unix_now_secs());
  }
  emit_auth_changed(paths->data, paths->home, "recheck", std::nullopt, false);
  return auth_snapshot_now(paths->data, paths->home);
}

// Holds up the calling thread for the wait. The event is forced, so listeners hear of it even if
// nothing has changed.
void delayed_recheck() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto paths = auth_paths();
  if (!paths) return;
  emit_auth_changed(paths->data, paths->home, "recheck", std::nullopt, true);
}

Result<AuthSnapshot> auth_status_command() {
  auto paths = TAMLIX_TRY(auth_paths());
  return auth_snapshot_now(paths.data, paths.home);
}

Result<AuthSnapshot> auth_recheck_command(const AuthRecheckArgs& args) {
  std::optional<core::Brain> brain;
  // An unknown name fails here, before a refusal is lifted or the watch is woken. No name means
  // all brains.
  if (args.provider) brain = TAMLIX_TRY(parse_cli_provider(*args.provider));
  return recheck_brains(brain, !args.keep_refusal);
}

}  // namespace tamlix::brain_setup
