/*
 * Lets another thread fetch a value that only the main thread may read.
 */
#pragma once
// The template part of app.hpp.
#include "core/handoff.hpp"

namespace tamlix::window::gtk {

template <typename T>
std::optional<T> read_on_main(std::function<T()> read, std::chrono::milliseconds limit) {
  auto channel = core::make_answer_channel<T>();
  // On the main thread the step runs inline, so the answer is sent before the wait begins.
  if (!post_to_main([channel, read = std::move(read)] { channel->send(read()); })) return std::nullopt;
  return channel->wait_for(limit);
}

}  // namespace tamlix::window::gtk
