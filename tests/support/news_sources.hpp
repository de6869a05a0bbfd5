/*
 * Construction starts the server process, reads the port it wrote, and only then builds the base
 * address that the environment variables carry. A test adds answers with serve, which writes them
 * into the folder handed to the server, and looks at the logged traffic through requests. The
 * trusted CA and the variables belong to the whole process, so one instance ending while another
 * lives takes away the other's trust.
 */
#pragma once
// The news sources on one loopback https server (tests/fixtures/news-server)
// for one test: every source's base address points at it, its certificate is
// trusted while it lives, and a cached weather reading names the place.
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "calendar/weather.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/port_service.hpp"
#include "support/test_certificate.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

struct NewsSources {
  // Declared first because the paths below are built from it; destroyed last, after the server
  // process has been killed.
  TempDir dir;
  std::filesystem::path data = dir / "data";
  std::filesystem::path hq = dir / "HQ";
  std::filesystem::path routes = dir / "routes";
  std::filesystem::path log = dir / "requests.jsonl";
  TestCertificate cert = make_test_certificate(dir / "tls");
  core::json::Json table = core::json::Json::object();
  std::optional<PortService> server;
  // Held by pointer so that growing the vector destroys no ScopedEnv, whose destructor puts the
  // old value back.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::string base;

  NewsSources() {
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(hq);
    std::filesystem::create_directories(routes);
    server.emplace("news-server", std::vector<std::string>{(dir / "port").string(), cert.cert.string(), cert.key.string(),
                                                           routes.string(), log.string()});
    base = "https://127.0.0.1:" + read_all(dir / "port");
    for (const char* name : {"TAMLIX_WIKIPEDIA_URL", "TAMLIX_GDELT_URL", "TAMLIX_GOOGLE_NEWS_URL", "TAMLIX_NEWS_FEEDS_URL"})
      env.push_back(std::make_unique<ScopedEnv>(name, base));
    core::set_trusted_ca_file(cert.cert);
    calendar::WeatherReading w;
    w.temp = 9;
    w.unit = "C";
    w.description = "Fog";
    w.place = "Town";
    EXPECT_TRUE(core::write_file_atomic(calendar::weather_cache_path(data), calendar::weather_value(w).dump()));
  }
  ~NewsSources() { core::set_trusted_ca_file(std::nullopt); }

  void serve(const std::string& address, const std::string& bytes) {
    const std::string target = address.substr(base.size());
    const std::string file = fmt::format("f{}", table.size());
    // The bytes are written before the table, so routes.json does not name a file that is still
    // absent.
    write_all(routes / file, bytes);
    table[target] = file;
    write_all(routes / "routes.json", table.dump());
  }
  std::vector<core::json::Json> requests() const {
    std::vector<core::json::Json> out;
    // Without a log file the result is an empty list.
    std::istringstream lines(std::filesystem::exists(log) ? read_all(log) : "");
    for (std::string line; std::getline(lines, line);) out.push_back(core::json::Json::parse(line));
    return out;
  }
};

}  // namespace tamlix::test
