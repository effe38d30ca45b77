// A GIF stream read as its bytes arrive, in pieces of any size: the screen,
// each frame's descriptor and each whole frame are handed out as soon as
// their bytes are there. The frames and facts are those TGIFFile reads from
// the same bytes, cut-off and damaged streams included; only the block in
// progress is held, and frames once handed out belong to the caller.
#pragma once

#include "gifcore/GIFFile.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rx {

namespace gif {
class TGIFBlockReader;
}

// A frame's image descriptor, before its raster: the rectangle (a width or
// height of 0 takes the screen's) and the packed field.
struct TGIFFrameDescriptor {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  std::uint8_t Flags = 0;
  bool Interlaced = false;
  bool HasLocalTable = false;
};

// What the decoder reports, each when it is known; any may be left empty.
// They are called from Feed and Finish, which they must not call again; an
// exception they raise leaves through the call that made it.
struct TGIFStreamEvents {
  std::function<void(const TGIFScreen&)> OnScreen;
  std::function<void(int Index, const TGIFFrameDescriptor&)> OnDescriptor;
  // A row of the frame in progress as soon as it is decoded, before the
  // frame is complete: Row counts from the frame's top (interlaced frames give
  // their rows pass by pass), Indices holds the frame's Width colour indices
  // and is valid during the call. Frame holds the frame's facts (rectangle,
  // table, transparent index, disposal, delay) with no raster yet. Rows not
  // reported by the time the frame is complete come only with OnFrame.
  std::function<void(int Index, const TGIFFrameData& Frame, int Row, const std::uint8_t* Indices)>
      OnRow;
  // The frame's raster is its own (Storage); the decoder keeps nothing of it.
  std::function<void(int Index, TGIFFrameData&& Frame)> OnFrame;
  // The trailer, a stray byte where a block should begin, or the end of the
  // data at Finish; the stream's facts (Facts()) are complete.
  std::function<void()> OnEnd;
  // The error that stopped the stream: the one the whole-file reader raises
  // for the same bytes.
  std::function<void(const std::exception& Error, TGIFErrorCode Code)> OnError;
};

class TGIFStreamDecoder {
public:
  enum TState : std::uint8_t { dsReading, dsEnded, dsFailed };

  explicit TGIFStreamDecoder(TGIFStreamEvents Events = {}, const TGIFOptions& Options = {});
  ~TGIFStreamDecoder();
  TGIFStreamDecoder(const TGIFStreamDecoder&) = delete;
  TGIFStreamDecoder& operator=(const TGIFStreamDecoder&) = delete;

  // The next Count bytes of the stream. Bytes after the end or an error are
  // ignored. Data no real GIF holds fails with "Out of system resources"
  // (ecTooLarge) as soon as it shows, rather than being held without end: a
  // raster of more than 4 bytes a pixel of its frame (the frame taken at most
  // as large as the size limit) and 1 MiB, or more than 16 MiB of extensions
  // between two frames.
  void Feed(const void* Data, std::size_t Count);
  // The end of the data: what is held is read as the whole-file reader reads
  // a stream that ends there.
  void Finish();

  TState State() const { return FState; }
  // The screen (Version fvNone until it is read), the loop facts, the
  // comments and trailing extensions read so far; Frames stays empty.
  const TGIFFile& Facts() const { return *FFile; }
  // The frames handed out so far.
  int FrameCount() const { return FFrameCount; }
  // The error that stopped the stream (dsFailed), with its code and text.
  std::exception_ptr Error() const { return FError; }
  TGIFErrorCode ErrorCode() const { return FErrorCode; }
  const std::string& ErrorText() const { return FErrorText; }
  // Bytes held for the block in progress.
  std::size_t HeldBytes() const { return FBuffer.size() - FOffset; }

private:
  bool NeededBytes(std::size_t& Needed);
  bool ScanSubBlocks(std::size_t From, std::size_t& End);
  bool RunStep(std::size_t Available);
  void Advance(bool AtEnd);
  void ReportDescriptor(std::size_t Available);
  void ReportRows(std::size_t Available);
  bool HoldsTooMuch(std::size_t Available) const;
  void Refuse();

  TGIFStreamEvents FEvents;
  std::unique_ptr<TGIFFile> FFile;
  std::unique_ptr<gif::TGIFBlockReader> FReader;
  // The bytes of the block in progress start at FOffset.
  std::vector<std::uint8_t> FBuffer;
  std::size_t FOffset = 0;
  // How far the sub-blocks of the block in progress were measured (0: not
  // yet), so that each byte is looked at once.
  std::size_t FScan = 0;
  // Bytes of the extensions read since the last frame, which the reader keeps
  // for the frame to come.
  std::size_t FRunBytes = 0;
  TState FState = dsReading;
  bool FFinished = false;
  bool FDescribed = false;
  // The rows of the frame in progress, while OnRow asks for them.
  struct TRowsInProgress;
  std::unique_ptr<TRowsInProgress> FRows;
  int FFrameCount = 0;
  std::exception_ptr FError;
  TGIFErrorCode FErrorCode = TGIFErrorCode::ecNone;
  std::string FErrorText;
};

} // namespace rx
