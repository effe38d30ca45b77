// Reading GIF bytes whole (TGIFFile) and fed in pieces (TGIFStreamDecoder),
// and the first difference between the two readings: the tests' and the fuzz
// target's one notion of "the same".
#pragma once

#include "gifcore/GIFCore.h"

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace rx::test {

// A row reported before its frame was complete, with the facts it came with.
struct EarlyRow {
  int Row;
  std::string Indices;
  std::string Facts;
};

struct Reading {
  std::vector<TGIFFrameData> Frames;
  // Per frame, the rows reported before it was complete, in their order.
  std::vector<std::vector<EarlyRow>> Rows;
  std::string Facts; // screen, loop, comments, trailing extensions
  bool Failed = false;
  TGIFErrorCode Code = TGIFErrorCode::ecNone;
  std::string Text;
};

inline void DescribeExtensions(std::ostream& Out, const TExtensionList* List) {
  if (!List) return;
  Out << "own from " << List->FirstOwnEntry() << ";";
  for (std::size_t I = 0; I < List->size(); ++I) {
    Out << " kind " << List->KindAt(I) << " header";
    for (const std::uint8_t B : List->HeaderAt(I))
      Out << ' ' << int{B};
    TStringList Lines;
    List->AppendSubBlocksTo(I, Lines);
    for (int L = 0; L < Lines.Count(); ++L)
      Out << " [" << Lines.Strings(L) << ']';
  }
}

inline std::string DescribeFacts(const TGIFFile& File) {
  std::ostringstream Out;
  const TGIFScreen& S = File.Screen;
  Out << "version " << int{S.Version} << " screen " << S.Width << 'x' << S.Height << " bg "
      << int{S.BackgroundIndex} << " aspect " << int{S.AspectByte} << " depth " << int{S.ColorDepth}
      << '/' << int{S.ColorResolution} << " table " << S.GlobalTable.TripleCount << ' '
      << std::string(reinterpret_cast<const char*>(S.GlobalTable.Triples),
                     static_cast<std::size_t>(S.GlobalTable.TripleCount) * 3)
      << " loop " << File.LoopPresent << '/' << File.LoopCount << " comments";
  for (int L = 0; L < File.CommentLines.Count(); ++L)
    Out << " [" << File.CommentLines.Strings(L) << ']';
  Out << " trailing ";
  DescribeExtensions(Out, File.TrailerExtensions.get());
  return Out.str();
}

// What a row in progress knows of its frame: the facts that decide its pixels.
inline std::string DescribeRowFacts(const TGIFFrameData& F) {
  std::ostringstream Out;
  Out << F.Left << ',' << F.Top << ' ' << F.Width << 'x' << F.Height << " interlaced "
      << F.Interlaced << " depth " << int{F.ColorDepth} << " table "
      << std::string(reinterpret_cast<const char*>(F.Table().Triples),
                     static_cast<std::size_t>(F.Table().TripleCount) * 3)
      << " delay " << F.DelayMs << " disposal " << int{F.Disposal} << " key " << F.TransparentIndex;
  return Out.str();
}

// A frame's facts and extensions; the raster is compared apart.
inline std::string DescribeFrame(const TGIFFrameData& F) {
  std::ostringstream Out;
  Out << F.Left << ',' << F.Top << ' ' << F.Width << 'x' << F.Height << " flags "
      << int{F.DescriptorFlags} << " interlaced " << F.Interlaced << " local " << F.HasLocalTable
      << " depth " << int{F.ColorDepth} << " table " << F.Table().TripleCount << ' '
      << std::string(reinterpret_cast<const char*>(F.Table().Triples),
                     static_cast<std::size_t>(F.Table().TripleCount) * 3)
      << " delay " << F.DelayMs << " disposal " << int{F.Disposal} << " key " << F.TransparentIndex
      << " damaged " << F.Damaged << " raster " << F.Raster.size() << " extensions ";
  DescribeExtensions(Out, F.Extensions.get());
  return Out.str();
}

inline Reading ReadWhole(const std::vector<std::uint8_t>& Data, const TGIFOptions& Options) {
  Reading R;
  TGIFFile File(Options);
  try {
    File.LoadFromMemory(Data.data(), Data.size());
  } catch (const std::exception& Error) {
    R.Failed = true;
    R.Code = GIFErrorCode(Error);
    R.Text = Error.what();
  }
  R.Frames = std::move(File.Frames);
  R.Facts = DescribeFacts(File);
  return R;
}

// Piece gives the size of the next piece (at least 1).
inline Reading ReadInPieces(const std::vector<std::uint8_t>& Data, const TGIFOptions& Options,
                            const std::function<std::size_t()>& Piece) {
  Reading R;
  TGIFStreamEvents Events;
  Events.OnFrame = [&](int, TGIFFrameData&& Frame) { R.Frames.push_back(std::move(Frame)); };
  Events.OnRow = [&](int Index, const TGIFFrameData& Frame, int Row, const std::uint8_t* Indices) {
    if (R.Rows.size() <= static_cast<std::size_t>(Index))
      R.Rows.resize(static_cast<std::size_t>(Index) + 1);
    R.Rows[static_cast<std::size_t>(Index)].push_back(
        {Row, std::string(Indices, Indices + Frame.Width), DescribeRowFacts(Frame)});
  };
  TGIFStreamDecoder Decoder(Events, Options);
  for (std::size_t At = 0; At < Data.size();) {
    const std::size_t N = std::min(Piece(), Data.size() - At);
    Decoder.Feed(Data.data() + At, N);
    At += N;
  }
  Decoder.Finish();
  R.Failed = Decoder.State() == TGIFStreamDecoder::dsFailed;
  R.Code = Decoder.ErrorCode();
  R.Text = Decoder.ErrorText();
  R.Facts = DescribeFacts(Decoder.Facts());
  return R;
}

// Frames of more pixels than this have their rasters compared but are not
// decoded, so that a declared giant does not slow every run.
inline constexpr std::int64_t MaxComparedPixels = std::int64_t{1} << 20;

// The indices of Frame, or the error decoding raised, as text.
inline std::string DecodedIndices(const TGIFFrameData& Frame, const TGIFOptions& Options) {
  const std::int64_t Pixels = std::int64_t{Frame.Width} * Frame.Height;
  if (Pixels > MaxComparedPixels) return "not decoded";
  std::string Out(static_cast<std::size_t>(Pixels), '\0');
  try {
    TGIFFrameDecoder Decoder(Options);
    const TGIFDecodeResult Result =
        Decoder.DecodeIndices(Frame, reinterpret_cast<std::uint8_t*>(Out.data()), Frame.Width);
    Out +=
        " damaged " + std::to_string(Result.Damaged) + " placed " + std::to_string(Result.Placed);
  } catch (const std::exception& Error) {
    return std::string("error ") + Error.what();
  }
  return Out;
}

// The first difference between the rows reported early for frame I and the
// frame as decoded whole (Decoded: DecodedIndices of it); empty when they agree.
inline std::string RowDifference(const Reading& Pieces, std::size_t I, const TGIFFrameData& Frame,
                                 const std::string& Decoded) {
  if (I >= Pieces.Rows.size() || Pieces.Rows[I].empty()) return {};
  const std::vector<EarlyRow>& Rows = Pieces.Rows[I];
  const std::string Which = "frame " + std::to_string(I) + ": ";
  if (Rows.front().Facts != DescribeRowFacts(Frame))
    return Which + "row facts " + Rows.front().Facts + ", frame " + DescribeRowFacts(Frame);
  const auto Pixels =
      static_cast<std::size_t>(Frame.Width) * static_cast<std::size_t>(Frame.Height);
  if (Decoded.size() < Pixels || Decoded.compare(Pixels, 9, " damaged ") != 0)
    return {}; // the whole decoding failed or was skipped: nothing to hold the rows to
  // The rows in decoding order: top down, or pass by pass.
  std::vector<int> Order;
  for (const int Start : Frame.Interlaced ? std::vector<int>{0, 4, 2, 1} : std::vector<int>{0})
    for (int Y = Start; Y < Frame.Height; Y += Frame.Interlaced ? (Start == 0 ? 8 : 2 * Start) : 1)
      Order.push_back(Y);
  if (Rows.size() > Order.size()) return Which + "more rows than the frame has";
  const auto Width = static_cast<std::size_t>(Frame.Width);
  for (std::size_t K = 0; K < Rows.size(); ++K) {
    if (Rows[K].Row != Order[K])
      return Which + "row " + std::to_string(K) + " is " + std::to_string(Rows[K].Row) + ", not " +
             std::to_string(Order[K]);
    if (Rows[K].Indices != Decoded.substr(static_cast<std::size_t>(Order[K]) * Width, Width))
      return Which + "row " + std::to_string(Order[K]) + " differs from the whole decoding";
  }
  return {};
}

// The first difference between two readings; empty when they agree.
inline std::string FirstDifference(const Reading& Whole, const Reading& Pieces,
                                   const TGIFOptions& Options, bool Decode) {
  if (Whole.Failed != Pieces.Failed || Whole.Code != Pieces.Code || Whole.Text != Pieces.Text)
    return "error: whole " + (Whole.Failed ? Whole.Text : "none") + ", in pieces " +
           (Pieces.Failed ? Pieces.Text : "none");
  if (Whole.Facts != Pieces.Facts)
    return "facts: whole " + Whole.Facts + ", in pieces " + Pieces.Facts;
  if (Whole.Frames.size() != Pieces.Frames.size())
    return "frames: whole " + std::to_string(Whole.Frames.size()) + ", in pieces " +
           std::to_string(Pieces.Frames.size());
  for (std::size_t I = 0; I < Whole.Frames.size(); ++I) {
    const TGIFFrameData& A = Whole.Frames[I];
    const TGIFFrameData& B = Pieces.Frames[I];
    const std::string Frame = "frame " + std::to_string(I) + ": ";
    if (DescribeFrame(A) != DescribeFrame(B))
      return Frame + "whole " + DescribeFrame(A) + ", in pieces " + DescribeFrame(B);
    if (!A.Raster.empty() && std::memcmp(A.Raster.data(), B.Raster.data(), A.Raster.size()) != 0)
      return Frame + "rasters differ";
    if (Decode) {
      const std::string Decoded = DecodedIndices(A, Options);
      if (Decoded != DecodedIndices(B, Options)) return Frame + "decoded indices differ";
      if (std::string Rows = RowDifference(Pieces, I, A, Decoded); !Rows.empty()) return Rows;
    }
  }
  return {};
}

} // namespace rx::test
