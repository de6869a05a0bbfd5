#pragma once
// The page-load handler every drawer tab's view gets: the tab's load state in
// the drawer, and the two moves a page that has shown may still need: plain
// http upgraded to https, and a protected site moved into a protected tab.
#include <cstdint>
#include <string_view>

#include "browser/tab_views.hpp"

namespace tamlix::keeper {

void generate_tab_watch(std::uint32_t tab, browser::LoadPhase phase, std::string_view address);

}  // namespace tamlix::keeper
