#pragma once
// The owner's developer record, apps/developer.json: which intake, the
// sign-in token and its end, and the intake's account; and the changes the
// account commands make to it.
#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::submission {


// Held from the read to the write by every change of the record that can
// race with another.
std::mutex& developer_lock();

// The four keys in their order, null where empty, privately.
Result<void> write_developer(const std::filesystem::path& data_dir, const core::json::Json& record);

// Forgets the sign-in and the account; the submissions list is emptied once
// the record is written.
Result<void> sign_out_developer(const std::filesystem::path& data_dir);

// Points submissions at another intake (blank: the built-in one). A new
// intake signs the owner out and empties the submissions list, which belong
// to the old one; the record is written first, so a failed write loses
// nothing.
Result<void> set_developer_intake(const std::filesystem::path& data_dir, std::string_view address);

}  // namespace tamlix::submission
