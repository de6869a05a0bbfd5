/*
 * Runs the desktop's firewall tools to learn whether a TCP port is let in, and to open it on
 * request. Both public functions try firewalld first and ufw second, so where both are on, only
 * firewalld is asked. Under firewalld the active zones are listed and then judged one by one;
 * under ufw the reply is a fixed one. The fix stops at the first command that fails and otherwise
 * ends by looking again.
 */
#include "dispatch/phone_firewall.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"

namespace tamlix::dispatch {
namespace {

constexpr int kAskSecs = 20;
// pkexec waits while the owner types the administrator's password.
constexpr int kFixSecs = 180;
constexpr std::string_view kUfwConf = "/etc/ufw/ufw.conf";
constexpr std::string_view kUfw = "/usr/sbin/ufw";

// The first word is the program, so args must not be empty. None means the command could not be
// run; one that ran and failed comes back with success false.
std::optional<core::ScriptOutput> ask(std::vector<std::string> args, int seconds = kAskSecs) {
  core::Command c;
  c.program = args.front();
  c.args.assign(args.begin() + 1, args.end());
  c.new_session = true;
  auto out = core::run_script_with_timeout(c, c.program, seconds);
  if (!out) return std::nullopt;
  return *out;
}

bool firewalld_runs() {
  const auto out = ask({"firewall-cmd", "--state"});
  return out && out->success && core::trim_text(out->stdout) == "running";
}

// Reads ufw's configuration because "ufw status" needs root. The first line starting with ENABLED=
// decides: "ENABLED=Yes" is on, "#ENABLED=yes" is passed over, and no such line means off.
bool ufw_on() {
  std::error_code ec;
  if (!std::filesystem::exists(kUfw, ec)) return false;
  auto conf = core::read_file_or_empty(std::filesystem::path(kUfwConf));
  if (!conf) return false;
  for (std::string_view line : core::split_lines(*conf)) {
    line = core::trim_text(line);
    if (line.starts_with("ENABLED=")) return core::ascii_lower(core::trim_text(line.substr(8))) == "yes";
  }
  return false;
}

std::string port_word(std::uint16_t port) { return fmt::format("{}/tcp", port); }

std::string said(const core::ScriptOutput& out) {
  const std::string_view text = core::trim_text(out.stderr.empty() ? out.stdout : out.stderr);
  return text.empty() ? std::string("it gave no reason") : std::string(text);
}

FirewallReply firewalld_reply(std::uint16_t port) {
  FirewallReply reply;
  const auto zones = ask({"firewall-cmd", "--get-active-zones"});
  if (zones && zones->success) reply.nets = firewalld_zones(zones->stdout);
  for (FirewallNet& net : reply.nets) {
    // --query-port prints yes or no, so its text is read. A zone whose target is ACCEPT also lets
    // in ports it doesn't list, hence the second question.
    const auto open = ask({"firewall-cmd", "--zone=" + net.name, "--query-port=" + port_word(port)});
    const auto target = ask({"firewall-cmd", "--permanent", "--zone=" + net.name, "--get-target"});
    const bool accepts = target && target->success && core::trim_text(target->stdout) == "ACCEPT";
    net.state = (open && core::trim_text(open->stdout) == "yes") || accepts ? "allowed" : "blocked";
  }
  // all_of is true for an empty list, so without the first test a failed zone listing would read
  // as ok.
  reply.ok = !reply.nets.empty() &&
             std::all_of(reply.nets.begin(), reply.nets.end(), [](const FirewallNet& n) { return n.state == "allowed"; });
  return reply;
}

FirewallReply ufw_reply() {
  // ufw shows its rules to root alone: the state is what the owner's own
  // look (sudo ufw status) would tell.
  return FirewallReply{{FirewallNet{"ufw", "every network", false, "unasked"}}, false};
}

}  // namespace

std::vector<FirewallNet> firewalld_zones(std::string_view active_zones) {
  std::vector<FirewallNet> nets;
  for (std::string_view line : core::split_lines(active_zones)) {
    if (core::trim_text(line).empty()) continue;
    if (line.front() != ' ' && line.front() != '\t') {
      nets.push_back(FirewallNet{std::string(core::trim_text(line)), "", false, ""});
      continue;
    }
    if (nets.empty()) continue;
    FirewallNet& net = nets.back();
    const std::string covered(core::trim_text(line));
    net.category += net.category.empty() ? covered : "; " + covered;
    if (covered.starts_with("interfaces:") && covered.find("tailscale") != std::string::npos) net.tailscale = true;
  }
  return nets;
}

Result<std::optional<FirewallReply>> phone_firewall(std::uint16_t port) {
  if (firewalld_runs()) return std::optional<FirewallReply>(firewalld_reply(port));
  if (ufw_on()) return std::optional<FirewallReply>(ufw_reply());
  return std::optional<FirewallReply>();
}

Result<std::optional<FirewallReply>> phone_firewall_fix(std::uint16_t port) {
  if (firewalld_runs()) {
    for (const FirewallNet& net : firewalld_reply(port).nets) {
      if (net.state == "allowed") continue;
      // firewalld keeps running and saved rules apart: the first pass opens the port now, the
      // second keeps it open after a reload. If the second fails, the first stays in force.
      for (bool lasting : {false, true}) {
        std::vector<std::string> args{"firewall-cmd"};
        if (lasting) args.push_back("--permanent");
        args.insert(args.end(), {"--zone=" + net.name, "--add-port=" + port_word(port)});
        const auto out = ask(args, kFixSecs);
        if (!out) return fail(fmt::format("the firewall didn't open port {}: firewall-cmd could not run", port));
        if (!out->success) return fail(fmt::format("the firewall didn't open port {} in {}: {}", port, net.name, said(*out)));
      }
    }
    return phone_firewall(port);
  }
  if (ufw_on()) {
    const auto out = ask({"pkexec", std::string(kUfw), "allow", port_word(port)}, kFixSecs);
    if (!out) return fail(fmt::format("ufw didn't open port {}: pkexec could not run", port));
    if (!out->success) return fail(fmt::format("ufw didn't open port {}: {}", port, said(*out)));
    // ufw_reply doesn't look at the rules, so the state is still "unasked", with ok false, after a
    // successful opening.
    return phone_firewall(port);
  }
  return fail("no firewall runs on this computer, so there is nothing to open");
}

}  // namespace tamlix::dispatch
