/*
 * Holds one set of ids for the whole process, guarded by its own mutex, and filters reference
 * lists against it.
 */
#include "core/ledger_forgotten.hpp"

#include <mutex>
#include <set>

namespace tamlix::core {

namespace {

// Created on first use, never written to disk.
struct Forgotten {
  std::mutex mutex;
  std::set<std::uint64_t> ids;
};
Forgotten& forgotten() {
  static Forgotten set;
  return set;
}

}  // namespace

std::vector<LedgerRef> filter_ledger_refs(std::vector<LedgerRef> refs) {
  // The lock is taken anew for each reference inside is_forgotten_ledger_id; holding it here too
  // would lock the same std::mutex twice.
  std::erase_if(refs, [](const LedgerRef& r) { return is_forgotten_ledger_id(r.id); });
  return refs;
}

bool is_forgotten_ledger_id(std::uint64_t id) {
  auto& set = forgotten();
  std::lock_guard lock(set.mutex);
  return set.ids.contains(id);
}

void add_forgotten_ledger_id(std::uint64_t id) {
  auto& set = forgotten();
  std::lock_guard lock(set.mutex);
  set.ids.insert(id);
}

}  // namespace tamlix::core
