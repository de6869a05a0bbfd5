#pragma once
// Requests to our schemes: the body read without holding the main thread (in
// pieces, off the main thread where the stream needs it, up to a cap), and
// the answer sent from whichever thread has it.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/sys.hpp"

namespace tamlix::window::gtk {

// The most a request to our schemes may carry.
inline constexpr std::size_t request_body_cap = 64u << 20;

// Calls `done` on the main thread with the whole body ("" when there is
// none), or with a sentence when it is larger than `cap` or could not be read
// whole. Keeps a reference to the request until then.
void read_request_body(WebKitURISchemeRequest* request, std::size_t cap,
                       std::function<void(Result<std::string>)> done);

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// Answers the request on the main thread and releases the reference to it
// that the caller holds; when the loop has ended nobody waits, and the
// reference is only released.
void finish_request(WebKitURISchemeRequest* request, int status, std::string mime, ResponseHeaders headers,
                    std::string body);
// The same with an open file read from `offset` to its end (`length` bytes)
// as the body, as the web view asks for it.
void finish_file_request(WebKitURISchemeRequest* request, int status, std::string mime, ResponseHeaders headers,
                         std::shared_ptr<const core::sys::Fd> file, std::uint64_t offset, std::uint64_t length);

}  // namespace tamlix::window::gtk
