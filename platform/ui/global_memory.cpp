// Global memory blocks: numbered, of a known size, zero-filled when made.
#include "platform/ui/Clipboard.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace rx {

namespace {

// Keeps a process-wide table of byte blocks under numeric handles. GlobalAlloc builds a block
// outside the mutex and enters it under a new number; the other calls look that number up while
// holding the mutex. GlobalLock counts the lock and hands out the raw bytes, which stay valid
// until GlobalFree erases the block, whatever its lock count.
struct TBlock {
  std::unique_ptr<std::uint8_t[]> Bytes;
  std::size_t Size = 0;
  int Locks = 0;
};

class TBlockTable {
public:
  std::mutex Lock;
  std::unordered_map<HGLOBAL, TBlock> Blocks;
  HGLOBAL Next = 0x1000; // never reused, so a stale handle reaches nothing
};

TBlockTable& Blocks() {
  // Never deleted, so calls made while static objects are destroyed still find the table.
  static TBlockTable* Instance = new TBlockTable;
  return *Instance;
}

} // namespace

HGLOBAL GlobalAlloc(UINT, std::size_t Bytes) {
  if (Bytes > MaxGlobalBlock) return 0;
  TBlock Block;
  Block.Size = Bytes;
  // An empty block still gets a handle, but GlobalLock answers nullptr for it.
  if (Bytes > 0) {
    Block.Bytes.reset(new (std::nothrow) std::uint8_t[Bytes]());
    if (!Block.Bytes) return 0;
  }
  std::lock_guard Guard(Blocks().Lock);
  const HGLOBAL Handle = Blocks().Next++;
  Blocks().Blocks.emplace(Handle, std::move(Block));
  return Handle;
}

void* GlobalLock(HGLOBAL Block) {
  std::lock_guard Guard(Blocks().Lock);
  const auto It = Blocks().Blocks.find(Block);
  if (It == Blocks().Blocks.end() || It->second.Size == 0) return nullptr;
  ++It->second.Locks;
  return It->second.Bytes.get();
}

bool GlobalUnlock(HGLOBAL Block) {
  std::lock_guard Guard(Blocks().Lock);
  const auto It = Blocks().Blocks.find(Block);
  if (It == Blocks().Blocks.end() || It->second.Locks == 0) return false;
  // After two locks, the first unlock returns true and the second false.
  return --It->second.Locks > 0;
}

std::size_t GlobalSize(HGLOBAL Block) {
  std::lock_guard Guard(Blocks().Lock);
  const auto It = Blocks().Blocks.find(Block);
  return It == Blocks().Blocks.end() ? 0 : It->second.Size;
}

HGLOBAL GlobalFree(HGLOBAL Block) {
  std::lock_guard Guard(Blocks().Lock);
  return Blocks().Blocks.erase(Block) > 0 ? 0 : Block;
}

} // namespace rx
