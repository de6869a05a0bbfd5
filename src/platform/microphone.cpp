#include "platform/microphone.hpp"

#include <dlfcn.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <mutex>

#include <fmt/format.h>

#include "platform/library_symbol.hpp"

namespace tamlix::platform {

struct MicStream {
  pa_simple* simple = nullptr;
};

namespace {

struct PulseSimple {
  pa_simple* (*open)(const char*, const char*, pa_stream_direction_t, const char*, const char*, const pa_sample_spec*,
                     const pa_channel_map*, const pa_buffer_attr*, int*) = nullptr;
  int (*read)(pa_simple*, void*, size_t, int*) = nullptr;
  void (*free)(pa_simple*) = nullptr;
  const char* (*error_text)(int) = nullptr;
};

const PulseSimple* pulse() {
  static const PulseSimple* loaded = [] () -> const PulseSimple* {
    void* simple = ::dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
    void* core = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    static PulseSimple p;
    p.open = library_symbol<decltype(p.open)>(simple, "pa_simple_new");
    p.read = library_symbol<decltype(p.read)>(simple, "pa_simple_read");
    p.free = library_symbol<decltype(p.free)>(simple, "pa_simple_free");
    p.error_text = library_symbol<decltype(p.error_text)>(core, "pa_strerror");
    return p.open && p.read && p.free && p.error_text ? &p : nullptr;
  }();
  return loaded;
}

}  // namespace

void MicStreamClose::operator()(MicStream* stream) const {
  if (stream && stream->simple && pulse()) pulse()->free(stream->simple);
  delete stream;
}

Result<MicHandle> open_microphone(std::uint32_t rate) {
  const PulseSimple* p = pulse();
  if (!p) return fail("no microphone found");
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
  // Deliveries of 20 ms, so a stop is heard soon.
  const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(rate / 50 * sizeof(float))};
  int err = 0;
  pa_simple* simple = p->open(nullptr, "Tamlix", PA_STREAM_RECORD, nullptr, "dictation", &spec, nullptr, &attr, &err);
  if (!simple) {
    if (err == PA_ERR_CONNECTIONREFUSED || err == PA_ERR_NOENTITY) return fail("no microphone found");
    return fail(fmt::format("the microphone would not open: {}", p->error_text(err)));
  }
  MicHandle handle(new MicStream{simple});
  return handle;
}

Result<void> read_microphone(MicStream& stream, float* into, std::size_t count) {
  int err = 0;
  if (pulse()->read(stream.simple, into, count * sizeof(float), &err) < 0)
    return fail(fmt::format("the microphone stopped: {}", pulse()->error_text(err)));
  return {};
}

}  // namespace tamlix::platform
