// A GIF picture as a platform graphic: its frames, reading and writing GIF
// streams, and its registration with the picture system and the clipboard.
#pragma once

#include "gif/GIFFrame.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rx {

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
  // Adds a frame of Image's indices (see TGIFFrame::AssignIndexed), makes it
  // current and returns its index.
  int AppendIndexedFrame(const TGIFIndexedImage& Image);

  // Fresh picture data, no frames, defaults; sends no change notification.
  void ResetImage();
  void ClearFrames();
  int FrameCount() const { return static_cast<int>(FFrameList.size()); }
  TGIFFrame* FrameAt(int Index) const;
  // Sets the logical size to the bounding size of all frames and of the
  // logical screen a loaded picture was read with. A raster's size is its
  // descriptor's: nothing is decoded.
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
  void TouchDecoded(TGIFFrame& Frame);
  void ForgetDecoded(TGIFFrame& Frame);

  TSharedRef<TGIFData> FSharedData;
  TGIFVersion FFormatVersion = fvNone;
  // Declared before the frames, which leave it when they are freed.
  std::unique_ptr<gif::TFrameCache> FFrameCache;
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

} // namespace rx
