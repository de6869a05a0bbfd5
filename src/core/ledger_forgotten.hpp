#pragma once
// The ledger records the owner deleted since launch: kept in memory only, and
// left out of every passage list shown or stored afterwards (the turn's
// context and the run records alike).
#include <cstdint>
#include <vector>

#include "core/records_ledger.hpp"

namespace tamlix::core {

// The references without the forgotten ones, in their order.
std::vector<LedgerRef> filter_ledger_refs(std::vector<LedgerRef> refs);
bool is_forgotten_ledger_id(std::uint64_t id);
void add_forgotten_ledger_id(std::uint64_t id);

}  // namespace tamlix::core
