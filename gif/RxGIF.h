// The GIF codec: an animated GIF picture as a platform graphic, its frames and
// the data they share, the reader and the writer of GIF streams (87a and 89a)
// with their LZW decoder and encoder, the frame bitmaps built from the
// compressed rasters on demand, conversions from and to other graphics, and the
// registration with the picture system and the clipboard.
// Behaviour on unusual or damaged input is written down in gif/QUIRKS.md.
#pragma once

#include "gifcore/GIFCore.h"
#include "platform/graphics/Graphics.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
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

  // Reads one image descriptor with its colour table and raster; the stream
  // stands just after the 0x2C introducer.
  void LoadFrame(TStream& Stream);

  TGIFImage* OwnerImage() const { return FOwnerImage; }
  TBitmap* CachedBitmap() const { return FCachedBitmap.get(); }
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
  // Writing: the raster from the cached bitmap, reduced first when it has more
  // than 8 bits per pixel; the item filled from a bitmap file image; the graphic
  // control extension brought in line with the frame's fields.
  void EncodeFrame();
  void EncodeBitmapStream(TMemoryStream& Stream);
  void SyncControlExtension();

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
  // The frame's place in its picture's frame cache while it holds one there,
  // and the bytes it was counted with; guarded by the picture's cache lock.
  std::list<TGIFFrame*>::iterator FCacheEntry;
  std::size_t FCachedBytes = 0;
  bool FInCache = false;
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

// ---------------------------------------------------------------- pictures

class TGIFImage : public TGraphic {
public:
  TGIFImage();
  ~TGIFImage() override;
  TGIFImage(const TGIFImage&) = delete;
  TGIFImage& operator=(const TGIFImage&) = delete;

  void Assign(TPersistent* Source) override;
  void Draw(TCanvas& ACanvas, const TRect& R) override;
  // true only for a picture that shares this one's TGIFData.
  bool Equals(TGraphic* Graphic) override;
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;
  // The persisted "Data" value: a 32-bit length and the GIF stream.
  void ReadData(TStream& Stream) override;
  void WriteData(TStream& Stream) override;
  void LoadFromClipboardFormat(unsigned Format, THandle Data, HPALETTE Palette) override;
  void SaveToClipboardFormat(unsigned& Format, THandle& Data, HPALETTE& Palette) override;

  // Reads Count bytes of Source as a GIF stream; decodes frame 0 when
  // DecodeFirst is set.
  void LoadGIFStream(std::int32_t Count, TStream& Source, bool DecodeFirst);
  // Writes the picture as a GIF stream, preceded by its 32-bit length when
  // WithLength is set. Frames without raster are encoded from their bitmaps
  // first, and keep what they got. Raises "No GIF Data to write" without frames.
  void SaveGIFStream(TStream& Destination, bool WithLength);
  // Adds a frame assigned from Source, makes it current and returns its index.
  virtual int AppendFrame(TPersistent* Source);

  // Fresh picture data, no frames, defaults; sends no change notification.
  void ResetImage();
  void ClearFrames();
  int FrameCount() const { return static_cast<int>(FFrameList.size()); }
  TGIFFrame* FrameAt(int Index) const;
  // Sets the logical size to the bounding size of all frames (a raster's size
  // is its descriptor's, so nothing is decoded),
  // and of the logical screen a loaded picture was read with.
  void FitLogicalSize();
  // The frame bitmap that stands for the picture.
  TBitmap* CurrentBitmap();

  bool GetEmpty() override;
  int GetWidth() override;
  int GetHeight() override;
  HPALETTE GetPalette() override;
  bool GetTransparent() override;

  // The picture-level data, shared with the picture's copies: to read. The
  // comment is edited through CommentLines.
  const TGIFData* SharedData() const { return FSharedData.get(); }
  // The picture comment, to edit. Data shared with copies is copied first, as
  // rasters are, so that the copies keep theirs.
  TStringList& CommentLines();
  TGIFVersion FormatVersion() const { return FFormatVersion; }
  int CurrentIndex() const { return FCurrentIndex; }
  // An index outside the frame list raises the list's index error and leaves
  // the current frame as it was; -1 (no current frame) is taken.
  void SetCurrentIndex(int Value);
  int LogicalWidth();
  int LogicalHeight();
  TColor BackdropColor() const { return FBackdropColor; }
  bool LoopPresent() const { return FLoopPresent; }
  std::uint16_t LoopCount() const { return FLoopCount; }

  // Plain setters for building pictures. The writer raises the version to 89a
  // when the picture needs it and never lowers it.
  void SetFormatVersion(TGIFVersion Value) { FFormatVersion = Value; }
  void SetBackdropColor(TColor Value) { FBackdropColor = Value; }
  void SetLoopPresent(bool Value) { FLoopPresent = Value; }
  void SetLoopCount(std::uint16_t Value) { FLoopCount = Value; }

  // The bytes of decoded pixel rows the frame cache holds beyond the two most
  // recently used frames; FrameCacheBytes by default. A smaller value takes
  // effect at the next FrameBitmap.
  std::size_t FrameCacheLimit() const { return FFrameCacheLimit.load(); }
  void SetFrameCacheLimit(std::size_t Value) { FFrameCacheLimit = Value; }
  // The pixel bytes of the decoded frame bitmaps the frame cache holds now.
  std::size_t FrameCacheSize();

  // How this picture reads and decodes: leniency and the frame size limit
  // (by default the process-wide settings), and the frame cache limit.
  TGIFOptions Options() const;
  void SetOptions(const TGIFOptions& Value);

protected:
  void AssignTo(TPersistent* Dest) override;
  void SetWidthImpl(int Value) override;
  void SetHeightImpl(int Value) override;

private:
  friend class TGIFFrame;
  // Paths of Assign that copy other GIF pictures and frames.
  void AssignFromImage(TGIFImage& Source);
  void AssignFromFrame(TGIFFrame& Source);
  // Takes the screen, the comment, the looping facts and the frames of a
  // file as the core read it.
  void AdoptFile(TGIFFile& File);
  // Encodes every frame without raster, then syncs every frame's extensions.
  void EncodePendingFrames();
  // The frame cache: Frame's decoded bitmap becomes the most recently used and
  // the least recently used beyond the limit are emptied; or Frame leaves it.
  // The control's timer thread and the interface thread may both decode
  // frames, one at a time (the control serialises its paints); the lock keeps
  // the cache's list whole.
  void TouchDecoded(TGIFFrame& Frame);
  void ForgetDecoded(TGIFFrame& Frame);

  TSharedRef<TGIFData> FSharedData;
  TGIFVersion FFormatVersion = fvNone;
  // Most recently used first. Declared before the frames, which leave it when
  // they are freed.
  std::mutex FCacheLock;
  std::list<TGIFFrame*> FCachedFrames;
  std::size_t FCachedBytes = 0;
  std::atomic<std::size_t> FFrameCacheLimit{FrameCacheBytes};
  TGIFOptions FOptions;
  std::vector<std::unique_ptr<TGIFFrame>> FFrameList;
  int FCurrentIndex = -1;
  std::uint16_t FLogicalWidth = 0;
  std::uint16_t FLogicalHeight = 0;
  // The logical screen as read; 0 x 0 for a picture built from other graphics.
  // Frames only widen it, so that saving shows the picture as it was read.
  std::uint16_t FScreenWidth = 0;
  std::uint16_t FScreenHeight = 0;
  TColor FBackdropColor = clNone;
  bool FLoopPresent = false;
  std::uint16_t FLoopCount = 1;
};

// ---------------------------------------------------------------- composition

// The full logical-screen image of a frame, composed over the frames before it
// by their disposal methods, as an animation shows it. The last image is kept:
// composing its frame again costs nothing, and composing the frame after it
// touches only that frame's rectangle and the one its predecessor's disposal
// restores (to the background, or to what lay under it, kept for that); anything
// else rebuilds from the nearest frame that hides everything before it. The
// picture must outlive the composer; call Reset after every change of the
// picture. Like the picture, not for two threads at once.
class TGIFComposer {
public:
  explicit TGIFComposer(TGIFImage& Picture);
  ~TGIFComposer();
  TGIFComposer(const TGIFComposer&) = delete;
  TGIFComposer& operator=(const TGIFComposer&) = delete;

  // The image of frame N (the last frame for an N beyond it); a negative N or
  // a picture without frames raises the list's index error. TC receives the
  // colour that stands for see-through pixels, or clNone, whatever it held
  // before. The bitmap stays the composer's and holds the image until the next
  // Compose or Reset. On failure a rebuilt image is gone and an extended one
  // stays with its former index.
  TBitmap* Compose(int N, TColor& TC);
  // The part of the image that Compose(N) would change now: nothing when the
  // kept image is frame N's, the rectangles a step touches when N follows it,
  // the whole logical screen otherwise. Decodes nothing.
  TRect ChangeOf(int N);
  // Drops the kept image and what the composer knows about the picture.
  void Reset();

  // The kept image, its frame and its see-through colour (nullptr, -1 and
  // clNone when there is none).
  TBitmap* Bitmap() const { return FBitmap.get(); }
  int Index() const { return FIndex; }
  TColor TransparentColor() const { return FTransparentColor; }

  // Whether a rebuilt image, or the kept one composed again, is marked
  // transparent with its see-through colour (on by default); an image being
  // extended keeps its mark.
  bool MarkTransparent() const { return FMarkTransparent; }
  void SetMarkTransparent(bool Value) { FMarkTransparent = Value; }
  // The picture's Transparent, kept until Reset: the picture finds out by
  // looking at every frame.
  bool PictureTransparent();

private:
  enum class TStep { Reuse, Extend, Rebuild };
  TStep StepTo(int N);
  const std::vector<int>& Starts();

  TGIFImage& FPicture;
  std::unique_ptr<TBitmap> FBitmap;
  int FIndex = -1;
  // False while an extension is under way, and after one failed: the image is
  // then neither frame's, and is rebuilt before it is shown again.
  bool FIntact = false;
  // The number of frames when the image was made: frames added or deleted
  // without a Reset make the image go, not come back unchanged.
  int FFrameCount = 0;
  // What lay under frame FUnderIndex (restored to previous) in FUnderArea,
  // for the step past it; -1 when nothing is kept.
  std::unique_ptr<TBitmap> FUnder;
  TRect FUnderArea;
  int FUnderIndex = -1;
  TColor FTransparentColor = clNone;
  bool FMarkTransparent = true;
  // -1 until asked after a Reset; atomic, since a control asks at every paint.
  std::atomic<int> FPictureTransparent{-1};
  // Where a rebuild of each frame starts; worked out at the first rebuild
  // after a Reset, or after frames were added or deleted.
  std::vector<int> FStarts;
};

// ---------------------------------------------------------------- registration

// The module's start-up: registers the clipboard format "GIF Image", the
// classes TGIFFrame and TGIFImage for streaming, and TGIFImage with the picture
// system for the file extension "gif" and the clipboard format. Counted: only
// the first call does the work.
void RxGIFStartup();
// The module's shutdown: the last call matching a start-up withdraws TGIFImage
// from the picture system; the clipboard format and the streaming registration
// stay.
void RxGIFShutdown();
// The number of the clipboard format "GIF Image"; 0 before the first start-up.
unsigned GIFClipboardFormat();

// ---------------------------------------------------------------- decoding

// Relays decoding and encoding progress to the picture's OnProgress; nothing
// when the picture is nullptr.
void ReportProgress(TGIFImage* Image, TProgressStage Stage, int PercentDone,
                    const std::string& Message);

} // namespace rx
