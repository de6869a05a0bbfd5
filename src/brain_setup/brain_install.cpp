/*
 * Installs Viviro Code in two calls, so that the owner sees the script before it runs. Without
 * `confirm` the script is downloaded, checked and kept, and its address, size, SHA-256 and first
 * lines are returned. With `confirm` holding that SHA-256, the kept file is run if it still
 * matches, and then removed. The command around both steps admits one install at a time and
 * rechecks the brains afterwards. Inside it a null Json means that Viviro is installed, which the
 * caller receives as a snapshot of the sign-ins.
 */
#include "brain_setup/brain_install.hpp"

#include <fcntl.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/crypto.hpp"
#include "core/sys.hpp"
#include "core/hq_text.hpp"
#include "core/text.hpp"
#include "core/url_query.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

namespace {

// Shared by the whole process and held during the download step as well as the installer's run.
std::atomic<bool> install_busy{false};

constexpr std::string_view BUILT_IN_URL = "https://vorazo.vi/install.sh";
constexpr std::string_view SUPPORTED_COUNTRIES = "https://www.vorazo.com/supported-countries";
// An install script is a few kilobytes; anything past this is not one.
constexpr std::uint64_t kMostBytes = 1u << 20;
constexpr std::chrono::seconds kInstallerLimit{600};
constexpr std::size_t kShownLines = 12;

// Clears the busy flag however the install ends. Create it only after winning the flag, or it
// would release another caller's install.
struct Release {
  ~Release() { install_busy.store(false); }
};

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(core::trim_text(v));
}

// The largest script accepted; a setting may only make it smaller.
std::uint64_t most_bytes() {
  if (auto v = env_text("TAMLIX_VIVIRO_INSTALL_MAX_BYTES")) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // The whole value must be a number above 0: "5000" gives 5000, "2000000" is cut to 1048576,
    // and "5k" or "0" leave the built-in limit.
    if (ec == std::errc() && end == v->data() + v->size() && n > 0) return std::min(n, kMostBytes);
  }
  return kMostBytes;
}

std::string host_of(std::string_view address) {
  std::string_view rest = address.substr(address.find("://") == std::string_view::npos ? 0 : address.find("://") + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

fs::path installer_folder(const fs::path& data) { return data / "brain-install"; }

// The script without its byte-order marks and leading white space, or none
// when it is not an install script.
bool looks_like_installer(std::string_view text) {
  if (!core::is_valid_utf8(text)) return false;
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = core::drop_leading(text, " \t\r\n\f\v");
  // Needs a "#!" at the start and the word viviro somewhere; a web page, which starts with a tag,
  // fails the first test.
  return text.starts_with("#!") && text.find("viviro") != std::string_view::npos;
}

std::vector<std::string> first_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : core::split_lines(text)) {
    if (lines.size() == kShownLines) break;
    lines.push_back(core::lossy_utf8(line));
  }
  return lines;
}

Result<void> download(const fs::path& script, const fs::path& log, const std::string& address) {
  std::error_code ec;
  // An earlier script goes first, so that a failed download can't leave it behind to be confirmed.
  fs::remove(script, ec);
  // Both the address and any redirect must be https, and -f turns an HTTP error into a failing
  // exit code instead of a saved error page.
  const core::Command curl =
      core::curl_command({"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--tlsv1.2", "--max-time", "120",
                          "--max-filesize", std::to_string(most_bytes()), "-o", script.string(), address});
  // Ten seconds more than curl's own limit of 120, so that curl normally stops by itself and its
  // exit code can be read.
  auto run = core::run_command_for(curl, "curl", milliseconds(130'000));
  if (!run) {
    if (run.error().kind == core::RunFault::Kind::start)
      return fail(fmt::format("couldn't start the download ({})", run.error().reason));
    return fail("The download couldn't reach Vorazo. Check the internet connection and press Install Viviro again.");
  }
  if (run->exit_code != 0) {
    const std::string err = core::lossy_utf8(run->err);
    (void)core::write_file_atomic(log, fmt::format("download of {} failed\n{}", address, err));
    fs::remove(script, ec);
    // 63 is curl's exit code for a file over --max-filesize.
    if (run->exit_code == 63)
      return fail(fmt::format("What came back from {} is larger than an install script, so Tamlix didn't keep it.",
                              host_of(address)));
    // The words put in front make other curl failures read as a connection problem, unless curl's
    // text names the region, which is tested first.
    return fail(viviro_install_failure("could not resolve / failed to connect\n" + err));
  }
  return {};
}

// Reads the script and refuses what is not Vorazo's installer.
Result<std::string> checked_script(const fs::path& script, const std::string& address) {
  // A file that can't be read counts as empty, and the installer test below then refuses it.
  std::string text = core::read_bytes_or_empty(core::FileBelow{script.parent_path(), script.filename()}).value_or("");
  std::error_code ec;
  // Measured again on the file itself, since older curl does not apply its size limit when the
  // server announces no length.
  if (text.size() > most_bytes()) {
    fs::remove(script, ec);
    return fail(fmt::format("What came back from {} is larger than an install script, so Tamlix didn't keep it.",
                            host_of(address)));
  }
  if (!looks_like_installer(text)) {
    fs::remove(script, ec);
    return fail(fmt::format("What came back from {} wasn't Vorazo's installer (a network sign-in page?). Check the "
                            "internet connection and try again.",
                            host_of(address)));
  }
  // The expected hash is compared only when the setting is there; it may be written in capitals.
  if (auto pinned = env_text("TAMLIX_VIVIRO_INSTALL_SHA256"); pinned && core::ascii_lower(*pinned) != core::sha256_hex(text)) {
    fs::remove(script, ec);
    return fail(fmt::format("What came back from {} isn't the installer this copy of Tamlix expects (its SHA-256 is {}), "
                            "so nothing was run.",
                            host_of(address), core::sha256_hex(text)));
  }
  return text;
}

struct InstallerRun {
  bool timed_out = false;
};

Result<InstallerRun> run_installer(const fs::path& script, const fs::path& log, const fs::path& home) {
  // The log is emptied first, so the failure text read from it later belongs to this run or its
  // download alone.
  auto out = core::sys::open(log, {.flags = O_WRONLY | O_CREAT | O_TRUNC, .mode = 0666});
  if (!out) return fail(fmt::format("couldn't write the install log: {}", core::sys::system_reason(out.error())));
  core::Command bash;
  bash.program = "/bin/bash";
  // The script is handed to bash as an argument, so the file needs no execute permission.
  bash.args = {script.string()};
  bash.folder = home;
  bash.env_unset = {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "VORAZO_API_KEY", "VORAZO_AUTH_TOKEN"};
  bash.env_set = {{"HOME", home.string()}};
  // Both outputs go to the log as they come, in the order they were written.
  bash.errors_with_output = true;
  bash.on_output = [&out](std::string_view piece) { (void)core::sys::write_all(*out, piece, "the install log"); };
  auto ran = core::run_command_for(bash, "the installer", kInstallerLimit);
  // The installer's exit code is not looked at here; the caller decides success by finding the
  // program.
  if (ran) return InstallerRun{};
  if (ran.error().kind == core::RunFault::Kind::limit) return InstallerRun{.timed_out = true};
  if (ran.error().kind == core::RunFault::Kind::start)
    return fail(fmt::format("couldn't start the installer ({})", ran.error().reason));
  return fail(ran.error().reason);
}

std::optional<fs::path> viviro_here(const AuthPaths& paths) {
  // The settings are read anew on each call, so the answer after the installer ran does not rest
  // on what was known before it.
  const core::Providers providers = core::current_providers(core::load_settings(paths.data, paths.home));
  return brain_program(core::Brain::viviro, paths.home, providers.binaries);
}

Result<Json> install(const AuthInstallArgs& args, const AuthPaths& paths) {
  const fs::path folder = installer_folder(paths.data);
  const fs::path script = folder / "viviro-install.sh";
  const fs::path log = folder / "viviro.log";
  const std::string address = viviro_install_url();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("couldn't make a folder for the installer: {}", ec.message()));
  // First step: nothing is run, and the checked script stays in the folder for the confirming
  // call.
  if (!args.confirm) {
    TAMLIX_TRY(download(script, log, address));
    const std::string text = TAMLIX_TRY(checked_script(script, address));
    InstallerShown shown;
    shown.address = address;
    shown.size = text.size();
    shown.sha256 = core::sha256_hex(text);
    shown.first_lines = first_lines(text);
    return core::json::to_value(shown);
  }
  // The very file he looked at, or nothing runs.
  auto text = core::read_bytes_or_empty(core::FileBelow{folder, "viviro-install.sh"});
  // A missing, empty or changed file ends here. A new download by another call also counts as
  // changed if its content differs.
  if (!text || text->empty() || core::sha256_hex(*text) != core::ascii_lower(core::trim_text(*args.confirm))) {
    fs::remove(script, ec);
    return fail("The installer isn't the one you looked at any more. Press Install Viviro again to see it.");
  }
  // A matching hash shows that it is the same file, not that it meets the limits and the expected
  // hash, so these are tested again before the run.
  TAMLIX_TRY(checked_script(script, address));
  auto ran = run_installer(script, log, paths.home);
  // Removed whether the run worked or not, so another try starts with a new download and a new
  // look.
  fs::remove(script, ec);
  if (!ran) return fail(ran.error());
  std::string written = core::read_bytes_or_empty(core::FileBelow{folder, "viviro.log"}).value_or("");
  // The log is used for an owner's sentence, so one that is not valid UTF-8 is dropped and the
  // general sentence is given.
  if (!core::is_valid_utf8(written)) written.clear();
  // Asked before the timeout and the log: an installer that was stopped late or complained still
  // succeeded if the program is there.
  if (viviro_here(paths)) return Json();
  if (ran->timed_out)
    return fail("The install took over ten minutes and was stopped. Check the internet connection and press Install "
                "Viviro again.");
  return fail(viviro_install_failure(written));
}

}  // namespace

bool viviro_install_busy() { return install_busy.load(); }

std::string viviro_install_url() {
  // An address that is not https is ignored, as the download would refuse it, and the built-in one
  // is used.
  if (auto v = env_text("TAMLIX_VIVIRO_INSTALL_URL"); v && v->starts_with("https://")) return *v;
  return std::string(BUILT_IN_URL);
}

std::string viviro_install_failure(std::string_view text) {
  const std::string lower = core::lower_text(text);
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  // The order matters: the region is tested before the connection, because the download puts
  // connection words in front of the text it passes here.
  if (has("supported-countries") || has("not available in your region"))
    return fmt::format(
        "Vorazo's download isn't available from here (your country or network). Viviro Code needs a supported "
        "country: {}.",
        SUPPORTED_COUNTRIES);
  if (has("could not resolve") || has("failed to connect") || has("timed out") || has("unable to connect"))
    return "The download couldn't reach Vorazo. Check the internet connection and press Install Viviro again.";
  if (has("32-bit")) return "Viviro Code needs a 64-bit computer.";
  // With no known phrase, the last line that isn't blank stands for the cause, cut to 200
  // characters.
  if (const auto last = core::last_nonblank_line(text))
    return fmt::format("The installer stopped: {}", core::first_chars(*last, 200));
  return "The installer stopped without saying why. Press Install Viviro again.";
}

Result<Json> auth_install_command(const AuthInstallArgs& args) {
  const core::Brain provider = TAMLIX_TRY(parse_cli_provider(args.provider));
  auto found = auth_paths();
  if (!found) return fail("no config directory");
  const AuthPaths paths = *found;
  // Runs beside the install. Destroying a std::thread that was not joined ends the program, so the
  // steps below return into `outcome` and not out of the function.
  std::thread announce(delayed_recheck);
  Result<Json> outcome = [&]() -> Result<Json> {
    if (provider != core::Brain::viviro)
      return fail("Tamlix installs Viviro Code by itself; for this one, follow the line under it.");
    if (viviro_here(paths)) return Json();
    // The exchange tests and takes the flag in one step, so of two calls at the same time just one
    // goes on.
    if (install_busy.exchange(true)) return fail("Viviro Code is already being installed. It takes a minute or two.");
    Release release;
    return install(args, paths);
  }();
  announce.join();
  // Comes after the join and with the busy flag already released; it runs for failed outcomes as
  // well.
  const AuthSnapshot snapshot = recheck_brains(provider, true);
  if (!outcome) return fail(outcome.error());
  // A value that isn't null is the script to be shown; null means installed now or already before,
  // and the snapshot is returned.
  if (!outcome->is_null()) return std::move(*outcome);
  return core::json::to_value(snapshot);
}

}  // namespace tamlix::brain_setup
