#pragma once
// Keys and signed documents made here, for stores that the tests serve.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "store/envelope.hpp"
#include "support/test_seed.hpp"

namespace tamlix::test {

inline std::string public_hex(const core::Ed25519Seed& s) { return core::hex_encode(core::ed25519_public_of(s)); }

inline store::TrustedKey trusted_key(const core::Ed25519Seed& s) {
  return store::parse_public_key_raw(public_hex(s)).value();
}

// A "tamlix.signed/1" envelope of the payload, signed by each seed in turn.
inline std::string signed_envelope(std::string_view payload, std::initializer_list<core::Ed25519Seed> signers) {
  nlohmann::ordered_json signatures = nlohmann::ordered_json::array();
  for (const auto& s : signers)
    signatures.push_back({{"algorithm", "ed25519"},
                          {"keyId", trusted_key(s).key_id},
                          {"signature", core::base64_encode(core::ed25519_sign(s, payload))}});
  return nlohmann::ordered_json{
      {"format", "tamlix.signed/1"}, {"payload", core::base64_encode(payload)}, {"signatures", signatures}}
      .dump();
}

// An RFC 3339 UTC time `ms` milliseconds after 1970.
inline std::string rfc3339(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace tamlix::test

#include <sys/stat.h>

#include <fmt/format.h>

#include "guards/work_build.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

// A HOME that makes this copy a work build for the given companies (their
// work-build keys in ~/.tamlix-store), read afresh.
struct WorkBuildHome {
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  explicit WorkBuildHome(std::initializer_list<std::string> orgs) {
    for (const std::string& org : orgs) {
      const auto file = dir.path() / ".tamlix-store" / (org + "-work-build-key.json");
      write_file(file, fmt::format(R"({{"org":"{}","kid":"k1","seed":"{}"}})", org,
                                   core::base64url_encode(std::string(32, static_cast<char>(org.size())))));
      ::chmod(file.c_str(), 0600);
    }
    guards::forget_work_build_folder();
  }
  ~WorkBuildHome() { guards::forget_work_build_folder(); }
  const std::filesystem::path& path() const { return dir.path(); }
};

// Whether any process's command line holds the text (for secrets handed to children).
inline bool on_a_command_line(const std::string& text) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code ec;
    if (!std::filesystem::exists(e.path() / "cmdline", ec)) continue;
    std::string line;
    try {
      line = read_all(e.path() / "cmdline");
    } catch (...) {
      continue;
    }
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tamlix::test
