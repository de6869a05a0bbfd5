#pragma once
// Where an outside service is reached: its usual https base, or the one an
// environment variable names (https only), so tests can put a loopback fake
// in its place.
#include <string>
#include <string_view>

namespace tamlix::calendar {

// The variable's value without trailing "/" when it is an https address with
// a host, else `usual`.
std::string service_base(const char* variable, std::string_view usual);

}  // namespace tamlix::calendar
