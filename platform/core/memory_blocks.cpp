// Zero-filled working blocks and their release.
#include "platform/core/Core.h"

#include <cstdlib>
#include <limits>

namespace rx {

// The platform's movable global memory in spirit: a plain zero-filled heap block.
void* AllocZeroedBlock(std::int64_t Size) {
  if (Size <= 0) return nullptr;
  if constexpr (sizeof(std::size_t) < sizeof(std::int64_t)) {
    if (static_cast<std::uint64_t>(Size) > std::numeric_limits<std::size_t>::max())
      throw EOutOfMemory(msg::OutOfMemory);
  }
  void* Block = std::calloc(1, static_cast<std::size_t>(Size));
  if (!Block) throw EOutOfMemory(msg::OutOfMemory);
  return Block;
}

void FreeBlockAndClear(void*& Block) {
  std::free(Block);
  Block = nullptr;
}

} // namespace rx
