#pragma once
// One window copy per bundle identifier. The first window run takes a lock
// file and listens on a private Unix socket; a later launch sends its
// arguments and working folder to that copy as one JSON message and ends.
// Named test copies have identifiers, and so locks and sockets, of their own.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::shell {

// A later launch, as the running copy receives it.
struct ForwardedLaunch {
  std::vector<std::string> args;
  std::string cwd;
};
TAMLIX_RECORD(ForwardedLaunch, (args, req), (cwd, req));

enum class InstanceRole { primary, secondary };

struct InstanceClaim {
  InstanceRole role = InstanceRole::secondary;
  std::filesystem::path socket_path;
};

// The folder of the locks and sockets: "tamlix" in $XDG_RUNTIME_DIR, or
// "/tmp/tamlix-<uid>" when that is unset; made 0700 and refused when it is
// not this user's own private folder.
Result<std::filesystem::path> instance_dir();

// Takes the primary role for the identifier (the lock is held until the
// process ends, and the socket listens from here on), or finds that another
// copy holds it. Claiming again in the primary gives the same answer.
Result<InstanceClaim> claim_instance(const std::string& bundle_id);

// Hands this launch to the running copy and waits for it to take it.
Result<void> forward_to_primary(const InstanceClaim& claim, const ForwardedLaunch& launch);

// Called on the thread "instance-server" for each later launch.
using LaunchHandler = std::function<void(ForwardedLaunch)>;

// Starts answering later launches; needs the primary role of claim_instance.
// Only processes of the same user are heard.
Result<void> start_instance_server(LaunchHandler handler);

// Stops answering and gives the role up (the lock is released).
void release_instance();

}  // namespace tamlix::shell
