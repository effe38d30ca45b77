// Streams: exact and plain reads and writes, copying, and the memory stream.
#include "platform/core/Core.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rx {

// Makes a single Read call and treats a short count as failure; the bytes already read stay
// consumed.
void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(msg::StreamRead);
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError(msg::StreamWrite);
}

// A Count of 0 means the whole source from its start; any other count copies from the source's
// current position. 150000 bytes go in chunks of 61440, 61440 and 27120. A failure leaves the
// earlier chunks written.
std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  const std::int64_t Total = Count;
  std::vector<std::uint8_t> Chunk(static_cast<std::size_t>(std::min<std::int64_t>(Count, 61440)));
  while (Count > 0) {
    const std::int64_t N = std::min<std::int64_t>(Count, static_cast<std::int64_t>(Chunk.size()));
    Source.ReadBuffer(Chunk.data(), N);
    WriteBuffer(Chunk.data(), N);
    Count -= N;
  }
  return Total;
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
  const auto Size = static_cast<std::int64_t>(FData.size());
  if (Count <= 0 || FPosition < 0 || FPosition >= Size) return 0;
  // Cuts the request at the end of the data: with 10 bytes, position 7 and Count 5, it reads 3.
  const std::int64_t N = std::min(Count, Size - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(N));
  FPosition += N;
  return N;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  // Compares by subtraction because FPosition + Count itself could overflow.
  if (Count > std::numeric_limits<std::int64_t>::max() - FPosition) return 0;
  const std::int64_t End = FPosition + Count;
  const auto Old = static_cast<std::int64_t>(FData.size());
  if (End > Old) {
    // Only a gap between the old end and the written bytes is zero-filled.
    Resize(End);
    // With 4 bytes stored, position 6 and Count 3, the size becomes 9; bytes 4 and 5 are zeroed
    // here and 6 to 8 are copied below.
    if (FPosition > Old)
      std::memset(FData.data() + Old, 0, static_cast<std::size_t>(FPosition - Old));
  }
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition = End;
  return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(FPosition, static_cast<std::int64_t>(FData.size()), Offset, Origin);
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
  const auto Old = static_cast<std::int64_t>(FData.size());
  Resize(NewSize);
  if (NewSize > Old) std::memset(FData.data() + Old, 0, static_cast<std::size_t>(NewSize - Old));
}

// Unlike SetSize, does not zero the added bytes itself, so the caller must write them before
// reading them.
void TMemoryStream::SetSizeUnfilled(std::int64_t NewSize) {
  const auto Old = static_cast<std::int64_t>(FData.size());
  Resize(NewSize);
  if (NewSize > Old) PrepareForWriting(FData.data() + Old, static_cast<std::size_t>(NewSize - Old));
}

void TMemoryStream::Resize(std::int64_t NewSize) {
  // The sign is tested before the casts below, which would turn a negative size into a huge one.
  if (NewSize < 0 || static_cast<std::uint64_t>(NewSize) > FData.max_size())
    throw EOutOfMemory(msg::OutOfMemory);
  try {
    // Grow geometrically, so that many small writes stay linear in total.
    if (static_cast<std::size_t>(NewSize) > FData.capacity())
      FData.reserve(std::max(static_cast<std::size_t>(NewSize), FData.capacity() * 2));
    FData.resize(static_cast<std::size_t>(NewSize));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::OutOfMemory);
  }
  // Shrinking pulls the position back to the new end, so 7 becomes 4 when the size drops to 4.
  FPosition = std::min(FPosition, NewSize);
}

void TMemoryStream::Clear() {
  FData.clear();
  // clear alone would keep the capacity.
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  const std::int64_t Count = Stream.Size();
  SetSize(Count);
  if (Count) Stream.ReadBuffer(FData.data(), Count);
  FPosition = 0;
}

// Writes the whole content at the target's current position, without rewinding the target or
// moving this stream's own position.
void TMemoryStream::SaveToStream(TStream& Stream) {
  Stream.WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
}

} // namespace rx
