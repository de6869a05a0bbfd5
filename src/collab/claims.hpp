#pragma once
// Who holds which section: a chain of one-file commits on the hub's
// refs/tamlix/claims, copied here to refs/tamlix/hub-claims. A change is made
// against the copy last fetched and pushed without force, so the hub alone
// decides between two people changing it at once.
#include <functional>
#include <string>

#include "collab/git_runner.hpp"
#include "collab/hub_records.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

inline constexpr std::string_view CLAIMS_FILE = "claims.json";

// The table as this computer last fetched it; empty when there is none or
// it can't be read.
hub::Claims read_claims(const GitContext& ctx);

// The file's text: ids in byte order, no final line feed.
std::string write_claims_json(const hub::Claims& claims);

// Applies `change` to the hub's table and pushes it as one commit, fetching
// and applying it afresh when someone changed it first (at most 12
// attempts). A table on the hub that can't be read is refused, never
// replaced. The table as it now stands, or a sentence.
Result<hub::Claims> update_hub_claims(const GitContext& ctx, const std::string& message,
                                      const std::function<Result<void>(hub::Claims&)>& change);

}  // namespace tamlix::collab
