#pragma once
// The store-source lines of a work build's own organisation: its catalog on
// the company store, under the store name its org.json gives.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "guards/work_build.hpp"

namespace tamlix::org {

// The maker's own organisation: the only one whose catalog is listed.
inline constexpr std::string_view maker_org_id = guards::kMakerOrgId;

// Lines "<org>|<name>|<address>w/<work key>/c/<org>/", made one at a time,
// in the order of the work build's key orgs. Reading never fails: a missing
// or broken org.json names the line by its org id.
class CompanyOrgLines {
 public:
  CompanyOrgLines(std::vector<std::string> key_orgs, std::filesystem::path store_source_folder,
                  std::string company_store_address, std::string work_key);
  std::optional<std::string> next();

 private:
  std::vector<std::string> key_orgs_;
  std::filesystem::path source_;
  std::string address_;
  std::string work_key_;
  std::size_t at_ = 0;
};

CompanyOrgLines read_company_orgs(std::vector<std::string> key_orgs, std::filesystem::path store_source_folder,
                                  std::string company_store_address, std::string work_key);

}  // namespace tamlix::org
