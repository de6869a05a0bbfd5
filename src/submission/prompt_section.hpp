#pragma once
// What the assistant's brain is told about sending apps to the store from
// this copy: how her submit_app works, with the live intake, sign-in,
// publisher, submissions and stopped tries it depends on.
#include <filesystem>
#include <string>

namespace tamlix::submission {

// The section, built afresh; a record that is missing or does not read counts as empty.
std::string submit_prompt_section(const std::filesystem::path& data_dir);

}  // namespace tamlix::submission
