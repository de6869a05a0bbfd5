#pragma once
// The fake password keeper installed in a temporary home: its settings file
// and its log of starts and requests, read back by the tests.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

struct FakeKeeper {
  TempDir home;
  std::filesystem::path bin = home.path() / ".local" / "bin";

  explicit FakeKeeper(const core::json::Json& settings = core::json::Json::object()) {
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(std::filesystem::path(source_dir()) / "tests/fixtures/fake-tessmoor/tessmoor",
                                    bin / "tessmoor");
    set(settings);
  }
  void set(const core::json::Json& settings) const { write_all(bin / "fake-tessmoor.json", settings.dump()); }
  std::filesystem::path program() const { return bin / "tessmoor"; }

  // The log's entries, in order.
  std::vector<core::json::Json> log() const {
    std::vector<core::json::Json> entries;
    std::error_code ec;
    if (!std::filesystem::exists(bin / "fake-tessmoor-log.jsonl", ec)) return entries;
    const std::string text = read_all(bin / "fake-tessmoor-log.jsonl");
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      entries.push_back(core::json::Json::parse(text.substr(start, end - start)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return entries;
  }
  std::size_t starts() const {
    std::size_t n = 0;
    for (const auto& e : log()) n += e.contains("start") ? 1 : 0;
    return n;
  }
};

}  // namespace tamlix::test
