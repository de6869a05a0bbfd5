#pragma once
// What every run of a kit script leaves out of its environment.
#include <string>
#include <vector>

namespace tamlix::hq {

// Keys of the model providers, never handed to a script or the agents it starts.
extern const std::vector<std::string> kProviderKeyNames;

}  // namespace tamlix::hq
