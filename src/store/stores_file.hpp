#pragma once
// apps/stores.json: the App Store address the owner set, the company stores
// he joined and the store the App Store page shows; and the two helpers that
// company store requests need (the company in an address, the curl
// arguments that carry a work build's token).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::store {

// One company store joined.
struct Company {
  std::string org;
  std::string name;
  std::string address;
  std::optional<std::string> signin;
  bool can_sign_in = false;  // written, never read back
  std::optional<std::string> email;
};

struct Stores {
  std::optional<std::string> store_url;
  std::vector<Company> companies;
  std::string pick;
};

std::filesystem::path stores_path(const std::filesystem::path& data_dir);

// The file's record; a missing file, or one that does not read whole (a
// company without org or address included), is the empty record.
Stores read_stores(const std::filesystem::path& data_dir);
// The record as the file's text (two-space indent, no final line break).
std::string stores_text(const Stores& stores);
// The whole record written, 0600 from the first byte (its addresses open
// private stores). A file there that does not read is set aside first.
Result<void> write_stores(const std::filesystem::path& data_dir, const Stores& stores);
// Read, change and write under the file's lock; the record written.
Result<Stores> update_stores(const std::filesystem::path& data_dir, const std::function<Result<void>(Stores&)>& change);

// The org of an address whose path ends in /c/<org>/ (the org by the app id rule).
std::optional<std::string> company_of_address(std::string_view address);

// With a token, the lines of a curl configuration (read with -K from
// standard input) that send the work-build header and dump the answer's
// headers to the file: a token never stands on a command line.
void work_build_curl_args(std::string& config, const std::optional<std::string>& token,
                          const std::string& header_file);

}  // namespace tamlix::store
