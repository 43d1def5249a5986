// The allocator policy: large freed blocks go back to the system, even after a very large one
// was freed (which, left alone, makes the C library keep such blocks in the process).
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

// Allocates and touches a block the compiler cannot drop.
void* Touched(size_t bytes) {
    void* p = std::malloc(bytes);
    std::memset(p, 1, bytes);
    asm volatile("" : : "r"(p) : "memory");
    return p;
}

}  // namespace

TEST(Memory, LargeBlocksGoBackToTheSystemAfterAVeryLargeFree) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator has its own policy";
#endif
    platform::ReturnLargeBlocksToTheSystem();
    std::free(Touched(8u << 20));  // as the skin archive's decoder does with its dictionary
    const size_t mapped = mallinfo2().hblks;
    void* block = Touched(512u << 10);
    EXPECT_EQ(mallinfo2().hblks, mapped + 1);  // a mapping of its own...
    std::free(block);
    EXPECT_EQ(mallinfo2().hblks, mapped);  // ...returned when freed
}
