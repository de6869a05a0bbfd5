#pragma once
// Talking to the phone link in tests: raw bytes over a loopback socket, curl
// and small Python clients, the answer parsed back into status, headers and body.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamlix::phone {
struct PhoneHost;
}

namespace tamlix::test {

// The real link started as set-up starts it, on a port the system picks, for
// the data folder with phone.json switched on under `token` and the host
// registered; its loopback port (0 when it does not listen). Stop it with
// stop_test_link.
std::uint16_t start_test_link(const std::filesystem::path& data, const std::filesystem::path& home,
                              const std::string& token, std::shared_ptr<const phone::PhoneHost> host);
void stop_test_link();

struct WireAnswer {
  std::string raw;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as written
  std::string body;
  // The value of the first header of that name (case kept as the server wrote it).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

WireAnswer parse_wire_answer(std::string raw);

// Sends the bytes on a new loopback connection and reads until the server closes it.
WireAnswer send_request(std::uint16_t port, std::string_view bytes);

// Runs python3 with the script and arguments; its standard output, or a
// test failure with what it wrote when it did not succeed.
std::string run_python(const std::string& script, const std::vector<std::string>& args);

// Runs the Python lines with `s` a socket connected to the port (socket and
// sys imported), then reads the answer until the server closes the connection.
WireAnswer python_request(std::uint16_t port, const std::string& sending);

// Runs one of tests/phone's page scripts (headless Chromium through the page
// tests' driver) with its arguments: what it printed, read as JSON; a test
// failure and null when it did not run to its end.
nlohmann::ordered_json run_phone_page(const std::string& script, const std::vector<std::string>& args);

// Runs curl with the arguments (nothing from the proxy variables); its standard output.
std::string run_curl(const std::vector<std::string>& args, int* exit_code = nullptr);

}  // namespace tamlix::test
