// The heap layer refuses sizes outside 1 to 0x7FFFFFFF before it asks the heap: no caller of
// the module can pass one today, so nothing else shows that the refusal holds.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "frame/memory.h"

namespace {

TEST(AllocZeroedFaults, SizesOutsideTheRangeAreRefusedWithoutAskingTheHeap)
{
    const std::int64_t refused[] = {0, -1, -16, std::numeric_limits<std::int64_t>::min(), std::int64_t{0x80000000},
                                    std::int64_t{0x100000010}, std::numeric_limits<std::int64_t>::max()};
    for (std::int64_t size : refused) {
        AllocFailNever();
        const long liveBefore = AllocLiveBlocks();
        EXPECT_EQ(AllocZeroed(size), nullptr) << "size " << size;
        EXPECT_EQ(AllocRequests(), 0) << "size " << size << ": expected the heap not asked";
        EXPECT_EQ(AllocLiveBlocks(), liveBefore);
    }
}

TEST(AllocZeroedFaults, BlocksAtTheSmallEndAreZeroFilledAndGivenBack)
{
    AllocFailNever();
    const long liveBefore = AllocLiveBlocks();
    for (std::int64_t size : {1, 2, 100, 4096}) {
        auto* block = static_cast<unsigned char*>(AllocZeroed(size));
        ASSERT_NE(block, nullptr) << "size " << size;
        for (std::int64_t i = 0; i < size; ++i)
            ASSERT_EQ(block[i], 0) << "size " << size << ", byte " << i;
        block[size - 1] = 0xFF; // the whole block is ours (AddressSanitizer checks the end)
        EXPECT_EQ(AllocLiveBlocks(), liveBefore + 1);
        FreeBlock(block);
        EXPECT_EQ(AllocLiveBlocks(), liveBefore);
    }
    EXPECT_EQ(AllocRequests(), 4);
}

} // namespace
