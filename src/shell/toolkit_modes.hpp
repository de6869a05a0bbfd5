#pragma once
// Thin one-shot modes for the terminal and the tool kit: their arguments,
// usage lines and checks; the work itself belongs to other subsystems.
// `args` start with the switch.
#include <string>
#include <vector>

namespace tamlix::shell {

int pack_app_main(const std::vector<std::string>& args);
int app_guide_main(const std::vector<std::string>& args);
int report_notice_main(const std::vector<std::string>& args);
int demo_main(const std::vector<std::string>& args);
int demo_agent_main(const std::vector<std::string>& args);
int setup_mcp_main(const std::vector<std::string>& args);

}  // namespace tamlix::shell
