#pragma once
// A drawer tab's live address for the keeper's threads: read from the tab's
// view on the main thread, waited for at most 3 s.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::keeper {

// The address the tab's view shows now, parsed and written out again; none
// when the tab or its view is gone, the view did not answer in time, or the
// text is not an address.
std::optional<std::string> tab_url(std::uint32_t tab);

// The host of an address; empty when it does not parse or has none.
std::string address_host(std::string_view address);

}  // namespace tamlix::keeper
