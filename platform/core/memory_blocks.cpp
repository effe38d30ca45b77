// Zero-filled working blocks and their release; memory made ready for writing.
#include "platform/core/Core.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sys/mman.h>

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

void PrepareForWriting(void* Memory, std::size_t Size) {
  // Fresh memory is otherwise given its pages one fault at a time as it is
  // first written, which costs more than the writing itself in large blocks.
  constexpr std::size_t Page = 4096;
  constexpr std::size_t Worthwhile = 2 * Page;
  if (Size < Worthwhile) return;
  const auto Start = (reinterpret_cast<std::uintptr_t>(Memory) + Page - 1) & ~(Page - 1);
  const auto End = (reinterpret_cast<std::uintptr_t>(Memory) + Size) & ~(Page - 1);
#ifdef MADV_POPULATE_WRITE
  // Pages already there are left as they are; a kernel without the request
  // refuses it, and the pages then come as they are written.
  if (End > Start) madvise(reinterpret_cast<void*>(Start), End - Start, MADV_POPULATE_WRITE);
#endif
}

} // namespace rx
