// The phone link's figures:
//   phone_transcript_60_of_50000
//                     api/transcript's answer for the phone's 60 lines out of a
//                     transcript of 50,000 lines (her replies among them with a
//                     card fence); one answer per iteration
//   phone_requests_1000_in_a_row
//                     1,000 requests of api/state one after another on the real
//                     link at a loopback port, each its own connection; the
//                     counters give the median and the 99th percentile in ms
// Both run against a temporary home (HOME and XDG_DATA_HOME point into it).
#include <benchmark/benchmark.h>

#include "bench_home.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/net.hpp"
#include "core/records_replies.hpp"
#include "core/sys.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone/access.hpp"
#include "phone/transcript.hpp"

namespace {

namespace fs = std::filesystem;

fs::path phone_home() { return tamlix::bench::bench_home("phone"); }

void phone_transcript_60_of_50000(benchmark::State& state) {
  const fs::path home = phone_home();
  const fs::path data = home / "xdg" / "com.tamlix.app";
  std::string file;
  for (int i = 0; i < 50000; ++i) {
    const bool hers = i % 2 == 1;
    const std::string text = hers ? fmt::format("Here is what I found for {}:\n```card note\n[{{\"title\":\"Item {}\"}}]\n```\nmore.", i, i)
                                  : fmt::format("question number {} about the plan", i);
    file += fmt::format(R"({{"id":"l{}","role":"{}","text":{},"ts":{}}})", i, hers ? "dovrin" : "owner",
                        tamlix::core::json::Json(text).dump(), 1700000000 + i) +
            "\n";
  }
  (void)tamlix::core::write_file_atomic(data / "transcript.jsonl", file);
  for (auto _ : state) {
    auto answer = tamlix::phone::handle_api_transcript(data, "limit=60", nullptr);
    benchmark::DoNotOptimize(answer);
  }
  fs::remove_all(home);
}
BENCHMARK(phone_transcript_60_of_50000)->Unit(benchmark::kMillisecond);

void phone_requests_1000_in_a_row(benchmark::State& state) {
  const fs::path home = phone_home();
  const fs::path data = home / "xdg" / "com.tamlix.app";
  tamlix::dispatch::PhoneConfig config;
  config.enabled = true;
  config.token = std::string(64, 'a');
  (void)tamlix::dispatch::write_phone_config(data, config);
  auto host = std::make_shared<tamlix::phone::PhoneHost>();
  host->ready = true;
  tamlix::phone::register_phone_host(host);
  tamlix::phone::start_phone_link(data, home, 0);
  std::uint16_t port = 0;
  for (const auto& at : tamlix::phone::phone_bound_addresses())
    if (at.address == "127.0.0.1") port = at.port;
  const std::string request = fmt::format("GET /p/{}/api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", config.token);
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < 1000; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto fd = tamlix::core::connect_to_loopback(port, std::chrono::seconds(10));
      if (!fd) {
        state.SkipWithError(fd.error().c_str());
        break;
      }
      (void)tamlix::core::sys::send_all(fd->get(), request, "the link");
      char piece[4096];
      std::size_t got = 0;
      for (;;) {
        auto n = tamlix::core::sys::receive_some(fd->get(), piece, sizeof piece, "the link");
        if (!n || *n == 0) break;
        got += *n;
      }
      benchmark::DoNotOptimize(got);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  }
  tamlix::phone::stop_phone_listeners();
  fs::remove_all(home);
}
BENCHMARK(phone_requests_1000_in_a_row)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
