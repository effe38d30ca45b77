// Zero-filled working blocks.
#include "platform/core/Core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

// A failed allocation must come back as the platform's error, not abort the run.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

using namespace rx;

namespace {

TEST(MemoryBlocks, GiveZeroedBlocksAndClearTheReferenceOnFree) {
  void* Block = AllocZeroedBlock(4096);
  ASSERT_NE(Block, nullptr);
  const auto* Bytes = static_cast<const std::uint8_t*>(Block);
  for (int i = 0; i < 4096; ++i)
    ASSERT_EQ(Bytes[i], 0) << i;
  FreeBlockAndClear(Block);
  EXPECT_EQ(Block, nullptr);
  FreeBlockAndClear(Block); // a block that is nullptr is left alone
  EXPECT_EQ(Block, nullptr);
}

TEST(MemoryBlocks, SizesOfZeroOrLessGiveNil) {
  EXPECT_EQ(AllocZeroedBlock(0), nullptr);
  EXPECT_EQ(AllocZeroedBlock(-5), nullptr);
}

TEST(MemoryBlocks, AnImpossibleSizeRaisesOutOfMemory) {
  try {
    AllocZeroedBlock(std::numeric_limits<std::int64_t>::max());
    FAIL() << "no exception";
  } catch (const EOutOfMemory& E) {
    EXPECT_EQ(E.Message(), "Out of memory");
  }
}

} // namespace
