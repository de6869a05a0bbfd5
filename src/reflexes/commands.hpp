/*
 * Gives the page a command that runs the status lookup once the named folder proves to be the
 * saved HQ.
 */
#pragma once
// The reflexes' page commands.
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "core/result.hpp"

namespace tamlix::reflexes {

Result<std::optional<std::string>> reflex_answer(const std::string& hq_root, const std::string& question);

void register_reflexes_commands(core::CommandTable& table);

}  // namespace tamlix::reflexes
