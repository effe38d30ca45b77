// The program's built-in resources: the animation, the icon and the two hand
// cursors, embedded at build time. Nothing is read from files at run time.
#pragma once

#include "platform/graphics/Graphics.h"
#include "platform/ui/Backend.h"

#include <cstdint>
#include <memory>
#include <span>

namespace rx {

// The built-in GIF stream.
std::span<const std::uint8_t> AnimationResource();
// The persisted "Data" form of the built-in picture: a 32-bit length and the stream.
std::unique_ptr<TMemoryStream> AnimationData();
// "MAINICON": the window icon.
std::unique_ptr<TIcon> LoadMainIcon();
// "RX_HANDCUR" and "RX_DRAGCUR": cursor images with their hot spots.
TCursorImage LoadHandCursor();
TCursorImage LoadDragCursor();

} // namespace rx
