#pragma once
// Where the brains' command-line programs live: the core's search path
// rules, under the names the turn engine has always called them by.
#include "core/brain_path.hpp"

namespace tamlix::turn {

using core::brain_bin_dirs;
using core::brain_child_path;
using core::brain_search_path;
using core::expand_home;
using core::is_folder;
using core::is_regular_file;
using core::PathTest;
using core::which_in;

}  // namespace tamlix::turn
