#pragma once
// Installing Viviro Code from the window: Vorazo's own install script is
// fetched over https, checked, shown to the owner (address, size, SHA-256,
// first lines) and run with bash only once he has confirmed exactly that
// file in a second call. Codex and Antigravity are never installed here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brain_setup/auth.hpp"

namespace tamlix::brain_setup {

// Held while an install runs; the Viviro row reads "installing" meanwhile.
bool viviro_install_busy();

// One sentence for the owner from what a failed download or installer left.
std::string viviro_install_failure(std::string_view text);

// The install script's address: TAMLIX_VIVIRO_INSTALL_URL when it is an
// https address, else Vorazo's.
std::string viviro_install_url();

// What the owner is asked to confirm before the script runs.
struct InstallerShown {
  std::string kind = "confirm";
  std::string address;
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<std::string> first_lines;
};
TAMLIX_RECORD(InstallerShown, (kind, req), (address, req), (size, req), (sha256, req), (first_lines, "firstLines", req));

struct AuthInstallArgs {
  std::string provider;
  // The SHA-256 of the script the owner confirmed; none asks to fetch and show it.
  std::optional<std::string> confirm;
};
TAMLIX_ARGS(AuthInstallArgs, (provider, req), (confirm, opt));

// Without `confirm`: fetches and checks the script and answers what to
// confirm (or the snapshot when Viviro Code is already here). With it: runs
// that very script and answers the snapshot, or the failure sentence.
Result<core::json::Json> auth_install_command(const AuthInstallArgs& args);

}  // namespace tamlix::brain_setup
