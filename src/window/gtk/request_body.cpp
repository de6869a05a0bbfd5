/*
 * Reads request bodies piece by piece and sends answers built from memory or from an open file. A
 * read starts in read_request_body, then read_next and on_piece alternate until the stream ends,
 * fails or passes the cap, and finish hands over the outcome. One heap record, Reading, carries
 * the state through that chain. Answers are posted to the main loop, where respond attaches
 * status, type and headers to a stream. The request's reference is dropped once on each route,
 * including when the post is refused.
 */
#include "window/gtk/request_body.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <memory>

#include <fmt/format.h>

#include "window/gtk/app.hpp"

namespace tamlix::window::gtk {
namespace {

// 256 << 10 is 262144 bytes, so a 64 MiB body takes at least 256 reads.
constexpr gsize piece = 256u << 10;

// Lives from read_request_body to finish, which deletes it. Just one read is pending at a time, so
// a single callback at once works on it.
struct Reading {
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  std::size_t cap;
  std::string body;
  std::function<void(Result<std::string>)> done;
};

// Ends the read and frees everything the record holds. The callback is moved out before the delete
// because it lives inside the record, and it runs last, when the stream and the reference are
// already released. After this call `r` must not be touched.
void finish(Reading* r, Result<std::string> outcome) {
  g_input_stream_close(r->stream, nullptr, nullptr);
  g_object_unref(r->stream);
  g_object_unref(r->request);
  auto done = std::move(r->done);
  delete r;
  done(std::move(outcome));
}

void read_next(Reading* r);

void on_piece(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Reading*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  // Null means the read failed; the end of the stream arrives instead as a piece of zero bytes,
  // handled below.
  if (bytes == nullptr) {
    std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    finish(r, fail(fmt::format("the request could not be read whole: {}", why)));
    return;
  }
  gsize size = 0;
  const auto* data_bytes = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    g_bytes_unref(bytes);
    // The body moves into finish's own parameter before the record is deleted, so it survives the
    // delete.
    finish(r, std::move(r->body));
    return;
  }
  // Tested before appending, so the body never grows past the cap. A body of exactly the cap
  // passes: with 67108864 bytes allowed, one byte more fails, and the message says 64 MiB.
  if (r->body.size() + size > r->cap) {
    g_bytes_unref(bytes);
    finish(r, fail(fmt::format("the request is larger than the {} MiB a request may carry", r->cap >> 20)));
    return;
  }
  r->body.append(data_bytes, size);
  g_bytes_unref(bytes);
  read_next(r);
}

// Called again only after the previous piece has been dealt with, as a GInputStream allows one
// pending operation at a time.
void read_next(Reading* r) {
  g_input_stream_read_bytes_async(r->stream, piece, G_PRIORITY_DEFAULT, nullptr, on_piece, r);
}

}  // namespace

namespace {

// The response for one answer: its status, type and headers around the stream.
void respond(WebKitURISchemeRequest* request, int status, const std::string& mime, const ResponseHeaders& headers,
             GInputStream* stream, gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  if (!headers.empty()) {
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(soup, name.c_str(), value.c_str());
    // With headers of its own the answer's Content-Type header comes from
    // them alone, and the page tells raw bytes from JSON by it.
    if (!mime.empty() && soup_message_headers_get_one(soup, "Content-Type") == nullptr)
      soup_message_headers_replace(soup, "Content-Type", mime.c_str());
    // The response takes over the header object, so it isn't released here.
    webkit_uri_scheme_response_set_http_headers(response, soup);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, std::string mime, ResponseHeaders headers,
                    std::string body) {
  struct Answer {
    int status;
    std::string mime;
    ResponseHeaders headers;
    std::string body;
  };
  // Held by a shared pointer so that copying the posted lambda copies a pointer and not the whole
  // body.
  auto answer = std::make_shared<Answer>(Answer{status, std::move(mime), std::move(headers), std::move(body)});
  bool posted = post_to_main([request, answer] {
    // GBytes makes its own copy, which the stream keeps alive; the web view may still be reading
    // after this lambda and `answer` are gone.
    GBytes* bytes = g_bytes_new(answer->body.data(), answer->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    respond(request, answer->status, answer->mime, answer->headers, stream, static_cast<gint64>(answer->body.size()));
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(request);
  });
  // A refused lambda never runs, so its own release doesn't happen and the caller's reference has
  // to be dropped here.
  if (!posted) g_object_unref(request);
}

void finish_file_request(WebKitURISchemeRequest* request, int status, std::string mime, ResponseHeaders headers,
                         std::shared_ptr<const core::sys::Fd> file, std::uint64_t offset, std::uint64_t length) {
  bool posted = post_to_main([request, status, mime = std::move(mime), headers = std::move(headers),
                              file = std::move(file), offset, length] {
    // A descriptor of the stream's own, at the answer's first byte.
    const int own = ::fcntl(file->get(), F_DUPFD_CLOEXEC, 0);
    // The test stops at a failed duplicate, so lseek never sees -1. A descriptor that was opened
    // but couldn't be positioned is closed by hand, as no stream owns it yet.
    if (own < 0 || ::lseek(own, static_cast<off_t>(offset), SEEK_SET) < 0) {
      if (own >= 0) ::close(own);
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the file could not be read");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    } else {
      // TRUE makes the stream close the descriptor, which is why this branch has no close of its
      // own.
      GInputStream* stream = g_unix_input_stream_new(own, TRUE);
      respond(request, status, mime, headers, stream, static_cast<gint64>(length));
      g_object_unref(stream);
    }
    g_object_unref(request);
  });
  if (!posted) g_object_unref(request);
}

void read_request_body(WebKitURISchemeRequest* request, std::size_t cap,
                       std::function<void(Result<std::string>)> done) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // With no body, `done` runs before this function returns and no reference is taken; otherwise it
  // runs from a later read callback.
  if (stream == nullptr) {
    done(std::string());
    return;
  }
  g_object_ref(request);
  read_next(new Reading{request, stream, cap, {}, std::move(done)});
}

}  // namespace tamlix::window::gtk
