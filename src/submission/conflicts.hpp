#pragma once
// A prepared build against the submissions this computer knows of the same
// app on the same store: the build line the store keeps, and the version
// that goes with a new release.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"

namespace tamlix::submission {


// Whether dotted version `a` comes before `b` (parts compared as numbers).
bool version_before(std::string_view a, std::string_view b);

// Adds the build and version problems and the warnings about earlier
// submissions (newest first) of this app on the route's store.
void check_earlier_submissions(const std::vector<core::json::Json>& submissions, std::string_view app_id, std::string_view version,
                               std::uint64_t build, const Route& route, Findings& into);

// The newest submission of the app on any store; null when none.
core::json::Json last_submission(const std::vector<core::json::Json>& submissions, std::string_view app_id);

}  // namespace tamlix::submission
