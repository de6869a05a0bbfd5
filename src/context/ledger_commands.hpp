#pragma once
// The ledger chip under a reply: the passages one conversation line was
// shown, and forgetting one of them (a preview first, then for good, with
// every copy the program keeps scrubbed).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_ledger.hpp"
#include "core/result.hpp"

namespace tamlix::core {
class CommandTable;
}

namespace tamlix::context {

struct LedgerForgetResult {
  std::string output;  // the archivist's words
  bool deleted = false;
  std::vector<core::LedgerRef> remaining;
};
TAMLIX_RECORD(LedgerForgetResult, (output, req), (deleted, req), (remaining, req));

// The passages of one line: a transcript line's id, or "opener-{at}" for the
// curiosity pass's current opener.
Result<std::vector<core::LedgerRef>> line_passages(const std::filesystem::path& data_dir, std::string_view line_id);

// Asks memory.sh what forgetting the record would remove or, confirmed,
// forgets it and scrubs every copy.
Result<LedgerForgetResult> forget_ledger_passage(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& hq, std::string_view line_id,
                                                 std::uint64_t record_id, bool confirmed);

// Adds the record to the forgotten set and removes it from the transcript,
// the run records, OPENERS.md and the curiosity state. Only a failure on the
// transcript is an error; the later steps then do not run.
Result<void> scrub_forgotten_record(const std::filesystem::path& data_dir, const std::filesystem::path& hq,
                                    std::uint64_t record_id);

}  // namespace tamlix::context
