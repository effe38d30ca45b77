// Frames of an animation, already reduced to colour indices, stored as a GIF
// as cheaply as the format allows: only the rectangle that changes, unchanged
// pixels see-through where that encodes smaller, the disposal that later
// frames need, and colour tables no larger than the colours they hold.
#pragma once

#include "gifcore/GIFBasics.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace rx::tools {

// A whole frame as it should show.
struct TStoreFrame {
  // The frame's colours: the animation's shared table, or the frame's own.
  const std::vector<TRGBTriple>* Table = nullptr;
  std::vector<std::uint8_t> Indices; // screen width x height, top row first
  std::vector<std::uint8_t> Clear;   // not 0: see-through (the index is not used)
  int DelayMs = -1;                  // -1: the options' delay
};

struct TStoreOptions {
  int Width = 0, Height = 0;
  std::uint16_t DelayMs = 100;
  std::uint16_t Loop = 0;
  bool LoopPresent = true; // false: no looping extension (the animation plays once)
  // Every colour as given: a frame of 256 colours that needs a see-through
  // entry is an error (std::runtime_error) instead of losing its rarest colour
  // to its nearest.
  bool Lossless = false;
  // Above 0: a pixel may take, instead of its entry, the entry nearest to it
  // when that is at most Lossy away (red, green and blue differences added)
  // and continues the encoder's current string: smaller files of photos.
  int Lossy = 0;
  // How hard the encoder looks for fewer bytes: 1 tries the two plain forms
  // of each frame, 2 (the default) more ways of leaving pixels see-through and
  // of renewing a full string table, 3 more of both.
  int Effort = 2;
  // Every frame's disposal when set; frames are then stored whole unless it
  // leaves them in place (0 or 1). Unset: per frame, 2 where a later frame
  // shows see-through what this one covers, 1 otherwise.
  std::optional<std::uint8_t> Disposal;
  // The table that frames sharing it take from the file's global table; at
  // most 255 entries when any frame needs a see-through entry.
  const std::vector<TRGBTriple>* Shared = nullptr;
  // Called before each frame is stored, with its number.
  std::function<void(int Frame)> Progress;
};

// The GIF file (GIF89a, looping Loop times when there are several frames).
std::vector<std::uint8_t> StoreAnimation(const TStoreOptions& Options,
                                         const std::vector<TStoreFrame>& Frames);

} // namespace rx::tools
