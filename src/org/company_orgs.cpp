#include "org/company_orgs.hpp"

#include <utility>

#include "core/files.hpp"
#include "core/json.hpp"

namespace tamlix::org {

namespace {

std::string display_name(const std::filesystem::path& source, const std::string& org) {
  auto text = core::read_text_or_error(source / "enterprise" / "orgs" / org / "org.json");
  if (!text) return org;
  auto value = core::json::parse_text(*text);
  if (!value || !value->is_object()) return org;
  auto store = value->find("store");
  if (store == value->end() || !store->is_object()) return org;
  auto name = store->find("name");
  if (name == store->end() || !name->is_string()) return org;
  // "|" and ";" separate fields and lines in the joined list.
  std::string shown = name->get<std::string>();
  bool blank = true;
  for (char& c : shown) {
    if (c == '|' || c == ';' || c == '\n') c = ' ';
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') blank = false;
  }
  return blank ? org : shown;
}

}  // namespace

CompanyOrgLines::CompanyOrgLines(std::vector<std::string> key_orgs, std::filesystem::path store_source_folder,
                                 std::string company_store_address, std::string work_key)
    : key_orgs_(std::move(key_orgs)),
      source_(std::move(store_source_folder)),
      address_(std::move(company_store_address)),
      work_key_(std::move(work_key)) {}

std::optional<std::string> CompanyOrgLines::next() {
  while (at_ < key_orgs_.size()) {
    const std::string& org = key_orgs_[at_++];
    if (org != maker_org_id) continue;
    std::string line = org;
    line += '|';
    line += display_name(source_, org);
    line += '|';
    line += address_;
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
