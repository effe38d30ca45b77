// The decoded frame bitmaps a picture keeps; not part of the module's
// interface.
#pragma once

#include "gif/RxGIF.h"

#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

namespace rx::gif {

// The frames whose bitmaps were decoded from their rasters, most recently used
// first, with the pixel bytes of each. The control's timer thread and the
// interface thread may both decode frames, one at a time (the control
// serialises its paints); the lock keeps the list whole.
class TFrameCache {
public:
  // Frame becomes the most recently used, counted with Bytes when it enters;
  // then the least recently used beyond Limit bytes are emptied, the two
  // newest always kept.
  void Touch(TGIFFrame& Frame, std::size_t Bytes, std::size_t Limit);
  // Frame leaves the cache; nothing when it is not in it.
  void Forget(const TGIFFrame& Frame);
  // The pixel bytes of the bitmaps held now.
  std::size_t HeldBytes();

private:
  struct TEntry {
    TGIFFrame* Frame;
    std::size_t Bytes;
  };

  std::mutex FLock;
  std::list<TEntry> FOrder;
  std::unordered_map<const TGIFFrame*, std::list<TEntry>::iterator> FPlaces;
  std::size_t FHeldBytes = 0;
};

} // namespace rx::gif
