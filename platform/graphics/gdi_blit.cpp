// Blits with raster operations, stretching, single pixels and rectangles.
//
// Every operation works row by row on pixel words in the destination's domain:
// RGB for a colour destination, 0 / 0xFFFFFF for a monochrome one. The raster
// operation then runs bitwise over whole words, so one code path serves both.
#include "platform/graphics/gdi_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace rx {

namespace gdi {

void ReadRow(const Bitmap& B, int Y, int X0, int N, std::uint32_t* Out) {
  const std::uint8_t* Row = B.Row(Y);
  if (B.Mono()) {
    for (int I = 0; I < N; ++I)
      Out[I] = IndexAt(B, Row, X0 + I) ? MonoWhite : 0;
    return;
  }
  switch (B.Bits) {
  case 1:
  case 4:
  case 8: {
    std::uint32_t Table[256] = {};
    for (std::size_t I = 0; I < B.Colors.size(); ++I)
      Table[I] = WordOf(B.Colors[I]);
    for (int I = 0; I < N; ++I)
      Out[I] = Table[IndexAt(B, Row, X0 + I)];
    break;
  }
  case 16:
    for (int I = 0; I < N; ++I) {
      const std::uint8_t* P = Row + 2 * static_cast<std::int64_t>(X0 + I);
      const unsigned V = P[0] | (P[1] << 8);
      const auto Expand = [](unsigned C) { return (C << 3) | (C >> 2); };
      Out[I] = Expand(V & 31) | (Expand((V >> 5) & 31) << 8) | (Expand((V >> 10) & 31) << 16);
    }
    break;
  case 24:
    for (int I = 0; I < N; ++I) {
      const std::uint8_t* P = Row + 3 * static_cast<std::int64_t>(X0 + I);
      Out[I] = P[0] | (P[1] << 8) | (static_cast<std::uint32_t>(P[2]) << 16);
    }
    break;
  default:
    std::memcpy(Out, Row + 4 * static_cast<std::int64_t>(X0), 4 * static_cast<std::size_t>(N));
    for (int I = 0; I < N; ++I)
      Out[I] &= 0xFFFFFF;
    break;
  }
}

} // namespace gdi

namespace {

using gdi::MonoWhite;
using gdi::WordOf;

// Writes N pixel words to row Y from column X0, skipping those whose Valid
// flag is 0 (all are written when Valid is null).
void WriteRow(gdi::Bitmap& B, int Y, int X0, int N, const std::uint32_t* In,
              const std::uint8_t* Valid) {
  std::uint8_t* Row = B.Row(Y);
  const auto Keep = [Valid](int I) { return !Valid || Valid[I]; };
  if (B.Bits <= 8) {
    std::uint32_t LastWord = 0;
    unsigned LastIndex = B.Mono() ? 0 : gdi::NearestIndex(B.Colors, 0);
    for (int I = 0; I < N; ++I) {
      if (!Keep(I)) continue;
      const int X = X0 + I;
      unsigned Index;
      if (B.Mono()) {
        Index = In[I] & 1;
      } else {
        // Runs of one colour are common; the nearest entry is looked up once per run.
        const std::uint32_t Word = In[I] & 0xFFFFFF;
        if (Word != LastWord) {
          LastWord = Word;
          LastIndex = gdi::NearestIndex(B.Colors, Word);
        }
        Index = LastIndex;
      }
      if (B.Bits == 8) {
        Row[X] = static_cast<std::uint8_t>(Index);
      } else if (B.Bits == 4) {
        const int Shift = (X & 1) ? 0 : 4;
        Row[X >> 1] = static_cast<std::uint8_t>((Row[X >> 1] & ~(0xF << Shift)) | (Index << Shift));
      } else {
        const int Mask = 0x80 >> (X & 7);
        Row[X >> 3] =
            static_cast<std::uint8_t>(Index ? (Row[X >> 3] | Mask) : (Row[X >> 3] & ~Mask));
      }
    }
    return;
  }
  if (B.Bits == 32) {
    // Whole words, the X byte cleared.
    std::uint8_t* At = Row + 4 * static_cast<std::int64_t>(X0);
    for (int I = 0; I < N; ++I) {
      if (!Keep(I)) continue;
      const std::uint32_t W = In[I] & 0xFFFFFF;
      std::memcpy(At + 4 * static_cast<std::int64_t>(I), &W, 4);
    }
    return;
  }
  const int Step = B.Bits / 8;
  for (int I = 0; I < N; ++I) {
    if (!Keep(I)) continue;
    std::uint8_t* P = Row + Step * static_cast<std::int64_t>(X0 + I);
    const std::uint32_t W = In[I];
    if (Step == 2) {
      const unsigned V = ((W >> 3) & 31) | (((W >> 11) & 31) << 5) | (((W >> 19) & 31) << 10);
      P[0] = V & 0xFF;
      P[1] = static_cast<std::uint8_t>(V >> 8);
      continue;
    }
    P[0] = W & 0xFF;
    P[1] = (W >> 8) & 0xFF;
    P[2] = (W >> 16) & 0xFF;
    if (Step == 4) P[3] = 0;
  }
}

// Whether the ternary operation Code reads the operand at Bit (4 = pattern,
// 2 = source, 1 = destination).
constexpr bool Reads(unsigned Code, unsigned Bit) {
  for (unsigned M = 0; M < 8; ++M)
    if (((Code >> M) ^ (Code >> (M ^ Bit))) & 1) return true;
  return false;
}

// D[i] = Code(P, S[i], D[i]); a null S reads as 0 (for operations without source).
void ApplyRop(unsigned Code, std::uint32_t P, const std::uint32_t* S, std::uint32_t* D, int N) {
  const auto Each = [&](auto F) {
    for (int I = 0; I < N; ++I)
      D[I] = F(S ? S[I] : 0u, D[I]);
  };
  switch (Code) {
  case 0xCC:
    std::copy_n(S, N, D);
    break;
  case 0x88:
    Each([](std::uint32_t s, std::uint32_t d) { return s & d; });
    break;
  case 0xEE:
    Each([](std::uint32_t s, std::uint32_t d) { return s | d; });
    break;
  case 0x33:
    Each([](std::uint32_t s, std::uint32_t) { return ~s; });
    break;
  case 0x66:
    Each([](std::uint32_t s, std::uint32_t d) { return s ^ d; });
    break;
  case 0xF0:
    std::fill_n(D, N, P);
    break;
  case 0x00:
    std::fill_n(D, N, 0u);
    break;
  case 0xFF:
    std::fill_n(D, N, ~0u);
    break;
  case 0x55:
    Each([](std::uint32_t, std::uint32_t d) { return ~d; });
    break;
  case 0x5A:
    Each([P](std::uint32_t, std::uint32_t d) { return P ^ d; });
    break;
  default:
    Each([Code, P](std::uint32_t s, std::uint32_t d) {
      std::uint32_t R = 0;
      for (unsigned M = 0; M < 8; ++M)
        if ((Code >> M) & 1) R |= ((M & 4) ? P : ~P) & ((M & 2) ? s : ~s) & ((M & 1) ? d : ~d);
      return R;
    });
    break;
  }
}

struct Box {
  std::int64_t L = 0, T = 0, R = 0, B = 0;
  bool Empty() const { return L >= R || T >= B; }
};
Box Intersect(const Box& A, const Box& B) {
  return {std::max(A.L, B.L), std::max(A.T, B.T), std::min(A.R, B.R), std::min(A.B, B.B)};
}

// A context opened for drawing: its surface, logical-to-device offset and the
// device box that may be touched (surface and clip rectangle).
struct Target {
  std::shared_ptr<gdi::DC> Context;
  std::shared_ptr<gdi::Bitmap> Surface;
  std::int64_t OX = 0, OY = 0;
  Box Bounds;
  Box Visible;

  bool Open(HDC DC) {
    Context = gdi::Find<gdi::DC>(DC);
    if (!Context) return false;
    Surface = gdi::SurfaceOf(*Context);
    const gdi::DCState& S = Context->State;
    OX = std::int64_t{S.ViewportOrg.X} - S.WindowOrg.X;
    OY = std::int64_t{S.ViewportOrg.Y} - S.WindowOrg.Y;
    if (Surface) Bounds = {0, 0, Surface->Width, Surface->Height};
    Visible = Bounds;
    if (S.Clipped)
      Visible = Intersect(Visible, {S.Clip.Left, S.Clip.Top, S.Clip.Right, S.Clip.Bottom});
    return true;
  }
  Box Device(std::int64_t X, std::int64_t Y, std::int64_t W, std::int64_t H) const {
    return {X + OX, Y + OY, X + OX + W, Y + OY + H};
  }
  // A colour as this surface stores it.
  std::uint32_t Word(COLORREF Color) const {
    const std::uint32_t W = WordOf(gdi::ResolveColor(*Context, Color));
    return Surface && Surface->Mono() ? gdi::NearestMono(W) : W;
  }
};

// Turns source pixel words into destination ones: colour to monochrome by the
// source context's background colour, monochrome to colour by the destination
// context's text (0) and background (1) colours.
struct Conversion {
  enum { None, ToMono, ToColor } Kind = None;
  std::uint32_t Key = 0, Zero = 0, One = 0;

  Conversion(const Target& Source, const Target& Dest) {
    const bool From = Source.Surface->Mono(), To = Dest.Surface->Mono();
    if (!From && To) {
      Kind = ToMono;
      Key = WordOf(gdi::ResolveColor(*Source.Context, Source.Context->State.BkColor));
    } else if (From && !To) {
      Kind = ToColor;
      Zero = WordOf(gdi::ResolveColor(*Dest.Context, Dest.Context->State.TextColor));
      One = WordOf(gdi::ResolveColor(*Dest.Context, Dest.Context->State.BkColor));
    }
  }
  void operator()(const std::uint32_t* In, std::uint32_t* Out, int N) const {
    switch (Kind) {
    case ToMono:
      for (int I = 0; I < N; ++I)
        Out[I] = In[I] == Key ? MonoWhite : 0;
      break;
    case ToColor:
      for (int I = 0; I < N; ++I)
        Out[I] = In[I] ? One : Zero;
      break;
    default:
      if (In != Out) std::copy_n(In, N, Out);
      break;
    }
  }
};

void PatternRows(Target& D, const Box& C, unsigned Code) {
  const int Cols = static_cast<int>(C.R - C.L);
  const std::uint32_t P = D.Word(D.Context->State.BrushColor);
  std::vector<std::uint32_t> Row(static_cast<std::size_t>(Cols));
  for (auto Y = static_cast<int>(C.T); Y < C.B; ++Y) {
    if (Reads(Code, 1)) gdi::ReadRow(*D.Surface, Y, static_cast<int>(C.L), Cols, Row.data());
    ApplyRop(Code, P, nullptr, Row.data(), Cols);
    WriteRow(*D.Surface, Y, static_cast<int>(C.L), Cols, Row.data(), nullptr);
  }
}

// Source and destination rectangles of the same size; C is already clipped to
// both surfaces.
void CopyRows(Target& D, const Target& S, const Box& C, std::int64_t ShiftX, std::int64_t ShiftY,
              unsigned Code) {
  gdi::Bitmap& Dst = *D.Surface;
  const gdi::Bitmap& Src = *S.Surface;
  const int Cols = static_cast<int>(C.R - C.L);
  const int Rows = static_cast<int>(C.B - C.T);
  const auto X0 = static_cast<int>(C.L);
  const auto SX0 = static_cast<int>(C.L + ShiftX);
  // Within one surface, rows are taken before they are overwritten.
  const bool Upward = &Dst == &Src && ShiftY < 0;
  const bool Plain = Code == 0xCC && Src.Bits == 32 && Dst.Bits == 32;
  if (Code == 0xCC && Src.Indexed() && Dst.Bits == 32) {
    // An indexed picture copied onto a 32-bit surface, as when a bitmap is made
    // device-dependent: one colour table for all rows, words stored directly.
    std::uint32_t Table[256] = {}; // indices beyond the table read black
    for (std::size_t I = 0; I < std::min<std::size_t>(Src.Colors.size(), 256); ++I)
      Table[I] = WordOf(Src.Colors[I]);
    for (int K = 0; K < Rows; ++K) {
      const auto Y = static_cast<int>(C.T + K);
      const std::uint8_t* In = Src.Row(static_cast<int>(Y + ShiftY));
      std::uint8_t* Out = Dst.Row(Y) + 4 * std::int64_t{X0};
      if (Src.Bits == 8) {
        In += SX0;
        for (int I = 0; I < Cols; ++I)
          std::memcpy(Out + 4 * I, &Table[In[I]], 4);
      } else {
        for (int I = 0; I < Cols; ++I)
          std::memcpy(Out + 4 * I, &Table[gdi::IndexAt(Src, In, SX0 + I)], 4);
      }
    }
    return;
  }
  const Conversion Convert(S, D);
  const std::uint32_t P = D.Word(D.Context->State.BrushColor);
  std::vector<std::uint32_t> SourceRow(Plain ? 0 : static_cast<std::size_t>(Cols));
  std::vector<std::uint32_t> Row(Plain ? 0 : static_cast<std::size_t>(Cols));
  for (int K = 0; K < Rows; ++K) {
    const int Y = static_cast<int>(Upward ? C.B - 1 - K : C.T + K);
    const auto SY = static_cast<int>(Y + ShiftY);
    if (Plain) {
      std::memmove(Dst.Row(Y) + 4 * std::int64_t{X0}, Src.Row(SY) + 4 * std::int64_t{SX0},
                   4 * static_cast<std::size_t>(Cols));
      continue;
    }
    gdi::ReadRow(Src, SY, SX0, Cols, SourceRow.data());
    Convert(SourceRow.data(), SourceRow.data(), Cols);
    if (Reads(Code, 1)) gdi::ReadRow(Dst, Y, X0, Cols, Row.data());
    ApplyRop(Code, P, SourceRow.data(), Row.data(), Cols);
    WriteRow(Dst, Y, X0, Cols, Row.data(), nullptr);
  }
}

// Nearest-neighbour stretching; in the AND / OR stretch modes every source
// pixel a shrinking axis drops is merged into the one kept, in the source's
// own domain, before conversion. Destination pixels whose source pixels all lie
// outside the source surface are left alone.
void StretchRows(Target& D, const Target& S, const gdi::Bitmap& Src, const Box& C,
                 const Box& DestRect, const Box& SourceRect, unsigned Code) {
  gdi::Bitmap& Dst = *D.Surface;
  const std::int64_t W = DestRect.R - DestRect.L, H = DestRect.B - DestRect.T;
  const std::int64_t SW = SourceRect.R - SourceRect.L, SH = SourceRect.B - SourceRect.T;
  const int Mode = D.Context->State.StretchMode;
  const bool Merge = Mode == BLACKONWHITE || Mode == WHITEONBLACK;
  const bool And = Mode == BLACKONWHITE;
  const bool MergeX = Merge && SW > W, MergeY = Merge && SH > H;

  const int Cols = static_cast<int>(C.R - C.L);
  std::vector<int> First(static_cast<std::size_t>(Cols)), Last(static_cast<std::size_t>(Cols));
  std::int64_t SpanL = Src.Width, SpanR = 0;
  for (int I = 0; I < Cols; ++I) {
    const std::int64_t Rel = C.L + I - DestRect.L;
    const std::int64_t A = SourceRect.L + Rel * SW / W;
    const std::int64_t B = MergeX ? SourceRect.L + (Rel + 1) * SW / W : A + 1;
    First[I] = static_cast<int>(std::clamp<std::int64_t>(A, 0, Src.Width));
    Last[I] = static_cast<int>(std::clamp<std::int64_t>(B, 0, Src.Width));
    if (First[I] < Last[I]) {
      SpanL = std::min<std::int64_t>(SpanL, First[I]);
      SpanR = std::max<std::int64_t>(SpanR, Last[I]);
    }
  }
  if (SpanL >= SpanR) return;

  const Conversion Convert(S, D);
  const std::uint32_t P = D.Word(D.Context->State.BrushColor);
  const auto Span = static_cast<int>(SpanR - SpanL);
  std::vector<std::uint32_t> SourceRow(static_cast<std::size_t>(Span));
  std::vector<std::uint32_t> Merged(static_cast<std::size_t>(Cols));
  std::vector<std::uint32_t> Converted(static_cast<std::size_t>(Cols));
  std::vector<std::uint32_t> Row(static_cast<std::size_t>(Cols));
  std::vector<std::uint8_t> Has(static_cast<std::size_t>(Cols));
  std::int64_t DoneA = -1, DoneB = -1;
  bool Any = false;
  for (auto Y = C.T; Y < C.B; ++Y) {
    const std::int64_t Rel = Y - DestRect.T;
    const std::int64_t A0 = SourceRect.T + Rel * SH / H;
    const std::int64_t B0 = MergeY ? SourceRect.T + (Rel + 1) * SH / H : A0 + 1;
    const std::int64_t A = std::clamp<std::int64_t>(A0, 0, Src.Height);
    const std::int64_t B = std::clamp<std::int64_t>(B0, 0, Src.Height);
    if (A != DoneA || B != DoneB) {
      // Enlarging repeats source rows; the merged row is kept for them.
      DoneA = A;
      DoneB = B;
      std::fill(Has.begin(), Has.end(), 0);
      for (auto SY = A; SY < B; ++SY) {
        gdi::ReadRow(Src, static_cast<int>(SY), static_cast<int>(SpanL), Span, SourceRow.data());
        for (int I = 0; I < Cols; ++I) {
          if (First[I] >= Last[I]) continue;
          const std::uint32_t* In = SourceRow.data() - SpanL;
          std::uint32_t V = In[First[I]];
          for (int X = First[I] + 1; X < Last[I]; ++X)
            V = And ? (V & In[X]) : (V | In[X]);
          Merged[I] = !Has[I] ? V : And ? (Merged[I] & V) : (Merged[I] | V);
          Has[I] = 1;
        }
      }
      Convert(Merged.data(), Converted.data(), Cols);
      Any = std::find(Has.begin(), Has.end(), 1) != Has.end();
    }
    if (!Any) continue;
    if (Reads(Code, 1))
      gdi::ReadRow(Dst, static_cast<int>(Y), static_cast<int>(C.L), Cols, Row.data());
    ApplyRop(Code, P, Converted.data(), Row.data(), Cols);
    WriteRow(Dst, static_cast<int>(Y), static_cast<int>(C.L), Cols, Row.data(), Has.data());
  }
}

bool RasterOp(HDC Dest, std::int64_t X, std::int64_t Y, std::int64_t W, std::int64_t H, HDC Source,
              std::int64_t SX, std::int64_t SY, std::int64_t SW, std::int64_t SH, std::uint32_t Rop,
              bool HasSource) {
  const unsigned Code = (Rop >> 16) & 0xFF;
  Target D, S;
  if (!D.Open(Dest)) return false;
  const bool UsesSource = Reads(Code, 2);
  if (UsesSource && (!HasSource || !S.Open(Source))) return false;
  const Box DestRect = D.Device(X, Y, W, H);
  Box C = Intersect(D.Visible, DestRect);
  if (C.Empty()) return true;
  try {
    if (!UsesSource) {
      PatternRows(D, C, Code);
      return true;
    }
    if (!S.Surface) return true;
    const Box SourceRect = S.Device(SX, SY, SW, SH);
    if (SW == W && SH == H) {
      const std::int64_t ShiftX = SourceRect.L - DestRect.L, ShiftY = SourceRect.T - DestRect.T;
      C = Intersect(
          C, {S.Bounds.L - ShiftX, S.Bounds.T - ShiftY, S.Bounds.R - ShiftX, S.Bounds.B - ShiftY});
      if (!C.Empty()) CopyRows(D, S, C, ShiftX, ShiftY, Code);
      return true;
    }
    // Stretching within one surface reads from a copy, so no pixel is read
    // after it has been written.
    std::shared_ptr<const gdi::Bitmap> Src = S.Surface;
    if (S.Surface == D.Surface) Src = std::make_shared<gdi::Bitmap>(*S.Surface);
    StretchRows(D, S, *Src, C, DestRect, SourceRect, Code);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Fills a device box of the surface, within the visible box, with one word.
void FillBox(Target& T, const Box& Area, std::uint32_t Word) {
  const Box C = Intersect(T.Visible, Area);
  if (C.Empty()) return;
  const std::vector<std::uint32_t> Row(static_cast<std::size_t>(C.R - C.L), Word);
  for (auto Y = C.T; Y < C.B; ++Y)
    WriteRow(*T.Surface, static_cast<int>(Y), static_cast<int>(C.L), static_cast<int>(C.R - C.L),
             Row.data(), nullptr);
}

// One edge of a dashed outline: Length pixels from (X, Y) in steps of (DX, DY),
// the first being pixel Phase of the pattern.
void DashEdge(Target& T, std::int64_t X, std::int64_t Y, int DX, int DY, std::int64_t Length,
              std::int64_t Phase, std::uint32_t Word) {
  // Only the steps that land inside the visible box are walked.
  std::int64_t From = 0, To = Length;
  const auto Limit = [&](std::int64_t Start, int Step, std::int64_t Low, std::int64_t High) {
    if (Step == 0) {
      if (Start < Low || Start >= High) To = 0;
    } else if (Step > 0) {
      From = std::max(From, Low - Start);
      To = std::min(To, High - Start);
    } else {
      From = std::max(From, Start - High + 1);
      To = std::min(To, Start - Low + 1);
    }
  };
  Limit(X, DX, T.Visible.L, T.Visible.R);
  Limit(Y, DY, T.Visible.T, T.Visible.B);
  for (std::int64_t K = From; K < To; ++K) {
    if ((Phase + K) % 8 >= 6) continue;
    WriteRow(*T.Surface, static_cast<int>(Y + K * DY), static_cast<int>(X + K * DX), 1, &Word,
             nullptr);
  }
}

} // namespace

bool BitBlt(HDC Dest, int X, int Y, int Width, int Height, HDC Source, int SX, int SY,
            std::uint32_t Rop) {
  if (Width < 0 || Height < 0) return false;
  return RasterOp(Dest, X, Y, Width, Height, Source, SX, SY, Width, Height, Rop, true);
}

bool StretchBlt(HDC Dest, int X, int Y, int Width, int Height, HDC Source, int SX, int SY, int SW,
                int SH, std::uint32_t Rop) {
  if (Width <= 0 || Height <= 0 || SW <= 0 || SH <= 0) return false;
  return RasterOp(Dest, X, Y, Width, Height, Source, SX, SY, SW, SH, Rop, true);
}

bool PatBlt(HDC DC, int X, int Y, int Width, int Height, std::uint32_t Rop) {
  if (Width < 0 || Height < 0 || Reads((Rop >> 16) & 0xFF, 2)) return false;
  return RasterOp(DC, X, Y, Width, Height, 0, 0, 0, Width, Height, Rop, false);
}

COLORREF GetPixel(HDC DC, int X, int Y) {
  Target T;
  if (!T.Open(DC)) return CLR_INVALID;
  const Box P = T.Device(X, Y, 1, 1);
  if (Intersect(T.Visible, P).Empty()) return CLR_INVALID;
  std::uint32_t Word = 0;
  gdi::ReadRow(*T.Surface, static_cast<int>(P.T), static_cast<int>(P.L), 1, &Word);
  return gdi::ColorOf(Word);
}

COLORREF SetPixel(HDC DC, int X, int Y, COLORREF Color) {
  Target T;
  if (!T.Open(DC)) return CLR_INVALID;
  const Box P = T.Device(X, Y, 1, 1);
  if (Intersect(T.Visible, P).Empty()) return CLR_INVALID;
  std::uint32_t Word = T.Word(Color);
  WriteRow(*T.Surface, static_cast<int>(P.T), static_cast<int>(P.L), 1, &Word, nullptr);
  gdi::ReadRow(*T.Surface, static_cast<int>(P.T), static_cast<int>(P.L), 1, &Word);
  return gdi::ColorOf(Word);
}

bool DrawRectangle(HDC DC, const TRect& R, COLORREF PenColor, PenStyle Style, int PenWidth,
                   bool Fill, COLORREF BrushColor) {
  Target T;
  if (!T.Open(DC)) return false;
  if (!T.Surface) return true;
  const std::int64_t L = std::min(R.Left, R.Right) + T.OX, Rt = std::max(R.Left, R.Right) + T.OX;
  const std::int64_t Tp = std::min(R.Top, R.Bottom) + T.OY, B = std::max(R.Top, R.Bottom) + T.OY;
  if (L >= Rt || Tp >= B) return true;
  Box Inside{L, Tp, Rt, B};
  if (Style != PenStyle::Clear) {
    const std::int64_t Pen = std::max(PenWidth, 1);
    const std::uint32_t Word = T.Word(PenColor);
    if (Style == PenStyle::Dash && Pen == 1) {
      // Clockwise from the top-left corner, the pattern running on round the corners.
      const std::int64_t W = Rt - L, H = B - Tp;
      DashEdge(T, L, Tp, 1, 0, W, 0, Word);
      DashEdge(T, Rt - 1, Tp + 1, 0, 1, H - 1, W, Word);
      if (H > 1) DashEdge(T, Rt - 2, B - 1, -1, 0, W - 1, W + H - 1, Word);
      if (W > 1) DashEdge(T, L, B - 2, 0, -1, H - 2, 2 * W + H - 2, Word);
    } else {
      // A wide pen lies inside the rectangle.
      FillBox(T, {L, Tp, Rt, std::min(Tp + Pen, B)}, Word);
      FillBox(T, {L, std::max(B - Pen, Tp), Rt, B}, Word);
      FillBox(T, {L, Tp, std::min(L + Pen, Rt), B}, Word);
      FillBox(T, {std::max(Rt - Pen, L), Tp, Rt, B}, Word);
    }
    Inside = {L + Pen, Tp + Pen, Rt - Pen, B - Pen};
  }
  if (Fill && !Inside.Empty()) FillBox(T, Inside, T.Word(BrushColor));
  return true;
}

bool KeyedBitBlt(HDC Dest, int X, int Y, int Width, int Height, HDC Source, int SX, int SY,
                 COLORREF Key) {
  if (Width < 0 || Height < 0) return false;
  Target D, S;
  if (!D.Open(Dest) || !S.Open(Source) || !D.Surface || !S.Surface) return false;
  // Only the common case: colour to 32-bit colour, between two surfaces, from
  // a rectangle that lies wholly within the source.
  if (D.Surface->Bits != 32 || S.Surface->Mono() || D.Surface == S.Surface) return false;
  const Box SourceRect = S.Device(SX, SY, Width, Height);
  if (SourceRect.L < S.Bounds.L || SourceRect.T < S.Bounds.T || SourceRect.R > S.Bounds.R ||
      SourceRect.B > S.Bounds.B)
    return false;
  const Box DestRect = D.Device(X, Y, Width, Height);
  const Box C = Intersect(D.Visible, DestRect);
  if (C.Empty()) return true;
  const std::uint32_t KeyWord = WordOf(gdi::ResolveColor(*S.Context, Key));
  const auto Cols = static_cast<int>(C.R - C.L);
  const auto SX0 = static_cast<int>(C.L + SourceRect.L - DestRect.L);
  const std::int64_t ShiftY = SourceRect.T - DestRect.T;
  const gdi::Bitmap& Src = *S.Surface;
  if (Src.Indexed()) {
    // An indexed source (a frame as decoded): its table is read once, and the
    // key is known per entry. Each pixel becomes (D & Keep) | Word, the
    // destination where the entry is the key and the entry's word elsewhere,
    // without a branch: key and picture pixels mix too finely for a guess.
    std::uint32_t Table[256] = {}; // indices beyond the table read black
    std::uint32_t Keep[256];
    for (std::size_t I = 0; I < 256; ++I) {
      if (I < Src.Colors.size()) Table[I] = WordOf(Src.Colors[I]);
      Keep[I] = Table[I] == KeyWord ? ~0u : 0u;
      Table[I] &= ~Keep[I];
    }
    const auto Put = [&](std::uint8_t* At, unsigned Index) {
      std::uint32_t Word;
      std::memcpy(&Word, At, 4);
      Word = (Word & Keep[Index]) | Table[Index];
      std::memcpy(At, &Word, 4);
    };
    for (auto Y = C.T; Y < C.B; ++Y) {
      const std::uint8_t* In = Src.Row(static_cast<int>(Y + ShiftY));
      std::uint8_t* Out = D.Surface->Row(static_cast<int>(Y)) + 4 * C.L;
      if (Src.Bits == 8) {
        In += SX0;
        for (int I = 0; I < Cols; ++I)
          Put(Out + 4 * I, In[I]);
      } else {
        for (int I = 0; I < Cols; ++I)
          Put(Out + 4 * I, gdi::IndexAt(Src, In, SX0 + I));
      }
    }
    return true;
  }
  try {
    std::vector<std::uint32_t> Row(static_cast<std::size_t>(Cols));
    for (auto Y = C.T; Y < C.B; ++Y) {
      gdi::ReadRow(*S.Surface, static_cast<int>(Y + ShiftY), SX0, Cols, Row.data());
      std::uint8_t* Out = D.Surface->Row(static_cast<int>(Y)) + 4 * C.L;
      for (int I = 0; I < Cols; ++I)
        if (Row[static_cast<std::size_t>(I)] != KeyWord)
          std::memcpy(Out + 4 * I, &Row[static_cast<std::size_t>(I)], 4);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

} // namespace rx
