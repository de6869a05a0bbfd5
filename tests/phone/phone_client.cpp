/*
 * Starts the phone link for a test and talks to it as an outside client would. start_test_link
 * writes the config, registers the host and returns the loopback port, which the request helpers
 * then connect to; stop_test_link undoes the start. Answers from raw sockets and from Python both
 * pass through parse_wire_answer, so tests read them the same way. Helpers that run a program or
 * open a connection record a test failure and return an empty or null value when they can't, so a
 * caller still has to check what it got.
 */
#include "phone/phone_client.hpp"

#include <gtest/gtest.h>

#include "core/fetch.hpp"
#include "core/net.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "phone/access.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

// Compares names exactly, so "content-type" does not find "Content-Type"; nullopt means the header
// is absent, which differs from an empty value.
std::optional<std::string> WireAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

std::size_t WireAnswer::count(std::string_view name) const {
  std::size_t n = 0;
  // The comparison adds 1 or 0, so a header sent twice counts as 2.
  for (const auto& [key, value] : headers) n += key == name;
  return n;
}

// Without a blank line after the headers the answer keeps status 0, no headers and an empty body;
// only raw is filled.
WireAnswer parse_wire_answer(std::string raw) {
  WireAnswer answer;
  // Moved in before any view is taken: head and line point into answer.raw, which lives until the
  // return.
  answer.raw = std::move(raw);
  const std::size_t end = answer.raw.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  std::string_view head = std::string_view(answer.raw).substr(0, end);
  answer.body = answer.raw.substr(end + 4);
  bool first = true;
  while (!head.empty()) {
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    // head stops before the blank line, so its last line has no line break; npos then means take
    // the rest and finish.
    head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    if (first) {
      first = false;
      // In "HTTP/1.1 200 OK" the code starts at character 9 and is 3 long, hence at least 12
      // characters.
      if (line.size() >= 12) answer.status = std::stoi(std::string(line.substr(9, 3)));
      continue;
    }
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos)
      answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  return answer;
}

WireAnswer send_request(std::uint16_t port, std::string_view bytes) {
  auto fd = core::connect_to_loopback(port, std::chrono::seconds(30));
  if (!fd) {
    ADD_FAILURE() << "no connection to port " << port << ": " << fd.error();
    return {};
  }
  // A failed send is recorded but the answer is still read, since the server may have replied
  // before it stopped taking bytes.
  if (auto sent = core::sys::send_all(fd->get(), bytes, "the link"); !sent) ADD_FAILURE() << sent.error();
  std::string raw;
  char piece[65536];
  for (;;) {
    auto n = core::sys::receive_some(fd->get(), piece, sizeof piece, "the link");
    // An error ends the reading just as a close does, and whatever arrived before it is parsed.
    if (!n || *n == 0) break;
    raw.append(piece, *n);
  }
  return parse_wire_answer(std::move(raw));
}

std::string run_python(const std::string& script, const std::vector<std::string>& args) {
  core::Command command;
  command.program = "python3";
  // With -c, what follows the script becomes sys.argv[1] onwards.
  command.args = {"-c", script};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto run = core::run_script_with_timeout(command, "python3", 120);
  if (!run) {
    ADD_FAILURE() << run.error();
    return "";
  }
  // A failed script still returns its output; only one that could not be run gives an empty
  // string.
  if (!run->success) ADD_FAILURE() << "python3 failed: " << run->stderr << "\nout: " << run->stdout;
  return run->stdout;
}

WireAnswer python_request(std::uint16_t port, const std::string& sending) {
  // The lines in sending run at the top level of the script, so they must not be indented as a
  // block.
  const std::string script = "import socket, sys\n"
                             "s = socket.create_connection((\"127.0.0.1\", int(sys.argv[1])))\n" +
                             sending +
                             "\ndata = b\"\"\n"
                             "while True:\n"
                             "    piece = s.recv(65536)\n"
                             "    if not piece: break\n"
                             "    data += piece\n"
                             "sys.stdout.buffer.write(data)\n";
  return parse_wire_answer(run_python(script, {std::to_string(port)}));
}

std::uint16_t start_test_link(const std::filesystem::path& data, const std::filesystem::path& home,
                              const std::string& token, std::shared_ptr<const phone::PhoneHost> host) {
  std::filesystem::create_directories(data);
  dispatch::PhoneConfig config;
  config.enabled = true;
  config.token = token;
  // start_phone_link is given neither the token nor the host, so the config and the registration
  // both have to come first.
  if (auto written = dispatch::write_phone_config(data, config); !written) ADD_FAILURE() << written.error();
  phone::register_phone_host(std::move(host));
  // Port 0 leaves the choice to the system, so the real port is looked up among the bound
  // addresses.
  phone::start_phone_link(data, home, 0);
  for (const auto& at : phone::phone_bound_addresses())
    if (at.address == "127.0.0.1") return at.port;
  return 0;
}

void stop_test_link() {
  // Listeners go first; the other order could let a late request meet a null host.
  phone::stop_phone_listeners();
  phone::register_phone_host(nullptr);
}

nlohmann::ordered_json run_phone_page(const std::string& script, const std::vector<std::string>& args) {
  core::Command node;
  node.program = "node";
  node.args = {(std::filesystem::path(source_dir()) / "tests/phone" / script).string()};
  node.args.insert(node.args.end(), args.begin(), args.end());
  node.env_set = {{"TAMLIX_WEB_TEST_PREFIX", (std::filesystem::path(program_path()).parent_path() / "web-tests").string()}};
  auto run = core::run_script_with_timeout(node, "node", 240);
  if (!run) {
    ADD_FAILURE() << script << ": " << run.error();
    return nullptr;
  }
  if (!run->success) {
    ADD_FAILURE() << script << ": " << run->stderr << "\n" << run->stdout;
    return nullptr;
  }
  // With exceptions off, bad JSON comes back as a discarded value, which is turned into a failure
  // and null.
  auto seen = nlohmann::ordered_json::parse(run->stdout, nullptr, false);
  if (seen.is_discarded()) {
    ADD_FAILURE() << script << " printed no JSON: " << run->stdout;
    return nullptr;
  }
  return seen;
}

std::string run_curl(const std::vector<std::string>& args, int* exit_code) {
  // curl's own 60-second limit falls inside the 120 seconds for the process, so a stalled transfer
  // ends with curl's exit code and not a killed process.
  std::vector<std::string> all = {"-sS", "--noproxy", "*", "--max-time", "60"};
  all.insert(all.end(), args.begin(), args.end());
  core::Command command = core::curl_command(std::move(all));
  command.env_unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  auto run = core::run_script_with_timeout(command, "curl", 120);
  if (!run) {
    ADD_FAILURE() << run.error();
    return "";
  }
  // A non-zero exit is no test failure here: the caller judges it, and -1 means there was no exit
  // code.
  if (exit_code) *exit_code = run->exit_code.value_or(-1);
  return run->stdout;
}

}  // namespace tamlix::test
