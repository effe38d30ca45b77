// The GIF codec: an animated GIF picture as a platform graphic, its frames and
// the data they share, the reader and the writer of GIF streams (87a and 89a)
// with their LZW decoder and encoder, the frame bitmaps built from the
// compressed rasters on demand, conversions from and to other graphics, and the
// registration with the picture system and the clipboard.
// The frame, the picture and the composer each have a header of their own;
// the GIF core they rest on is gifcore/GIFCore.h. Behaviour on unusual or
// damaged input is written down in gif/QUIRKS.md.
#pragma once

#include "gif/GIFComposer.h"
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
