// Reads a heap block after freeing it. Under AddressSanitizer this aborts
// with "heap-use-after-free"; in any other build it may pass unnoticed,
// which is why it is only built for the sanitizer stage's self-test.
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(SanitizerSelfTest, PlantedHeapUseAfterFree) {
    auto* block = new int[4]{1, 2, 3, 4};
    int* volatile stale = block;  // volatile: the read below stays in the program
    delete[] block;
    EXPECT_NE(stale[2], -1);
}

}  // namespace
