#include "turn/dispatch_handoff.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "brains/engines.hpp"
#include "brains/throttle.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "hq/kit.hpp"
#include "reports/kept_read.hpp"
#include "guards/backstop.hpp"
#include "guards/brain_deny.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRefused = "DISPATCH FAILED: Tamlix refused the handoff ({})\n";
constexpr std::string_view kNotProven =
    "DISPATCH FAILED: Tamlix refused the handoff (not a ticket of one of her turns or of a live HQ run)\n";
constexpr std::string_view kNoBrief = "DISPATCH FAILED: Tamlix found no brief with the handoff\n";
constexpr std::string_view kTooLate =
    "DISPATCH FAILED: Tamlix took the handoff {} s after it was made, too late to start it before your script "
    "stops waiting. Started nothing; dispatch it again.\n";
// The desks dispatch.sh runs in HQ itself.
constexpr std::string_view kDesks[] = {"research", "hiring", "org", "librarian", "memory", "entity"};

bool is_alnum(char c) { return core::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string refused(std::string_view reason) { return fmt::format(fmt::runtime(kRefused), reason); }

// Control characters of a text that came from an agent, made visible in a log line.
std::string loggable(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), core::is_ascii_digit)) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

bool digits_only(std::string_view text, std::size_t max) {
  return !text.empty() && text.size() <= max && std::all_of(text.begin(), text.end(), core::is_ascii_digit);
}

// ---- Files of the hand-off folder, always relative to the folder opened once ----

struct Folder {
  core::sys::Fd fd;
  fs::path path;
};

std::optional<struct stat> lstat_at(const Folder& dir, const std::string& name) {
  auto st = core::sys::stat_at(dir.fd, dir.path, name);
  if (!st) return std::nullopt;
  return *st;
}

// A plain file of the folder, never through a link, at most `limit` bytes.
std::optional<std::string> read_plain_at(const Folder& dir, const std::string& name, std::size_t limit,
                                         bool* too_big = nullptr) {
  auto fd = core::sys::open_at(dir.fd, dir.path, name, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!fd) return std::nullopt;
  auto st = core::sys::fstat(*fd, dir.path / name);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  auto bytes = core::sys::read_all(*fd, limit + 1, dir.path / name);
  if (!bytes) return std::nullopt;
  if (bytes->size() > limit) {
    if (too_big) *too_big = true;
    return std::nullopt;
  }
  return std::move(*bytes);
}

void remove_at(const Folder& dir, const std::string& name) { (void)core::sys::remove_at(dir.fd, dir.path, name); }

// One answer file made before anything starts: a fresh name of our own,
// created exclusively and never through a link, renamed into place once
// written. A request whose answer cannot even be prepared is never started.
struct AnswerFile {
  std::string tmp;
  std::string name;
  core::sys::Fd fd;
};

Result<AnswerFile> prepare_answer_file(const Folder& dir, const std::string& name) {
  AnswerFile file{.tmp = {}, .name = name, .fd = {}};
  int err = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string random = TAMLIX_TRY(core::random_hex(8));
    file.tmp = fmt::format("{}.{}.tmp", name, random);
    auto made = core::sys::open_at_quietly(dir.fd, file.tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (made.fd) {
      file.fd = std::move(made.fd);
      return file;
    }
    err = made.err;
    if (err != EEXIST) break;
  }
  return fail(fmt::format("could not create {}: {}", (dir.path / file.tmp).string(), core::os_error_text(err)));
}

struct PreparedAnswer {
  AnswerFile out;
  AnswerFile rc;
};

Result<PreparedAnswer> prepare_answer(const Folder& dir, const std::string& id) {
  auto out = TAMLIX_TRY(prepare_answer_file(dir, id + ".out"));
  auto rc = prepare_answer_file(dir, id + ".rc");
  if (!rc) {
    remove_at(dir, out.tmp);
    return std::unexpected(rc.error());
  }
  return PreparedAnswer{std::move(out), std::move(*rc)};
}

Result<void> finish_answer_file(const Folder& dir, AnswerFile& file, std::string_view text) {
  TAMLIX_TRY(core::sys::write_all(file.fd, text, dir.path / file.tmp));
  TAMLIX_TRY(file.fd.close(dir.path / file.tmp));
  return core::sys::rename_at(dir.fd, dir.path, file.tmp, file.name);
}

// The output first, the status last: the script reads the status as the
// sign that the output is complete.
Result<void> write_answer(const Folder& dir, PreparedAnswer& answer, std::string_view text, int status) {
  auto out = finish_answer_file(dir, answer.out, text);
  if (!out) {
    remove_at(dir, answer.out.tmp);
    remove_at(dir, answer.rc.tmp);
    return out;
  }
  auto rc = finish_answer_file(dir, answer.rc, std::to_string(status));
  if (!rc) remove_at(dir, answer.rc.tmp);
  return rc;
}

void drop_answer(const Folder& dir, PreparedAnswer& answer) {
  remove_at(dir, answer.out.tmp);
  remove_at(dir, answer.rc.tmp);
}

// ---- Tickets ----

// A ticket file: a plain file of this user, readable by no one else.
std::optional<std::string> read_ticket_file(const fs::path& file) {
  auto fd = core::sys::open(file, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!fd) return std::nullopt;
  auto st = core::sys::fstat(*fd, file);
  if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid() || (st->st_mode & 077) != 0) return std::nullopt;
  auto bytes = core::sys::read_all(*fd, 4096, file);
  if (!bytes) return std::nullopt;
  return std::string(core::trim_text(*bytes));
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The age of a request, from the later of its file's time and the time in
// its id; none when neither can be read or the file claims a time to come.
std::optional<std::int64_t> request_age(std::int64_t now, const struct stat& st, std::string_view id) {
  std::int64_t made = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  if (made > now + 2) return std::nullopt;
  // The id's own time is when the script began; an older one counts.
  const std::string_view secs = id.substr(0, id.find('-'));
  std::int64_t stamped = 0;
  if (auto [end, ec] = std::from_chars(secs.data(), secs.data() + secs.size(), stamped);
      ec == std::errc() && end == secs.data() + secs.size() && stamped > 0)
    made = std::min(made, stamped);
  return std::max<std::int64_t>(now - made, 0);
}

std::int64_t now_secs() { return static_cast<std::int64_t>(std::time(nullptr)); }

// ---- Starting dispatch.sh ----

core::Command dispatch_command(const fs::path& data, const fs::path& hq, const std::string& script,
                               const HandoffRequest& request, std::string brief) {
  core::Command command;
  command.program = core::bash_path();
  command.args = {script, request.team, "-"};
  if (request.resume) command.args.push_back(*request.resume);
  command.folder = hq;
  command.input = std::move(brief);
  command.env_unset = {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "VORAZO_API_KEY", "VORAZO_AUTH_TOKEN",
                       "HQ_DETACHED", "DISPATCH_SELF", "DISPATCH_SNAPSHOT", "HQ_DISPATCH_SNAPSHOT",
                       "HQ_DISPATCH_SNAP_PID", "HQ_DISPATCH_REAL", "CODEX_SANDBOX", "CODEX_SANDBOX_NETWORK_DISABLED",
                       "TAMLIX_HANDOFF", "HQ_CHAIN_DEPTH", "HQ_ENGINE"};
  const char* path = std::getenv("PATH");
  // The usual program folders after the program's own PATH (no Homebrew here).
  command.env_set.emplace_back("PATH",
                               fmt::format("{}:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", path ? path : ""));
  command.env_set.emplace_back("HQ_DETACH", "1");
  // The brief came from inside the sandbox: it cannot widen the run it starts.
  command.env_set.emplace_back("HQ_HANDOFF", "1");
  command.env_set.emplace_back("HQ_APP_CONFIG", data.string());
  if (request.chain_depth) command.env_set.emplace_back("HQ_CHAIN_DEPTH", std::to_string(*request.chain_depth));
  if (request.engine) command.env_set.emplace_back("HQ_ENGINE", *request.engine);
  // Its workers run on what the model throttle says.
  brains::apply_env_edits(command, brains::throttle_env(hq, data));
  // The run it starts has its agent inside the sandbox, as every agent is.
  guards::give_kit_the_sandbox(command);
  return command;
}

struct Started {
  std::string text;
  int status = 7;
};

Started run_dispatch(const core::Command& command) {
  auto run = core::run_command_for(command, "dispatch.sh", std::chrono::seconds(kHandoffStartLimitSecs));
  if (!run) {
    switch (run.error().kind) {
      case core::RunFault::Kind::start:
        return {fmt::format("DISPATCH FAILED: Tamlix could not start dispatch.sh: {}\n", run.error().reason), 7};
      case core::RunFault::Kind::wait:
        return {fmt::format("DISPATCH FAILED: {}\n", run.error().reason), 7};
      case core::RunFault::Kind::limit:
        return {fmt::format("DISPATCH FAILED: dispatch.sh did not return within {} s\n", kHandoffStartLimitSecs), 7};
    }
  }
  const core::ScriptOutput output = core::script_output_of(std::move(*run));
  return {output.stdout + output.stderr, output.exit_code.value_or(1)};
}

std::string first_line(std::string_view text) { return loggable(core::trim_text(text.substr(0, text.find('\n')))); }

// ---- One request ----

struct Checked {
  HandoffRequest request;
  std::string brief;
  std::string script;
};

// Everything a request must pass before it may start; the error is its answer.
Result<Checked> check_request(const Folder& dir, const fs::path& data, const fs::path& hq, const std::string& id,
                              std::string_view text) {
  auto request = parse_handoff_request(text);
  if (!request) return fail(refused(request.error()));
  if (!handoff_ticket_proven(data, hq, request->ticket)) return fail(std::string(kNotProven));
  if (auto allowed = handoff_team_allowed(data, hq, request->team); !allowed) return fail(refused(allowed.error()));
  bool too_big = false;
  auto brief = read_plain_at(dir, id + ".brief", kHandoffBriefMaxBytes, &too_big);
  if (too_big) return fail(refused("a brief over 1 MiB"));
  if (!brief) return fail(std::string(kNoBrief));
  // Outside the sandbox only the program's own scripts run: every script of
  // the kit is put back first, and dispatch.sh must then be the kit's own.
  if (!hq::is_app_made_hq(hq)) return fail(refused("this HQ's scripts are not Tamlix's own"));
  hq::run_hq_machinery(hq);
  const fs::path script = hq / ".viviro" / "scripts" / "dispatch.sh";
  const auto own = hq::kit_script_text("dispatch.sh");
  if (!own || !hq::kit_file_matches(script, *own))
    return fail(refused("HQ's dispatch.sh is not Tamlix's own and could not be put back"));
  return Checked{std::move(*request), std::move(*brief), script.string()};
}

std::optional<HandoffAnswer> handle_request(const Folder& dir, const fs::path& data, const fs::path& hq,
                                            const std::string& id) {
  const std::string req = id + ".req", taken = id + ".taken";
  const auto st = lstat_at(dir, req);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  // The rename is the claim: a request runs at most once, even with two
  // copies of the program watching one HQ.
  if (!core::sys::rename_at(dir.fd, dir.path, req, taken)) return std::nullopt;
  const std::string text = read_plain_at(dir, taken, kHandoffRequestMaxBytes).value_or(std::string());
  remove_at(dir, taken);

  HandoffAnswer answer{.id = id, .team = {}, .text = {}, .status = 7, .started = false, .written = false};
  if (auto parsed = parse_handoff_request(text)) answer.team = loggable(parsed->team);
  const auto age = request_age(now_secs(), *st, id);
  if (age && *age > kHandoffScriptWaitSecs) {
    // Its script stopped waiting long ago and told its caller so.
    remove_at(dir, id + ".brief");
    core::debug_linef("dispatch handoff {}: dropped unanswered, {} s old (its script had stopped waiting)", id, *age);
    return std::nullopt;
  }

  auto prepared = prepare_answer(dir, id);
  if (!prepared) {
    // The caller would hear nothing, so nothing may start on its behalf.
    remove_at(dir, id + ".brief");
    core::debug_linef("dispatch handoff {}: refused, its answer cannot be written ({})", id, prepared.error());
    return answer;
  }

  auto checked = check_request(dir, data, hq, id, text);
  if (!checked) {
    answer.text = checked.error();
    core::debug_linef("dispatch handoff {}: refused: {}", id, first_line(answer.text));
  } else {
    // Checked right before the start: a request that waited behind a slow
    // one is answered at once rather than started after its script gave up.
    const auto age_now = request_age(now_secs(), *st, id);
    if (!age_now || *age_now > kHandoffStartWindowSecs) {
      answer.text = fmt::format(fmt::runtime(kTooLate), age_now ? std::to_string(*age_now) : std::string("?"));
      core::debug_linef("dispatch handoff {}: refused, {} s old", id, age_now.value_or(-1));
    } else {
      const std::string who = checked->request.ticket.substr(0, checked->request.ticket.find(':'));
      core::debug_linef("dispatch handoff {}: accepted: team {} for {}", id, answer.team, loggable(who));
      const Started run = run_dispatch(
          dispatch_command(data, hq, checked->script, checked->request, std::move(checked->brief)));
      answer.text = run.text;
      answer.status = run.status;
      answer.started = true;
    }
  }
  remove_at(dir, id + ".brief");
  if (auto written = write_answer(dir, *prepared, answer.text, answer.status); !written) {
    drop_answer(dir, *prepared);
    core::debug_linef("dispatch handoff {}: the answer could not be written: {}", id, written.error());
  } else {
    answer.written = true;
  }
  core::debug_linef("dispatch handoff {}: team {} rc {} {}", id, answer.team, answer.status, first_line(answer.text));
  return answer;
}

bool path_within(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

std::optional<fs::path> canonical_folder(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_directory(real, ec)) return std::nullopt;
  return real;
}

// The kit's engine word a hand-off may ask for; none for another.
std::optional<std::string> handoff_engine(const std::string& word) {
  const brains::BrainEngine* engine = brains::engine_of_kit_word(word);
  return engine && engine->handoff_engine ? std::optional(word) : std::nullopt;
}

}  // namespace

fs::path handoff_dir(const fs::path& hq) { return hq / "Log" / ".dispatch" / "handoff"; }
fs::path dispatch_floor_dir(const fs::path& hq) { return hq / "Log" / ".dispatch" / "floor"; }

bool handoff_id_ok(std::string_view id) {
  int groups = 0;
  while (true) {
    const std::size_t dash = id.find('-');
    if (!digits_only(id.substr(0, dash), 20)) return false;
    ++groups;
    if (dash == std::string_view::npos) break;
    id.remove_prefix(dash + 1);
  }
  return groups == 3;
}

bool handoff_team_ok(std::string_view team) {
  if (team.empty()) return false;
  if (team.starts_with('/')) {
    for (const auto& part : fs::path(std::string(team)))
      if (part == "..") return false;
    return true;
  }
  if (team.starts_with('.')) return false;
  return std::all_of(team.begin(), team.end(), [](char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

Result<HandoffRequest> parse_handoff_request(std::string_view text) {
  std::optional<std::string> ticket, team, resume, engine;
  std::optional<std::uint32_t> depth;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = core::trim_text(line.substr(0, eq));
    const std::string value(core::trim_text(line.substr(eq + 1)));
    if (key == "ticket") ticket = value;
    else if (key == "team") team = value;
    else if (key == "resume") resume = value;
    else if (key == "env.HQ_ENGINE") engine = handoff_engine(value);
    else if (key == "env.HQ_CHAIN_DEPTH") depth = parse_u32(value);
  }
  if (resume && resume->empty()) resume.reset();
  if (resume && !std::all_of(resume->begin(), resume->end(), [](char c) { return is_alnum(c) || c == '-'; }))
    return fail("a session id that is not one");
  if (!ticket || ticket->empty()) return fail("no ticket");
  if (!team || team->empty()) return fail("no team");
  if (!handoff_team_ok(*team)) return fail(fmt::format("a team that is not one: {}", loggable(*team)));
  return HandoffRequest{std::move(*ticket), std::move(*team), std::move(resume), std::move(engine), depth};
}

bool handoff_ticket_proven(const fs::path& data, const fs::path& hq, std::string_view ticket) {
  const std::size_t colon = ticket.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view who = ticket.substr(0, colon), secret = ticket.substr(colon + 1);
  if (secret.size() < kHandoffSecretMinBytes) return false;
  fs::path file;
  if (who.starts_with("floor-")) {
    const std::string_view pid_text = who.substr(6);
    const auto pid = digits_only(pid_text, 10) ? parse_u32(pid_text) : std::nullopt;
    if (!pid || *pid < 2 || *pid > 0x7fffffffu || !core::sys::process_there(static_cast<pid_t>(*pid), false)) return false;
    file = dispatch_floor_dir(hq) / fmt::format("{}.ticket", *pid);
  } else {
    // A turn's run id: what the turn engine names its run folders with.
    if (who.empty() || who.size() > 80 || who.starts_with('-') ||
        !std::all_of(who.begin(), who.end(), [](char c) { return is_alnum(c) || c == '-'; }))
      return false;
    auto folder = core::run_folder(data, std::string(who));
    if (!folder) return false;
    file = *folder / "handoff.ticket";
  }
  const auto stored = read_ticket_file(file);
  return stored && same_secret(*stored, secret);
}

Result<void> handoff_team_allowed(const fs::path& data, const fs::path& hq, std::string_view team) {
  const auto home = canonical_folder(hq);
  if (!home) return fail("HQ is not a folder");
  if (!team.starts_with('/')) {
    if (std::find(std::begin(kDesks), std::end(kDesks), team) != std::end(kDesks)) return {};
    const auto folder = canonical_folder(hq / "Teams" / std::string(team));
    if (folder && path_within(*folder, *home)) return {};
    return fail(fmt::format("no team of HQ by that name: {}", loggable(team)));
  }
  const auto folder = canonical_folder(fs::path(std::string(team)));
  if (!folder) return fail(fmt::format("a folder that is not there: {}", loggable(team)));
  if (path_within(*folder, *home)) return {};
  for (const std::string& granted : guards::owner_folder_grants(data))
    if (auto project = canonical_folder(granted); project && path_within(*folder, *project)) return {};
  return fail(fmt::format("a folder outside HQ that he has not let agents use: {}", loggable(team)));
}

std::vector<HandoffAnswer> handoff_pass(const fs::path& data, const fs::path& hq) {
  std::vector<HandoffAnswer> answers;
  Folder dir{.fd = {}, .path = handoff_dir(hq)};
  // Opened once, never through a link: every name below is looked up in
  // this very folder even if an agent swaps the path for a link meanwhile.
  auto opened = core::sys::open(dir.path, {.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW, .missing_ok = true});
  if (!opened || !*opened) return answers;
  dir.fd = std::move(*opened);

  std::vector<std::string> ids;
  auto names = core::sys::list_dir(dir.fd, dir.path);
  if (!names) return answers;
  for (const std::string_view name : *names) {
    if (!name.ends_with(".req")) continue;
    const std::string_view id = name.substr(0, name.size() - 4);
    // Only a well-formed id ever names a file of the folder.
    if (handoff_id_ok(id)) ids.emplace_back(id);
  }
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids)
    if (auto answer = handle_request(dir, data, hq, id)) answers.push_back(std::move(*answer));
  return answers;
}

void handoff_loop(const HandoffWatch& watch) {
  // Asked twice a second: the settings are read again only when their file changed.
  auto kept = std::make_shared<reports::KeptRead<std::optional<fs::path>>>();
  auto hq_root = watch.hq_root ? watch.hq_root : [data = watch.data, kept]() {
    const auto read = [&]() -> Result<std::optional<fs::path>> {
      const core::Settings settings = core::load_settings(data, core::home_dir());
      if (settings.hq_root.empty()) return std::optional<fs::path>();
      return std::optional<fs::path>(settings.hq_root);
    };
    return kept->get({core::settings_path(data)}, read).value_or(std::nullopt);
  };
  while (!watch.go_on || watch.go_on()) {
    if (auto hq = hq_root(); hq && hq->is_absolute()) (void)handoff_pass(watch.data, *hq);
    if (!core::sleep_unless_quitting(watch.every)) return;
  }
}

void handoff_thread(const fs::path& data) {
  handoff_loop(HandoffWatch{.data = data, .hq_root = {}, .every = std::chrono::milliseconds(500), .go_on = {}});
}

}  // namespace tamlix::turn
