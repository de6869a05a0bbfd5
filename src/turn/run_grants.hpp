#pragma once
// The credentials one brain run is given on the local tool server: a gate
// token of its own, good only for its turn; a browser token when it may use
// the browser; the password keeper's driver token of a sign-in turn. One
// owner holds them from the grant to the run's end and takes back every
// credential of the turn when it goes, on every way out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "browser_tools/tool_server.hpp"

namespace tamlix::turn {

class RunGrants {
 public:
  RunGrants() = default;  // holds nothing
  // Holds the turn's credentials on the server; none granted yet.
  RunGrants(browser_tools::ToolServerState& server, std::uint64_t turn);
  RunGrants(RunGrants&& other) noexcept;
  RunGrants& operator=(RunGrants&& other) noexcept;
  RunGrants(const RunGrants&) = delete;
  RunGrants& operator=(const RunGrants&) = delete;
  ~RunGrants();

  // A fresh gate token, and a browser token when `browser`; false, with
  // nothing granted, when random bytes cannot be had.
  bool grant(bool browser);
  const std::string& gate_token() const { return gate_; }
  const std::optional<std::string>& browser_token() const { return browser_; }
  // The keeper's driver token, in its file of the data folder; none when it
  // cannot be written.
  std::optional<std::filesystem::path> driver_token_file(const std::filesystem::path& data) const;

 private:
  void revoke();

  browser_tools::ToolServerState* server_ = nullptr;
  std::uint64_t turn_ = 0;
  std::string gate_;
  std::optional<std::string> browser_;
};

}  // namespace tamlix::turn
