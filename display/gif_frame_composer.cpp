// TFrameComposer: frames composed by their disposal methods in the device
// pixels of one bitmap, from the indices the picture keeps decoded.
#include "display/gif_frame_composer.h"

#include "drawing/VCLUtils.h"

#include <algorithm>
#include <cstring>

namespace rx::gifctrl {

namespace {

constexpr int DisposeNone = 0, DisposeLeave = 1, DisposeBackground = 2, DisposePrevious = 3;

// A colour as a word of a 32-bit device row: blue, green, red, 0 in memory.
std::uint32_t DeviceWord(COLORREF C) {
  return (std::uint32_t{GetRValue(C)} << 16) | (std::uint32_t{GetGValue(C)} << 8) | GetBValue(C);
}
std::uint32_t DeviceWord(const RGBQUAD& Q) {
  return (std::uint32_t{Q.rgbRed} << 16) | (std::uint32_t{Q.rgbGreen} << 8) | Q.rgbBlue;
}

bool OwnPicture(TGIFFrame& Frame) {
  TBitmap* Own = Frame.CachedBitmap();
  return Own && !Frame.BitmapFromRaster() && !Own->Empty();
}

} // namespace

TFrameComposer::TFrameComposer(TGIFImage& Picture) : FPicture(Picture) {}

TFrameComposer::~TFrameComposer() = default;

void TFrameComposer::Reset() {
  FTaken.clear();
  FStarts.clear();
  FBitmap.reset();
  FRows = nullptr;
  FIndex = -1;
  FUnder.clear();
  FUnderArea = {};
  FUnderIndex = -1;
  FTransparentColor = clNone;
}

// Looked at on every tick: a few fields of each frame, nothing decoded.
bool TFrameComposer::Current() {
  TGIFImage& Picture = FPicture;
  if (FTaken.empty() || FTaken.size() != static_cast<std::size_t>(Picture.FrameCount()) ||
      FWidth != Picture.LogicalWidth() || FHeight != Picture.LogicalHeight())
    return false;
  for (std::size_t I = 0; I < FTaken.size(); ++I) {
    TGIFFrame& F = *Picture.FrameAt(static_cast<int>(I));
    const TTaken& T = FTaken[I];
    if (F.SharedItem() != T.Item || !T.Item->CodeStream || F.Origin() != T.Origin ||
        F.Disposal() != T.Disposal || F.TransparentKey() != T.Key || OwnPicture(F))
      return false;
  }
  return true;
}

bool TFrameComposer::Applies() {
  if (Current()) return true;
  Reset();
  TGIFImage& Picture = FPicture;
  const int Count = Picture.FrameCount();
  FWidth = Picture.LogicalWidth();
  FHeight = Picture.LogicalHeight();
  if (Count == 0 || FWidth <= 0 || FHeight <= 0) return false;
  std::vector<TFrameCover> Covers;
  for (int I = 0; I < Count; ++I) {
    TGIFFrame& F = *Picture.FrameAt(I);
    const TGIFItem* Item = F.SharedItem();
    if (!Item || !Item->CodeStream || OwnPicture(F)) {
      FTaken.clear();
      return false;
    }
    FTaken.push_back({Item, F.Origin(), F.Disposal(), F.TransparentKey()});
    Covers.push_back({F.BitmapWidth() == FWidth && F.BitmapHeight() == FHeight &&
                          F.Origin().X == 0 && F.Origin().Y == 0,
                      F.TransparentKey() == clNone, F.Disposal()});
  }
  FStarts = RebuildStarts(Covers);
  return true;
}

void TFrameComposer::ChooseColours(bool PictureTransparent) {
  TGIFImage& Picture = FPicture;
  // The picture's current frame decides, whichever frame is composed.
  const int Current = Picture.CurrentIndex();
  TGIFFrame& Standing =
      *Picture.FrameAt(Current < 0 || Current >= Picture.FrameCount() ? 0 : Current);
  const TColor Key = Standing.TransparentKey();
  COLORREF Background = ColorToRGB(clWindow);
  FTransparentColor = clNone;
  if (Key != clNone) {
    // The screen is true colour: the nearest colour to the key is the key.
    FTransparentColor =
        TGIFComposer::SeeThroughColor(Picture, static_cast<TColor>(ColorToRGB(Key)));
    Background = ColorToRGB(FTransparentColor);
  } else if (Picture.BackdropColor() != clNone && PictureTransparent) {
    Background = ColorToRGB(Picture.BackdropColor());
  }
  FBackground = DeviceWord(Background);
}

bool TFrameComposer::OwnRows() {
  if (FBitmap && FRows) {
    // A copy of the bitmap taken meanwhile keeps its pixels: ours become our own.
    FBitmap->FreeImage();
    DIBSECTION Section;
    if (GetObject(FBitmap->Handle(), Section) && Section.dsBm.bmBits &&
        Section.dsBm.bmBitsPixel == 32 && Section.dsBm.bmWidth == FWidth &&
        Section.dsBm.bmHeight == FHeight && Section.dsBmih.biHeight < 0) {
      FRows = static_cast<std::uint8_t*>(Section.dsBm.bmBits);
      FStride = Section.dsBm.bmWidthBytes;
      return true;
    }
  }
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = FWidth;
  Info.bmiHeader.biHeight = -FHeight; // top-down
  Info.bmiHeader.biPlanes = 1;
  Info.bmiHeader.biBitCount = 32;
  void* Rows = nullptr;
  TBitmapHandle Handle(CreateDIBSection(0, Info, DIB_RGB_COLORS, &Rows));
  if (!Handle.get() || !Rows) throw EOutOfResources(msg::OutOfResources);
  auto Made = std::make_unique<TBitmap>();
  Made->SetHandle(Handle.release());
  FBitmap = std::move(Made);
  FRows = static_cast<std::uint8_t*>(Rows);
  FStride = static_cast<std::ptrdiff_t>(BytesPerScanline(FWidth, 32));
  return false;
}

TRect TFrameComposer::OnScreen(int I) {
  TGIFFrame& F = *FPicture.FrameAt(I);
  TRect Area;
  IntersectRect(Area, Bounds(F.Origin().X, F.Origin().Y, F.BitmapWidth(), F.BitmapHeight()),
                Rect(0, 0, FWidth, FHeight));
  return Area;
}

void TFrameComposer::Fill(const TRect& Area, std::uint32_t Word) {
  for (int Y = Area.Top; Y < Area.Bottom; ++Y) {
    auto* Row = reinterpret_cast<std::uint32_t*>(FRows + Y * FStride);
    std::fill(Row + Area.Left, Row + Area.Right, Word);
  }
}

void TFrameComposer::Draw(int I) {
  TGIFFrame& Frame = *FPicture.FrameAt(I);
  TBitmap& Decoded = *Frame.FrameBitmap();
  const HBITMAP Handle = Decoded.Handle();
  DIBSECTION Section;
  if (!GetObject(Handle, Section) || !Section.dsBm.bmBits)
    throw EInvalidGraphicOperation("The frame is not decoded as indices");
  const int Bits = Section.dsBm.bmBitsPixel;
  if (Bits != 1 && Bits != 4 && Bits != 8)
    throw EInvalidGraphicOperation("The frame is not decoded as indices");
  // Each entry's word, and whether it is see-through: drawn with its key,
  // every entry of the key's colour is left out, as a keyed copy leaves it.
  // A see-through entry's word is 0 and its mask keeps the pixel under it, so
  // a pixel is drawn as (under & mask) | word without a branch: see-through
  // pixels scattered through a frame would otherwise cost a mispredicted jump
  // each.
  std::uint32_t Table[256] = {}; // indices beyond the table read black
  std::uint32_t Keep[256] = {};
  const std::vector<RGBQUAD> Colors = GetDIBColorTable(Handle);
  for (std::size_t E = 0; E < Colors.size() && E < 256; ++E)
    Table[E] = DeviceWord(Colors[E]);
  int SeeThrough = 0, SeeThroughIndex = 0;
  if (Frame.TransparentKey() != clNone) {
    const std::uint32_t Key = DeviceWord(ColorToRGB(Frame.BitmapKey()));
    for (int E = 0; E < 256; ++E)
      if (Table[E] == Key) {
        Keep[E] = 0xFFFFFFFFu;
        Table[E] = 0;
        ++SeeThrough;
        SeeThroughIndex = E;
      }
  }
  // Eight pixels of the see-through index, when exactly one entry is see-through.
  const bool Runs = SeeThrough == 1;
  const std::uint64_t Run = 0x0101010101010101ull * static_cast<std::uint64_t>(SeeThroughIndex);
  const int W = Section.dsBm.bmWidth, H = Section.dsBm.bmHeight;
  const bool BottomUp = Section.dsBmih.biHeight > 0;
  const auto* Pixels = static_cast<const std::uint8_t*>(Section.dsBm.bmBits);
  const std::ptrdiff_t Stride = Section.dsBm.bmWidthBytes;
  const int X0 = Frame.Origin().X, Y0 = Frame.Origin().Y;
  const int Left = std::max(X0, 0), Right = std::min(X0 + W, FWidth);
  const int Top = std::max(Y0, 0), Bottom = std::min(Y0 + H, FHeight);
  for (int Y = Top; Y < Bottom; ++Y) {
    const int SourceY = Y - Y0;
    const std::uint8_t* In = Pixels + (BottomUp ? H - 1 - SourceY : SourceY) * Stride;
    std::uint32_t* Out = reinterpret_cast<std::uint32_t*>(FRows + Y * FStride) + Left;
    const int From = Left - X0, Count = Right - Left;
    // The rows two below are asked for now: a played frame's rows have left
    // the caches since the loop last came by, and each row is too short for
    // the processor to see the stream in time.
    if (Y + 2 < Bottom) {
      const int AheadY = SourceY + 2;
      // The source bytes the row's pixels lie in, at 1, 4 or 8 bits each.
      const int FirstByte = From * Bits / 8, LastByte = ((From + Count) * Bits - 1) / 8;
      const std::uint8_t* InAhead = Pixels + (BottomUp ? H - 1 - AheadY : AheadY) * Stride;
      const auto* OutAhead = reinterpret_cast<const std::uint8_t*>(Out) + 2 * FStride;
      for (int B = FirstByte; B <= LastByte; B += 64)
        __builtin_prefetch(InAhead + B);
      for (int B = 0; B < 4 * Count; B += 64)
        __builtin_prefetch(OutAhead + B, 1);
    }
    if (Bits == 8) {
      // The common depth, in a loop of its own. See-through pixels come in
      // runs: eight of the one see-through index are passed over at once.
      In += From;
      int X = 0;
      if (Runs) {
        for (; X + 8 <= Count; X += 8) {
          std::uint64_t Eight;
          std::memcpy(&Eight, In + X, 8);
          if (Eight == Run) continue;
          for (int I = X; I < X + 8; ++I)
            Out[I] = (Out[I] & Keep[In[I]]) | Table[In[I]];
        }
      }
      for (; X < Count; ++X)
        Out[X] = (Out[X] & Keep[In[X]]) | Table[In[X]];
      continue;
    }
    for (int X = 0; X < Count; ++X) {
      const int SX = From + X;
      const unsigned Index = Bits == 4 ? (In[SX >> 1] >> ((SX & 1) ? 0 : 4)) & 0x0F
                                       : (In[SX >> 3] >> (7 - (SX & 7))) & 1;
      Out[X] = (Out[X] & Keep[Index]) | Table[Index];
    }
  }
}

TBitmap* TFrameComposer::Compose(int N, TColor& TC, bool PictureTransparent, TRect& Changed) {
  TGIFImage& Picture = FPicture;
  const int Count = Picture.FrameCount();
  N = std::min(N, Count - 1);
  Changed = {};
  if (N == FIndex && FBitmap) {
    // The pixels are the image's; the mark is what a rebuild would give it now.
    TC = FTransparentColor;
    TGIFComposer::MarkSeeThrough(*FBitmap, TC, FMarkTransparent);
    return FBitmap.get();
  }
  const int Previous = FIndex;
  // A frame restored to previous is stepped past only while what lay under it is kept.
  bool Stepping =
      Previous >= 0 && Previous == N - 1 &&
      !(Picture.FrameAt(Previous)->Disposal() == DisposePrevious && FUnderIndex != Previous);
  FIndex = -1;
  try {
    // Decoded before the image is touched: a frame that cannot be decoded
    // leaves it alone.
    Picture.FrameAt(N)->FrameBitmap();
    // A rebuild makes its image in a bitmap of its own, as the picture's
    // composer does.
    if (!Stepping) FBitmap.reset();
    if (!OwnRows()) Stepping = false;
    if (Stepping) {
      Changed = OnScreen(N);
      const int Disposal = Picture.FrameAt(Previous)->Disposal();
      if (Disposal == DisposeBackground) {
        Fill(OnScreen(Previous), FBackground);
        Changed = UnionRect(Changed, OnScreen(Previous));
      }
      if (Disposal == DisposePrevious && !IsRectEmpty(FUnderArea)) {
        const auto Width = static_cast<std::size_t>(FUnderArea.Right - FUnderArea.Left);
        for (int Y = FUnderArea.Top; Y < FUnderArea.Bottom; ++Y)
          std::memcpy(FRows + Y * FStride + 4 * FUnderArea.Left,
                      FUnder.data() + static_cast<std::size_t>(Y - FUnderArea.Top) * Width,
                      4 * Width);
        Changed = UnionRect(Changed, FUnderArea);
      }
    } else {
      FUnderIndex = -1;
      ChooseColours(PictureTransparent);
      Fill(Rect(0, 0, FWidth, FHeight), FBackground);
      const int S = FStarts[static_cast<std::size_t>(N)];
      for (int I = S; I < N; ++I) {
        switch (Picture.FrameAt(I)->Disposal()) {
        case DisposeNone:
        case DisposeLeave:
          Draw(I);
          break;
        case DisposeBackground:
          // The starting frame's area is background already.
          if (I > S) Fill(OnScreen(I), FBackground);
          break;
        default:
          break; // restored to what was before: neither drawn nor filled
        }
      }
      Changed = Rect(0, 0, FWidth, FHeight);
    }
    // What the frame covers comes back when the next frame is stepped to.
    FUnderIndex = -1;
    if (Picture.FrameAt(N)->Disposal() == DisposePrevious) {
      FUnderArea = OnScreen(N);
      if (IsRectEmpty(FUnderArea)) FUnderArea = {};
      const auto Width = static_cast<std::size_t>(FUnderArea.Right - FUnderArea.Left);
      FUnder.resize(Width * static_cast<std::size_t>(FUnderArea.Bottom - FUnderArea.Top));
      for (int Y = FUnderArea.Top; Y < FUnderArea.Bottom; ++Y)
        std::memcpy(FUnder.data() + static_cast<std::size_t>(Y - FUnderArea.Top) * Width,
                    FRows + Y * FStride + 4 * FUnderArea.Left, 4 * Width);
      FUnderIndex = N;
    }
    Draw(N);
  } catch (...) {
    FUnderIndex = -1;
    throw;
  }
  TC = FTransparentColor;
  if (!Stepping) TGIFComposer::MarkSeeThrough(*FBitmap, TC, FMarkTransparent);
  FIndex = N;
  return FBitmap.get();
}

} // namespace rx::gifctrl
