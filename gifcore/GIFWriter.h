// Writing GIF streams: a whole TGIFFile, or block by block for a model of
// one's own; and frames made from indexed images.
#pragma once

#include "gifcore/GIFFile.h"

#include <cstdint>
#include <span>

namespace rx {

// One image block as written.
struct TGIFImageBlock {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool Interlaced = false;
  // The frame's own table; nullptr for none. It is written with the 2^d
  // entries of the smallest depth d that holds its entries, so that the
  // stream stays readable; entries beyond its count are written as they are
  // (zero unless set).
  const TRGBTable* LocalTable = nullptr;
  // The LZW minimum code size byte, the data sub-blocks and the terminator.
  std::span<const std::uint8_t> Raster;
};

// The signature ("GIF89a" for fv89a, else "GIF87a") and the logical screen
// descriptor with the global table. A table is written with 2^ColorDepth
// entries (ColorDepth 0, or too small for the table: the smallest depth that
// holds it) and ColorResolution (0: the table's depth).
void WriteGIFHeader(TStream& Destination, const TGIFScreen& Screen);
// The looping application extension with LoopCount repeats (0: for ever).
void WriteLoopExtension(TStream& Destination, std::uint16_t LoopCount);
// A graphic control extension of its own: the delay (in hundredths), the
// disposal method and the transparent index (-1: none).
void WriteControlExtension(TStream& Destination, int DelayMs, int Disposal, int TransparentIndex);
// Every entry of List in order; nothing for nullptr.
void WriteExtensions(TStream& Destination, const TExtensionList* List);
void WriteImageBlock(TStream& Destination, const TGIFImageBlock& Block);
// A comment extension of Lines, a sub-block each: a line is cut at 255
// characters and an empty one is left out (a zero length ends the block).
void WriteComment(TStream& Destination, const TStringList& Lines);
void WriteTrailer(TStream& Destination);

// The frame's own graphic control extension (one after the last plain text
// extension), made when missing if CreateIfMissing; nullptr otherwise.
TExtension* ControlExtensionOf(std::unique_ptr<TExtensionList>& List, bool CreateIfMissing);
// Puts the delay (in hundredths), the disposal method and the transparent
// index (-1: none) into a graphic control extension; its other flags stay.
void SetControlFacts(TExtension& Control, int DelayMs, int Disposal, int TransparentIndex);

// Raises "GIF image encoding error" for an image the writer cannot store: a
// size outside 1..65535, a table of no entries or more than 256, a
// transparent index or a pixel index the table does not hold.
void CheckIndexedImage(const TGIFIndexedImage& Image);
// Compresses Image's indices as a raster at the code size its table needs.
// Image must pass CheckIndexedImage.
void EncodeIndexedRaster(TStream& Destination, const TGIFIndexedImage& Image);

// Adds Image to File as its last frame at (0, 0), compressed at once, its
// table padded to a power of two; the table becomes the global one when File
// has none, else the frame's own. A delay, a disposal or a transparent index
// go into a graphic control extension. The screen widens to hold the frame.
// Raises as CheckIndexedImage does, leaving File as it was.
TGIFFrameData& AppendIndexedFrame(TGIFFile& File, const TGIFIndexedImage& Image, int DelayMs = 0,
                                  TGIFDisposal Disposal = dmNone);

} // namespace rx
