/*
 * Produces store-source lines for a work build, one per call, by walking the key orgs with a
 * cursor and passing over those other than the maker's. The display name is looked up only when a
 * line is built.
 */
#include "org/company_orgs.hpp"

#include <utility>

#include "core/files.hpp"
#include "guards/work_build.hpp"

namespace tamlix::org {

CompanyOrgLines::CompanyOrgLines(std::vector<std::string> key_orgs, std::filesystem::path store_source_folder,
                                 std::string company_store_address, std::string work_key)
    : key_orgs_(std::move(key_orgs)),
      source_(std::move(store_source_folder)),
      address_(std::move(company_store_address)),
      work_key_(std::move(work_key)) {}

// The cursor moves before the org is tested, so a skipped org is not looked at again. Once the
// orgs run out, each further call returns none.
std::optional<std::string> CompanyOrgLines::next() {
  while (at_ < key_orgs_.size()) {
    const std::string& org = key_orgs_[at_++];
    if (org != maker_org_id) continue;
    std::string line = org;
    line += '|';
    line += guards::company_display_name(source_, org);
    line += '|';
    line += address_;
    // No slash is added before "w/", so the address must already end in one.
    line += "w/";
    line += work_key_;
    line += "/c/";
    line += org;
    line += '/';
    return line;
  }
  return std::nullopt;
}

CompanyOrgLines read_company_orgs(std::vector<std::string> key_orgs, std::filesystem::path store_source_folder,
                                  std::string company_store_address, std::string work_key) {
  return CompanyOrgLines(std::move(key_orgs), std::move(store_source_folder), std::move(company_store_address),
                         std::move(work_key));
}

}  // namespace tamlix::org
