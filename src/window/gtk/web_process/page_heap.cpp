// Loaded by WebKit into the web process of our own pages (the window layer
// names this folder to their web context; views of outside pages live in
// another context and never load it). It only sets how that process's heap
// hands memory back.
//
// Drawing a page with layers (opacity, shadows, the glass) takes buffers the
// size of the window, a few megabytes each. Once glibc has handed one back to
// the system it raises its threshold for mapping blocks apart to that size,
// serves the next ones from the heap and keeps the heap's top for them: some
// 8 MB of freed memory held for as long as the window is open. With the
// thresholds set once, large buffers are mapped apart and returned when freed,
// and the heap gives back its top beyond a small margin.
#include <malloc.h>

#include <webkit2/webkit-web-extension.h>

namespace {

constexpr int kMappedApartFrom = 1 << 20;
constexpr int kKeptAtTheTop = 2 << 20;

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  mallopt(M_MMAP_THRESHOLD, kMappedApartFrom);
  mallopt(M_TRIM_THRESHOLD, kKeptAtTheTop);
}
