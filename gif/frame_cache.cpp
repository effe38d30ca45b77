// The frame cache: decoded bitmaps beyond a picture's limit are emptied, least
// recently used first, and decoded again when asked for.
#include "gif/frame_cache_internal.h"

namespace rx::gif {

void TFrameCache::Touch(TGIFFrame& Frame, std::size_t Bytes, std::size_t Limit) {
  const std::lock_guard<std::mutex> Guard(FLock);
  if (const auto Place = FPlaces.find(&Frame); Place != FPlaces.end()) {
    if (Place->second != FOrder.begin()) FOrder.splice(FOrder.begin(), FOrder, Place->second);
    return;
  }
  FOrder.push_front({&Frame, Bytes});
  FPlaces.emplace(&Frame, FOrder.begin());
  FHeldBytes += Bytes;
  // Composing draws one frame over what the frames before it left, and callers
  // may hold the bitmap of the frame before the last: the two newest stay.
  constexpr std::size_t Kept = 2;
  while (FOrder.size() > Kept && FHeldBytes > Limit) {
    const TEntry Oldest = FOrder.back();
    FOrder.pop_back();
    FPlaces.erase(Oldest.Frame);
    FHeldBytes -= Oldest.Bytes;
    Oldest.Frame->EvictBitmap();
  }
}

void TFrameCache::Forget(const TGIFFrame& Frame) {
  const std::lock_guard<std::mutex> Guard(FLock);
  const auto Place = FPlaces.find(&Frame);
  if (Place == FPlaces.end()) return;
  FHeldBytes -= Place->second->Bytes;
  FOrder.erase(Place->second);
  FPlaces.erase(Place);
}

std::size_t TFrameCache::HeldBytes() {
  const std::lock_guard<std::mutex> Guard(FLock);
  return FHeldBytes;
}

} // namespace rx::gif
