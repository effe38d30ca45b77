// The GIF core: GIF streams read into memory and written from it, frames
// decoded into plain memory (indices or RGBA) and composed into an RGBA
// canvas, with no graphics or window system beneath it. The picture classes of gif/RxGIF.h sit
// above.
#pragma once

#include "gifcore/GIFBasics.h"
#include "gifcore/GIFExtensions.h"
#include "gifcore/GIFFile.h"
#include "gifcore/GIFPixels.h"
#include "gifcore/GIFStream.h"
#include "gifcore/GIFWriter.h"
