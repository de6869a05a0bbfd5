#include "guards/sandbox_net.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/script_run.hpp"
#include "core/text.hpp"

namespace tamlix::guards {

namespace {

std::optional<std::uint16_t> port_number(std::string_view digits) {
  std::size_t n = 0;
  while (n < digits.size() && n < 6 && digits[n] >= '0' && digits[n] <= '9') ++n;
  if (n == 0 || n > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits.substr(0, n)) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void add_port(std::vector<std::uint16_t>& ports, std::uint16_t port) {
  if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
}

// A resolver address on the host's own loopback.
bool loopback_address(std::string_view address) {
  return address.starts_with("127.") || address == "::1" || address == "0:0:0:0:0:0:0:1";
}

}  // namespace

std::vector<std::uint16_t> loopback_ports_in(std::string_view text) {
  std::vector<std::uint16_t> out;
  const std::string lower = core::ascii_lower(text);
  for (std::string_view scheme : {"http://", "https://"})
    for (std::size_t at = lower.find(scheme); at != std::string::npos; at = lower.find(scheme, at + 1)) {
      std::string_view rest = std::string_view(lower).substr(at + scheme.size());
      // A user name before the host (http://user:secret@127.0.0.1:3128).
      if (const std::size_t end = rest.find_first_of("/?# \t\n\"'"), sign = rest.find('@');
          sign != std::string_view::npos && sign < end)
        rest = rest.substr(sign + 1);
      for (std::string_view host : {"127.0.0.1:", "localhost:", "[::1]:"})
        if (rest.starts_with(host))
          if (const auto port = port_number(rest.substr(host.size()))) add_port(out, *port);
    }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint16_t> environment_ports(const std::vector<std::string>& environment) {
  std::vector<std::uint16_t> out;
  for (const std::string& entry : environment) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = core::ascii_lower(std::string_view(entry).substr(0, eq));
    if (!(name.ends_with("_proxy") || name.ends_with("_base_url"))) continue;
    for (std::uint16_t port : loopback_ports_in(std::string_view(entry).substr(eq + 1))) add_port(out, port);
  }
  return out;
}

std::optional<std::string> resolv_conf_inside(std::string_view host_text) {
  std::string out;
  bool replaced = false, forwarded = false;
  for (std::string_view line : core::split_lines(host_text)) {
    const std::string_view trimmed = core::trim_text(line);
    if (trimmed.starts_with("nameserver")) {
      const std::string_view address = core::trim_text(trimmed.substr(10));
      if (loopback_address(address)) {
        replaced = true;
        if (!forwarded) out += fmt::format("nameserver {}\n", DNS_INSIDE);
        forwarded = true;
        continue;
      }
    }
    out += fmt::format("{}\n", line);
  }
  if (!replaced) return std::nullopt;
  return out;
}

std::vector<std::string> pasta_arguments(int pid, const std::vector<std::uint16_t>& ports, bool dns_forward,
                                         int ready_fd) {
  std::vector<std::uint16_t> sorted = ports;
  std::sort(sorted.begin(), sorted.end());
  std::string forwarded = sorted.empty() ? "none" : "";
  for (std::uint16_t port : sorted) forwarded += fmt::format("{}{}", forwarded.empty() ? "" : ",", port);
  // Nothing of this computer's loopback but the ports given: no port bound
  // on it is followed in (its default), the gateway's address is the real
  // gateway's and not this computer's loopback, and nothing inside is
  // offered to the network outside.
  std::vector<std::string> args = {"--quiet", "--foreground", "--config-net", "--no-map-gw", "-t", "none", "-u",
                                   "none",    "-U",           "none",         "-T",          forwarded};
  if (dns_forward) args.insert(args.end(), {"--dns-forward", std::string(DNS_INSIDE)});
  // As this user (it would become "nobody" when started as root, who then
  // cannot enter the sandbox's namespaces).
  args.insert(args.end(), {"--runas", fmt::format("{}:{}", ::geteuid(), ::getegid()), "--userns",
                           fmt::format("/proc/{}/ns/user", pid), "--netns", fmt::format("/proc/{}/ns/net", pid),
                           "--pid", fmt::format("/proc/self/fd/{}", ready_fd)});
  return args;
}

namespace {

std::mutex probe_lock;
std::map<std::string, std::optional<std::string>, std::less<>> probed;

}  // namespace

std::optional<std::string> network_unavailable(std::string_view pasta) {
  std::lock_guard guard(probe_lock);
  if (auto it = probed.find(pasta); it != probed.end()) return it->second;
  std::optional<std::string> why;
  if (::access(std::string(pasta).c_str(), X_OK) != 0) {
    why = fmt::format("{} is not installed (Debian's passt package)", pasta);
  } else {
    // A namespace of pasta's own, with a program in it.
    core::Command probe;
    probe.program = std::string(pasta);
    probe.args = {"--quiet", "--foreground", "--config-net", "-t", "none", "-u", "none", "-T", "none", "-U", "none",
                  "--runas", fmt::format("{}:{}", ::geteuid(), ::getegid()), "--", "/bin/true"};
    probe.inherit_env = false;
    auto ran = core::run_command_for(probe, "pasta", std::chrono::seconds(5));
    if (!ran) why = ran.error().reason;
    else if (!ran->success)
      why = fmt::format("{} could not make a network namespace (status {})", pasta, ran->exit_code.value_or(-1));
  }
  probed.emplace(std::string(pasta), why);
  return why;
}

std::optional<std::string> network_known_unavailable(std::string_view pasta) {
  std::lock_guard guard(probe_lock);
  if (auto it = probed.find(pasta); it != probed.end()) return it->second;
  return std::nullopt;
}

}  // namespace tamlix::guards
