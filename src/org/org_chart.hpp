#pragma once
// The organisation chart that the kit's chart script embeds in HQ's ORG.html:
// its data records and the one reader the pages call.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::org {

struct Department {
  std::string key;
  std::string label;
};
TAMLIX_RECORD(Department, (key, req), (label, req));

struct OrgNode {
  std::string id;
  std::string name;
  std::string kind;
  std::string role;
  std::optional<std::string> reports_to;
  std::optional<std::string> reports_to_stated;
  std::string dept;
  std::string home;
  std::optional<std::string> home_resolved;
  std::optional<std::string> profile;
  std::optional<std::string> agent_file;
  std::vector<std::string> tools;
  std::optional<std::string> memory;
  std::optional<std::string> description;
  std::optional<std::string> status;
  std::map<std::string, std::string> sections;
  std::vector<core::json::Json> extras;
  std::optional<std::string> floor;
};
TAMLIX_RECORD(OrgNode, (id, req), (name, req), (kind, req), (role, req), (reports_to, opt), (reports_to_stated, opt),
              (dept, req), (home, req), (home_resolved, opt), (profile, opt), (agent_file, opt), (tools), (memory, opt),
              (description, opt), (status, opt), (sections), (extras), (floor, opt));

struct OrgData {
  std::string generated;
  std::string generated_iso;
  std::string hq;
  std::map<std::string, std::uint32_t> counts;
  std::vector<Department> departments;
  std::vector<std::string> warnings;
  std::vector<OrgNode> nodes;
};
TAMLIX_RECORD(OrgData, (generated, req), (generated_iso, req), (hq, req), (counts, req), (departments, req),
              (warnings), (nodes, req));

// The chart data inside a page's text: the first org-data script element.
Result<OrgData> parse_org_page(std::string_view page);

// The chart of the page; none when no file is there.
Result<std::optional<OrgData>> read_org(const core::FileBelow& file);

}  // namespace tamlix::org
