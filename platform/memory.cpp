#include "platform/memory.h"

#include <malloc.h>

namespace platform {

namespace {
constexpr int kLargeBlockBytes = 128 * 1024;
}  // namespace

void ReturnLargeBlocksToTheSystem() {
    // A fixed threshold also keeps the heap's trim threshold at its default.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
}

}  // namespace platform
