// Composing frames while they arrive: each frame steps from the one before, as
// an animation plays them, so nothing but the canvas needs keeping.
#include "app/LiveCanvas.h"

#include <algorithm>
#include <cstring>

namespace rx {

namespace {

// The row of the frame that the K-th decoded row lands in.
int DecodedRow(const TGIFFrameData& Frame, int K) {
  // Interlaced rows arrive in four passes: rows 0, 8, 16 and on, then 4, 12 and on, then 2, 6 and
  // on, then the odd ones. For a height of 10 the passes hold 2, 1, 2 and 5 rows, so K = 4 passes
  // over three rows, becomes 1 in the third pass and gives row 2 + 1 * 4 = 6.
  if (!Frame.Interlaced) return K;
  constexpr int Start[4] = {0, 4, 2, 1}, Step[4] = {8, 8, 4, 2};
  for (int Pass = 0; Pass < 4; ++Pass) {
    const int Rows =
        Frame.Height > Start[Pass] ? (Frame.Height - Start[Pass] + Step[Pass] - 1) / Step[Pass] : 0;
    if (K < Rows) return Start[Pass] + K * Step[Pass];
    K -= Rows;
  }
  // Reached only when K is not below the height; DrawRow draws nothing for this row.
  return Frame.Height;
}

} // namespace

void TLiveCanvas::Start(const TGIFScreen& Screen, const TGIFOptions& Options) {
  // Checked before any member changes, so a refused screen leaves the canvas as it was.
  if (!Options.FrameFits(Screen.Width, Screen.Height))
    throw TGIFError<EOutOfResources>(TGIFErrorCode::ecTooLarge, msg::OutOfResources);
  FOptions = Options;
  FDecoder = TGIFFrameDecoder(Options);
  FWidth = Screen.Width;
  FHeight = Screen.Height;
  FCanvas.assign(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight) * 4, 0);
  // With -1 the next Begin disposes of nothing, whatever an earlier animation left.
  FIndex = -1;
  FDisposal = dmNone;
  FArea = {};
  FUnder.clear();
}

TRect TLiveCanvas::OnScreen(const TGIFFrameData& Frame) const {
  TRect Area;
  // Disposal works on this clipped area, so a frame reaching past the screen cannot lead outside
  // FCanvas: on a screen 100 wide, a frame at 90 with width 20 covers 90 to 100.
  IntersectRect(Area, Bounds(Frame.Left, Frame.Top, Frame.Width, Frame.Height),
                Rect(0, 0, FWidth, FHeight));
  return Area;
}

// The frame before is disposed of, and what lies under this one is kept when
// it is to be restored afterwards.
TRect TLiveCanvas::Begin(int Index, const TGIFFrameData& Frame) {
  TRect Changed{};
  // Row and Frame both call this for the same frame; only the first call may act, or the frame
  // would dispose of its own pixels.
  if (Index == FIndex) return Changed;
  // Reads FArea when called: the old frame's area during disposal, the new frame's once FArea is
  // set below.
  const auto Line = [&](int Y) {
    return FCanvas.data() + (static_cast<std::size_t>(Y) * static_cast<std::size_t>(FWidth) +
                             static_cast<std::size_t>(FArea.Left)) *
                                4;
  };
  const std::size_t Bytes = 4 * static_cast<std::size_t>(std::max(FArea.Right - FArea.Left, 0));
  if (FIndex >= 0 && !IsRectEmpty(FArea)) {
    // Background here means see-through, all four bytes 0, not a colour of the screen's palette.
    if (FDisposal == dmBackground) {
      for (int Y = FArea.Top; Y < FArea.Bottom; ++Y)
        std::memset(Line(Y), 0, Bytes);
      Changed = FArea;
    } else if (FDisposal == dmPrevious) {
      // FUnder holds the rows of FArea packed without gaps, so its stride is the area's width and
      // not the canvas's.
      for (int Y = FArea.Top; Y < FArea.Bottom; ++Y)
        std::memcpy(Line(Y), FUnder.data() + static_cast<std::size_t>(Y - FArea.Top) * Bytes,
                    Bytes);
      Changed = FArea;
    }
  }
  // From here on the members describe the new frame; the disposal above needed the old values.
  FIndex = Index;
  FramePalette(Frame, FPalette);
  FDisposal = Frame.Disposal;
  FArea = OnScreen(Frame);
  FUnder.clear();
  // Saved after the old frame's disposal and before the first row is drawn, so that it holds
  // exactly what must come back.
  if (FDisposal == dmPrevious && !IsRectEmpty(FArea)) {
    const std::size_t Kept = 4 * static_cast<std::size_t>(FArea.Right - FArea.Left);
    FUnder.resize(Kept * static_cast<std::size_t>(FArea.Bottom - FArea.Top));
    for (int Y = FArea.Top; Y < FArea.Bottom; ++Y)
      std::memcpy(FUnder.data() + static_cast<std::size_t>(Y - FArea.Top) * Kept, Line(Y), Kept);
  }
  return Changed;
}

// The first Count pixels of a row of the frame; see-through ones leave the
// canvas as it is.
TRect TLiveCanvas::DrawRow(const TGIFFrameData& Frame, int Row, const std::uint8_t* Indices,
                           int Count) {
  const int Y = Frame.Top + Row;
  const int Left = std::max(Frame.Left, 0);
  // Count is below the frame's width for the last row of a damaged frame.
  const int Right = std::min({Frame.Left + Count, Frame.Left + Frame.Width, FWidth});
  if (Row < 0 || Row >= Frame.Height || Y < 0 || Y >= FHeight || Left >= Right) return {};
  std::uint8_t* Out =
      FCanvas.data() + (static_cast<std::size_t>(Y) * static_cast<std::size_t>(FWidth) +
                        static_cast<std::size_t>(Left)) *
                           4;
  for (int X = Left; X < Right; ++X, Out += 4) {
    // Counted from the frame's own edge, so hidden pixels are passed over: with Frame.Left = -3,
    // canvas column 0 takes Indices[3].
    const std::uint8_t Index = Indices[X - Frame.Left];
    if (Index == Frame.TransparentIndex) continue;
    std::memcpy(Out, &FPalette[Index], 4);
  }
  // Covers the whole visible span, see-through pixels included, so it may be larger than what
  // really changed.
  return TRect{Left, Y, Right, Y + 1};
}

TRect TLiveCanvas::Row(int Index, const TGIFFrameData& Frame, int Row,
                       const std::uint8_t* Indices) {
  TRect Changed = Begin(Index, Frame);
  const TRect Drawn = DrawRow(Frame, Row, Indices, Frame.Width);
  return IsRectEmpty(Changed) ? Drawn : IsRectEmpty(Drawn) ? Changed : UnionRect(Changed, Drawn);
}

TRect TLiveCanvas::Frame(int Index, const TGIFFrameData& Frame) {
  // Does nothing when rows of this frame came through Row before; those rows are then drawn again
  // below with the same colours.
  TRect Changed = Begin(Index, Frame);
  if (Frame.Width <= 0 || Frame.Height <= 0) return Changed;
  TGIFDecodeResult Result;
  const std::uint8_t* Indices = FDecoder.DecodeInPlace(Frame, Result);
  // Pixels count in decoding order, interlaced rows pass by pass.
  const auto Placed = Frame.Damaged || Result.Damaged
                          ? Result.Placed
                          : std::int64_t{Frame.Width} * std::int64_t{Frame.Height};
  for (int K = 0; K < Frame.Height && std::int64_t{K} * Frame.Width < Placed; ++K) {
    const int Row = DecodedRow(Frame, K);
    const auto Count = static_cast<int>(
        std::min<std::int64_t>(Frame.Width, Placed - std::int64_t{K} * Frame.Width));
    // The decoded indices lie at their final rows, so the offset uses Row and not K.
    const TRect Drawn =
        DrawRow(Frame, Row, Indices + static_cast<std::ptrdiff_t>(Row) * Frame.Width, Count);
    if (!IsRectEmpty(Drawn)) Changed = IsRectEmpty(Changed) ? Drawn : UnionRect(Changed, Drawn);
  }
  return Changed;
}

} // namespace rx
