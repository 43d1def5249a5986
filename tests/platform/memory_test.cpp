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
    {
        // A 64 MiB block is always a mapping of its own in the C library's allocator; where it
        // is not counted, another allocator (a sanitizer's) with its own policy is in place.
        const size_t mapped = mallinfo2().hblks;
        void* huge = Touched(64u << 20);
        const bool glibcAllocator = mallinfo2().hblks == mapped + 1;
        std::free(huge);
        if (!glibcAllocator) GTEST_SKIP() << "not the C library's allocator";
    }
    platform::ReturnLargeBlocksToTheSystem();
    std::free(Touched(8u << 20));  // as the skin archive's decoder does with its dictionary
    const size_t mapped = mallinfo2().hblks;
    void* block = Touched(512u << 10);
    EXPECT_EQ(mallinfo2().hblks, mapped + 1);  // a mapping of its own...
    std::free(block);
    EXPECT_EQ(mallinfo2().hblks, mapped);  // ...returned when freed
}
