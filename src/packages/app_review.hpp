#pragma once
// The review every package gets before an app is made or rebuilt, the way a
// store reviewer reads it: an app may not be a store of other apps, and it
// carries all the code it runs, asking only for what it uses.
#include <string>
#include <string_view>
#include <vector>

#include "packages/vapp.hpp"

namespace tamlix::packages {

// The findings, one sentence each, without repeats; none when it passes.
std::vector<std::string> review_package(const Package& package);

// The matched text made short for a finding: white space folded, at most 60
// characters, in curly quotes.
std::string quote_excerpt(std::string_view matched);
// "One app, not a store: {}; " and the reason every such finding carries.
std::string one_app_not_a_store(std::string_view specific);

}  // namespace tamlix::packages
