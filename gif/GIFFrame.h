// A frame of a GIF picture: its shared raster and colour table, its decoded
// bitmap, its extensions and the facts of its graphic control extension; and
// the picture-level data that copies of a picture share.
#pragma once

#include "gifcore/GIFCore.h"
#include "platform/graphics/Graphics.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rx {

// ---------------------------------------------------------------- colours and limits

constexpr TColor TripleToColor(std::uint8_t Red, std::uint8_t Green, std::uint8_t Blue) {
  return Red + Green * 256 + Blue * 65536;
}
// The first entry of Table whose colour is Color's RGB value; -1 for none and for clNone.
int IndexOfColor(const TRGBTable& Table, TColor Color);

// Decoded frame bitmaps are indexed, at the depth of the frame's table. A frame
// beyond the picture's size limit (Options().MaxFramePixels, at most
// MaxFrameBitmapPixels pixels, each side at most MaxBitmapSide) is refused with
// "Out of system resources" before anything is allocated for it. A picture
// keeps the bitmaps decoded from rasters of its two most recently used frames,
// and others while all their pixel rows together stay within its frame cache
// (FrameCacheBytes unless set otherwise); beyond that the least recently used
// ones are emptied, and decoded again from the raster the next time they are
// asked for. A bitmap that is a frame's only picture (made from another
// graphic, not from a raster) is never emptied.
inline constexpr std::int64_t MaxFrameBitmapPixels = MaxBitmapPixels;
static_assert(MaxFrameBitmapPixels == MaxFramePixels && MaxBitmapSide == MaxFrameSide);

// ---------------------------------------------------------------- shared holders

// One frame's compressed raster with its size and colour table, shared by the
// frames that were copied from each other.
class TGIFItem : public TSharedImage {
public:
  ~TGIFItem() override;

  // The LZW minimum code size byte and the data sub-blocks as stored; nullptr or
  // empty when the frame has no raster.
  std::unique_ptr<TMemoryStream> CodeStream;
  TPoint Dimensions;
  std::uint8_t DescriptorFlags = 0;
  std::uint8_t ColorDepth = 0; // 1..8; 0 = not set
  TRGBTable RGBTable;

protected:
  void FreeHandle() override;
};

// The picture-level data shared by pictures copied from each other.
class TGIFData : public TSharedImage {
public:
  ~TGIFData() override;

  TStringList CommentLines;
  // The extensions before the trailer that the model does not understand,
  // written back before the comment; nullptr when there are none.
  std::unique_ptr<TExtensionList> TrailerExtensions;
  std::uint8_t AspectByte = 0;
  // The background colour index of the logical screen descriptor, as read; the
  // writer keeps it while its entry holds the backdrop colour.
  std::uint8_t BackgroundIndex = 0;
  std::uint8_t ColorDepth = 0;      // 1..8; 0 = not set
  std::uint8_t ColorResolution = 0; // 1..8; 0 = not set
  TRGBTable RGBTable;

protected:
  void FreeHandle() override;
};

// ---------------------------------------------------------------- frames

class TGIFImage;
namespace gif {
class TFrameCache;
}

class TGIFFrame : public TPersistent {
public:
  explicit TGIFFrame(TGIFImage* AOwnerImage);
  ~TGIFFrame() override;
  TGIFFrame(const TGIFFrame&) = delete;
  TGIFFrame& operator=(const TGIFFrame&) = delete;

  void Assign(TPersistent* Source) override;

  // A fresh item and default per-frame fields; the cached bitmap and the
  // extensions stay.
  void ResetItem();
  // Frees the cached bitmap and puts a new empty one in its place.
  void ReplaceBitmap();

  // The frame's decoded picture, built at the first call and cached. A bitmap
  // the picture's frame cache emptied is decoded again into the same object.
  // The returned bitmap stays filled at least until the next FrameBitmap call
  // of another frame of the picture (two frames are always kept).
  TBitmap* FrameBitmap();
  // Writes the frame as a bitmap file image (decoding its raster) into Stream,
  // left at position 0.
  void BuildBitmapStream(TMemoryStream& Stream);
  // The size of FrameBitmap: a raster's is its descriptor's, known without
  // decoding.
  int BitmapWidth();
  int BitmapHeight();
  // Draws the whole frame bitmap stretched into Rect, leaving the see-through
  // pixels (those of BitmapKey) alone when UseTransparency is set.
  void DrawStretched(TCanvas& Canvas, const TRect& Rect, bool UseTransparency);
  // The entry of the frame's table whose pixels are see-through: the graphic
  // control extension's while that entry holds TransparentKey's colour, else
  // the first entry with it; -1 for none.
  int TransparentIndex() const;
  // The colour of the see-through pixels in FrameBitmap, clNone for none. A
  // bitmap decoded from the raster shows the transparent entry in a colour
  // that no other entry of its table has (its own colour when that is unique),
  // so that opaque pixels of the same colour stay opaque; the table stays as
  // read. Any other bitmap shows TransparentKey.
  TColor BitmapKey() const;
  // Every colour that drawing the frame with its transparency can put down:
  // the bitmap's table without the see-through entry, known without decoding,
  // or for a frame made from a bitmap the colours of its pixels but the key.
  std::vector<COLORREF> OpaqueColors();

  // The sub-blocks of the last comment extension; with CreateIfMissing, the
  // extension and its list are made when missing.
  TStringList* CommentLookup(bool CreateIfMissing);
  TStringList* FrameComment() { return CommentLookup(true); }
  void AssignFrameComment(TStringList* Lines);

  // Makes the frame a raster of Image's indices, compressed at once, with
  // Image's table as its own and Image's see-through entry; the frame keeps
  // its place, delay and disposal. Raises "GIF image encoding error" for a
  // size outside 1..65535, a table of no entries or more than 256, or an
  // index the table does not hold.
  void AssignIndexed(const TGIFIndexedImage& Image);

  // Reads one image descriptor with its colour table and raster; the stream
  // stands just after the 0x2C introducer.
  void LoadFrame(TStream& Stream);

  TGIFImage* OwnerImage() const { return FOwnerImage; }
  TBitmap* CachedBitmap() const { return FCachedBitmap.get(); }
  // Whether the cached bitmap, when filled, was decoded from the raster (and
  // so shows nothing the raster does not).
  bool BitmapFromRaster() const { return FBitmapFromRaster; }
  TGIFItem* SharedItem() const { return FSharedItem.get(); }
  TExtensionList* ExtensionList() const { return FExtensionList.get(); }
  // Hands a list of extensions to the frame, which owns it from then on.
  void SetExtensionList(std::unique_ptr<TExtensionList> Value);
  TPoint Origin() const { return FOrigin; }
  bool RowsInterlaced() const { return FRowsInterlaced; }
  bool Damaged() const { return FDamaged; }
  bool GreyReduced() const { return FGreyReduced; }
  TColor TransparentKey() const { return FTransparentKey; }
  std::uint16_t DelayMs() const { return FDelayMs; }
  std::uint8_t Disposal() const { return FDisposal; }
  bool HasLocalTable() const { return FHasLocalTable; }

  // Plain setters for building pictures; the writer brings the graphic control
  // extension in line with them when the picture is saved.
  void SetOrigin(TPoint Value) { FOrigin = Value; }
  void SetDelayMs(std::uint16_t Value) { FDelayMs = Value; }
  void SetDisposal(std::uint8_t Value) { FDisposal = Value; }
  void SetTransparentKey(TColor Value) { FTransparentKey = Value; }
  void SetGreyReduced(bool Value) { FGreyReduced = Value; }

protected:
  void AssignTo(TPersistent* Dest) override;

private:
  friend class TGIFImage;
  friend class gif::TFrameCache;
  // Writing: the raster from the cached bitmap, reduced first when it has more
  // than 8 bits per pixel; the item filled from a bitmap file image; the graphic
  // control extension brought in line with the frame's fields.
  void EncodeFrame();
  void EncodeBitmapStream(TMemoryStream& Stream);
  // Compresses Height rows of Width indices at CodeSize bits (RowAt gives
  // row Y, the top row first) as the frame's raster, with Table as its colours.
  void StoreRaster(const TRGBTable& Table, int Width, int Height, int CodeSize,
                   const std::function<const std::uint8_t*(int Y)>& RowAt);
  void SyncControlExtension();
  // The frame's own graphic control extension; made when missing if asked.
  TExtension* ControlExtension(bool CreateIfMissing);

  // Takes a frame as the core read it.
  void AdoptData(TGIFFrameData&& Data);
  // Paths of Assign that build frames from other frames and graphics.
  void AssignFromFrame(TGIFFrame& Source);
  void AssignFromGraphic(TGraphic& Source);
  // Decodes the raster into Bitmap as an indexed bitmap with the frame's table.
  void DecodeIntoBitmap(TBitmap& Bitmap);
  // Frees the cached bitmap (none afterwards).
  void DropBitmap();
  // Empties a bitmap decoded from the raster; the frame cache calls it.
  void EvictBitmap();

  TGIFImage* FOwnerImage;
  std::unique_ptr<TBitmap> FCachedBitmap;
  // The cached bitmap, filled or emptied by the frame cache, is the decoded
  // raster: it can be made again.
  bool FBitmapFromRaster = false;
  TSharedRef<TGIFItem> FSharedItem;
  std::unique_ptr<TExtensionList> FExtensionList;
  TPoint FOrigin;
  bool FRowsInterlaced = false;
  bool FDamaged = false;
  bool FGreyReduced = false;
  TColor FTransparentKey = clNone;
  std::uint16_t FDelayMs = 0;
  std::uint8_t FDisposal = 0;
  bool FHasLocalTable = false;
};

} // namespace rx
