#pragma once
// Small reads of a web view that only the main thread may make: the bytes of
// its page as WebKit keeps them. Each hands its one answer to the channel; a
// caller that stopped waiting is not told.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "core/handoff.hpp"
#include "core/result.hpp"

namespace tamlix::window::gtk {

using BytesChannel = std::shared_ptr<core::AnswerChannel<Result<std::string>>>;

// Main thread: the bytes of the page's main resource.
void main_resource_data(WebKitWebView* view, BytesChannel channel);

}  // namespace tamlix::window::gtk
