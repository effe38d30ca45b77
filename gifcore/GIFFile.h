// A GIF stream read into memory as it is stored: the logical screen, and for
// each frame its facts, colour table, extensions and compressed raster.
// Reading decodes nothing; the frame facts come from the descriptors and the
// graphic control extensions. Behaviour on unusual or damaged input is written
// down in gif/QUIRKS.md.
#pragma once

#include "gifcore/GIFExtensions.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace rx {

// The header and the logical screen descriptor with its global table.
struct TGIFScreen {
  TGIFVersion Version = fvNone;
  int Width = 0;
  int Height = 0;
  std::uint8_t BackgroundIndex = 0;
  std::uint8_t AspectByte = 0;
  std::uint8_t ColorDepth = 0;      // 1..8 from the size field; 0 = not read
  std::uint8_t ColorResolution = 0; // 1..8; 0 = not read
  TRGBTable GlobalTable;            // TripleCount 0: none
};

// Disposal methods of the graphic control extension.
enum TGIFDisposal : std::uint8_t {
  dmNone = 0,       // not specified: left in place
  dmLeave = 1,      // left in place
  dmBackground = 2, // its area cleared to the background
  dmPrevious = 3    // its area restored to what was under it
};

// One frame as stored.
struct TGIFFrameData {
  // The rectangle on the logical screen; a width or height of 0 in the
  // descriptor takes the screen's.
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  std::uint8_t DescriptorFlags = 0;
  bool Interlaced = false;
  bool HasLocalTable = false;
  // The table the indices refer to: the local one, else the global one,
  // which the frames that use it share; with its depth (1..8; 0 when the
  // frame has neither). Table() gives it, or an empty one.
  std::uint8_t ColorDepth = 0;
  std::shared_ptr<const TRGBTable> Colors;
  // From the graphic control extensions before the frame: the longest delay
  // (hundredths x 10, at most 65535 ms), the last one's disposal, and the
  // last in-range transparent index (-1 for none).
  int DelayMs = 0;
  std::uint8_t Disposal = dmNone;
  int TransparentIndex = -1;
  // A sub-block was cut off by the end of the data.
  bool Damaged = false;
  // The extensions before the frame, in order, but for the looping one and
  // those of unknown kinds; nullptr when there are none. The frame facts come
  // from those after the last plain text extension.
  std::unique_ptr<TExtensionList> Extensions;
  // The LZW minimum code size byte and the data sub-blocks as stored (up to
  // the end of the data for a cut-off one), where Storage holds them.
  std::span<const std::uint8_t> Raster;
  // The bytes Raster lies in: the copy of the data a file was read from,
  // shared by its frames, or the frame's own; nullptr for memory the caller
  // lent (TGIFFile::ReferToMemory).
  std::shared_ptr<const std::vector<std::uint8_t>> Storage;

  bool Opaque() const { return TransparentIndex < 0; }
  const TRGBTable& Table() const;
};

// A whole GIF stream.
class TGIFFile {
public:
  TGIFFile() = default;
  explicit TGIFFile(const TGIFOptions& AOptions) : Options(AOptions) {}

  // Each replaces what the file held. What was read before an error stays.
  // The frames keep one copy of the data read, which they share; LoadFromBytes
  // takes Bytes as that copy.
  void LoadFromMemory(const void* Data, std::size_t Size);
  void LoadFromBytes(std::vector<std::uint8_t> Bytes);
  void LoadFromStream(TStream& Stream); // from its position to its end
  void LoadFromFile(const std::string& FileName);
  // Reads Data without a copy: the frames refer to it, and the caller keeps
  // it unchanged for as long as the file or anything made from it is used.
  void ReferToMemory(const void* Data, std::size_t Size);
  void Clear();

  // Writes the file as stored (gifcore/GIFWriter.h has the blocks): the
  // screen widened to hold every frame, "GIF89a" when the file has
  // extensions, a loop or a comment, and every frame with its extensions as
  // they are (SetControlFacts brings the graphic control one in line with
  // changed frame facts). Raises "No GIF Data to write" for a file without
  // frames or with a frame without raster. Writes are exact: a destination
  // that takes fewer bytes raises EWriteError.
  void SaveToStream(TStream& Stream) const;
  void SaveToFile(const std::string& FileName) const;

  int FrameCount() const { return static_cast<int>(Frames.size()); }

  TGIFOptions Options;
  TGIFScreen Screen;
  std::vector<TGIFFrameData> Frames;
  // The comments of the extensions before the trailer.
  TStringList CommentLines;
  // The other extensions before the trailer that a re-saved stream keeps: the
  // application extensions, and the plain text extensions with those they
  // take along; nullptr when there are none.
  std::unique_ptr<TExtensionList> TrailerExtensions;
  bool LoopPresent = false;
  std::uint16_t LoopCount = 1;
};

// Reads one image descriptor with its table and raster, the stream standing
// just after the 0x2C introducer; Extensions are the ones read before it. The
// frame keeps a copy of its raster.
TGIFFrameData ReadFrame(TStream& Data, const TGIFScreen& Screen,
                        std::unique_ptr<TExtensionList> Extensions, const TGIFOptions& Options);

} // namespace rx
