// Handles, bitmaps, palettes and device contexts with their state.
#include "platform/graphics/gdi_internal.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace rx {

using gdi::DCKind;
using gdi::Find;
using gdi::FindLocked;
using gdi::Handles;

namespace gdi {

// The caller must hold Mutex, which is not recursive, so a second lock on the same thread is not
// allowed. Next advances before the insertion; if emplace throws, that number is simply skipped.
// Counting starts at 0x100, which leaves 0 free to mean no object.
std::uintptr_t HandleTable::AddLocked(std::shared_ptr<Object> Item) {
  const std::uintptr_t Handle = Next++;
  Objects.emplace(Handle, std::move(Item));
  return Handle;
}

// Hands back a shared owner, so an object a caller is still working on survives its removal from
// the table by another thread.
std::shared_ptr<Object> HandleTable::FindLocked(std::uintptr_t Handle) const {
  const auto It = Objects.find(Handle);
  return It == Objects.end() ? nullptr : It->second;
}

HandleTable& Handles() {
  // Never destroyed: objects of other static lifetimes may free their handles at exit.
  static HandleTable& Table = *new HandleTable;
  return Table;
}

// Find takes the table lock, so this must not be called while that lock is held.
std::shared_ptr<Bitmap> SurfaceOf(const DC& Context) {
  return Find<Bitmap>(Context.State.SelectedBitmap);
}

namespace {
// Sums the squared differences of the three low bytes and ignores the top one. Between 0x000000
// and 0x010203 the result is 1 + 4 + 9 = 14.
std::int64_t Distance(std::uint32_t A, std::uint32_t B) {
  std::int64_t Sum = 0;
  for (int Shift = 0; Shift < 24; Shift += 8) {
    const std::int64_t D = static_cast<std::int64_t>((A >> Shift) & 0xFF) -
                           static_cast<std::int64_t>((B >> Shift) & 0xFF);
    Sum += D * D;
  }
  return Sum;
}

std::uint32_t WordOf(const PALETTEENTRY& E) {
  return E.peBlue | (E.peGreen << 8) | (static_cast<std::uint32_t>(E.peRed) << 16);
}

// The strict comparison keeps the lowest index among equals. An empty list also yields 0, so a
// caller that indexes with the result needs at least one entry; CreatePalette guarantees that.
unsigned NearestEntry(const std::vector<PALETTEENTRY>& Entries, std::uint32_t Word) {
  unsigned Best = 0;
  std::int64_t BestDistance = INT64_MAX;
  for (unsigned I = 0; I < Entries.size(); ++I) {
    const std::int64_t D = Distance(WordOf(Entries[I]), Word);
    if (D < BestDistance) {
      BestDistance = D;
      Best = I;
    }
  }
  return Best;
}
} // namespace

// Grey 0x7F7F7F is 3 * 127² = 48387 from black and 3 * 128² = 49152 from white, so it becomes
// black, while 0x808080 becomes white.
std::uint32_t NearestMono(std::uint32_t Word) {
  return Distance(Word, MonoWhite) < Distance(Word, 0) ? MonoWhite : 0;
}

unsigned NearestIndex(const std::vector<RGBQUAD>& Colors, std::uint32_t Word) {
  unsigned Best = 0;
  std::int64_t BestDistance = INT64_MAX;
  for (unsigned I = 0; I < Colors.size(); ++I) {
    const std::int64_t D = Distance(WordOf(Colors[I]), Word);
    if (D < BestDistance) {
      BestDistance = D;
      Best = I;
      // Nothing can beat an exact match, and the first one found has the lowest index, so stopping
      // here does not change the answer.
      if (D == 0) break;
    }
  }
  return Best;
}

COLORREF ResolveColor(const DC& Context, COLORREF Color) {
  if (Color & PaletteRelativeFlag) {
    // If no palette is selected, or the selected one has since been deleted, the lookup gives null
    // and the colour falls through to its plain 24 bits.
    if (const auto P = Find<Palette>(Context.State.SelectedPalette)) {
      const auto& E = P->Entries[NearestEntry(P->Entries, WordOf(Color))];
      return RGB(E.peRed, E.peGreen, E.peBlue);
    }
  }
  return Color & 0xFFFFFF;
}

} // namespace gdi

namespace {

// Takes the table lock itself; code that already holds it must call AddLocked instead.
std::uintptr_t Add(std::shared_ptr<gdi::Object> Item) {
  std::lock_guard Lock(Handles().Mutex);
  return Handles().AddLocked(std::move(Item));
}

// A bitmap, zero-filled unless Unfilled, or null when the size is out of
// range. Throws std::bad_alloc when the memory is not there.
std::shared_ptr<gdi::Bitmap> MakeBitmap(std::int64_t Width, std::int64_t Height, int Bits, bool Dib,
                                        bool Unfilled = false, std::size_t Room = 0) {
  // The sides are bounded first, so the product is formed only from values already known to be in
  // range.
  if (Width < 1 || Height < 1 || Width > MaxBitmapSide || Height > MaxBitmapSide ||
      Width * Height > MaxBitmapPixels)
    return nullptr;
  auto B = std::make_shared<gdi::Bitmap>();
  B->Width = static_cast<int>(Width);
  B->Height = static_cast<int>(Height);
  B->Bits = Bits;
  B->Dib = Dib;
  // Device rows are padded as the rows CreateBitmap takes, so those copy in whole.
  B->Stride = (Dib || Bits != 1) ? BytesPerScanline(Width, Bits) : (Width + 15) / 16 * 2;
  if (Unfilled) {
    // Room adds spare bytes behind the last row. It counts only on this path; the zero-filled one
    // allocates exactly Stride * Height.
    B->Pixels.resize(static_cast<std::size_t>(B->Stride * Height) + Room);
    PrepareForWriting(B->Pixels.data(), B->Pixels.size());
  } else
    B->Pixels.assign(static_cast<std::size_t>(B->Stride * Height), 0);
  return B;
}

// Returns 0 both for a size out of range and for lack of memory, so callers cannot tell the two
// apart.
HBITMAP AddBitmap(std::int64_t Width, std::int64_t Height, int Bits) {
  try {
    auto B = MakeBitmap(Width, Height, Bits, false);
    return B ? Add(std::move(B)) : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Saturates instead of wrapping, so a coordinate shifted past the int range stays at the edge it
// crossed.
int ClampInt(std::int64_t V) {
  return static_cast<int>(std::clamp<std::int64_t>(V, INT_MIN, INT_MAX));
}

// Selects B into the memory context C (handle CH); false when B belongs elsewhere.
bool SelectBitmapLocked(gdi::DC& C, HDC CH, gdi::Bitmap& B, HBITMAP BH) {
  // This test has to come first: the current bitmap has SelectedInto set, so the next one would
  // refuse it.
  if (BH == C.State.SelectedBitmap) return true;
  // A bitmap belongs to one memory context at a time, is barred while surface contexts draw on it,
  // and a stock bitmap goes back only into its own context.
  if (B.SelectedInto != 0 || B.SurfaceUsers > 0 || (B.StockOf != 0 && B.StockOf != CH))
    return false;
  // The old bitmap is released only after all checks have passed, so a refusal leaves the context
  // unchanged. SelectedInto and SelectedBitmap must change together, because DeleteObject and
  // DeleteDC rely on them agreeing.
  if (const auto Old = FindLocked<gdi::Bitmap>(C.State.SelectedBitmap)) Old->SelectedInto = 0;
  B.SelectedInto = CH;
  C.State.SelectedBitmap = BH;
  return true;
}

// The pixel address is reported for DIBs only; device bitmaps give null. The pointer does not keep
// the bitmap alive.
void FillHeader(const gdi::Bitmap& B, BITMAP& Result) {
  Result = {};
  Result.bmWidth = B.Width;
  Result.bmHeight = B.Height;
  Result.bmWidthBytes = static_cast<int>(B.Stride);
  Result.bmPlanes = 1;
  Result.bmBitsPixel = static_cast<std::uint16_t>(B.Bits);
  Result.bmBits = B.Dib ? const_cast<std::uint8_t*>(B.Pixels.data()) : nullptr;
}

// Results of the clipping functions: nothing visible, or a single rectangle. They return 0 for an
// unknown context, so both values are nonzero.
constexpr int NullRegion = 1;
constexpr int SimpleRegion = 2;

} // namespace

// ---------------------------------------------------------------- bitmaps

HBITMAP CreateBitmap(int Width, int Height, unsigned Planes, unsigned Bits, const void* Rows) {
  // Without initial rows, any other combination of planes and bits is accepted and stored as
  // 32-bit.
  const bool Mono = Planes == 1 && Bits == 1;
  // Initial rows are read only in a layout we store, so their size is known.
  if (Rows && !Mono && !(Planes == 1 && Bits == 32)) return 0;
  try {
    auto B = MakeBitmap(Width, Height, Mono ? 1 : 32, false);
    if (!B) return 0;
    // The size comes from our own stride, so Rows must hold that many bytes. A monochrome bitmap
    // 17 pixels wide takes (17 + 15) / 16 * 2 = 4 bytes a row.
    if (Rows) std::memcpy(B->Pixels.data(), Rows, B->Pixels.size());
    return Add(std::move(B));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

HBITMAP CreateCompatibleBitmap(HDC DC, int Width, int Height) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context || Width < 0 || Height < 0) return 0;
  // An empty size still gives a usable handle, to a 1x1 monochrome bitmap.
  if (Width == 0 || Height == 0) return AddBitmap(1, 1, 1);
  // A new memory context holds its 1-bit stock bitmap, so a bitmap made compatible with it is
  // monochrome. The screen, which has no surface, and contexts on DIBs give 32-bit.
  const auto Surface = gdi::SurfaceOf(*Context);
  return AddBitmap(Width, Height, Surface && Surface->Mono() ? 1 : 32);
}

namespace {

HBITMAP AddDIBSection(const BITMAPINFO& Info, unsigned Usage, void** Bits, bool Unfilled,
                      std::size_t Room = 0) {
  const BITMAPINFOHEADER& H = Info.bmiHeader;
  const int Depth = H.biBitCount;
  if (Usage != DIB_RGB_COLORS || H.biCompression != BI_RGB) return 0;
  if (Depth != 1 && Depth != 4 && Depth != 8 && Depth != 16 && Depth != 24 && Depth != 32) return 0;
  // Widened to 64 bits so that negating the most negative height below cannot overflow.
  const std::int64_t Height = H.biHeight;
  try {
    auto B = MakeBitmap(H.biWidth, Height < 0 ? -Height : Height, Depth, true, Unfilled, Room);
    if (!B) return 0;
    // A positive height means the bottom row is stored first; a negative one means top-down.
    B->BottomUp = Height > 0;
    if (Depth <= 8) {
      // The table in Info holds 256 entries at most; more cannot be read.
      const std::uint32_t Full = 1u << Depth;
      // A count of 0 stands for the full table. At 4 bits Full is 16, so a biClrUsed of 300 is cut
      // to 16 and one of 10 stays 10.
      const std::uint32_t Count = H.biClrUsed == 0 ? Full : std::min(H.biClrUsed, Full);
      B->Colors.assign(Info.bmiColors, Info.bmiColors + Count);
    }
    // The kept header is the caller's, with size, image size and colour count replaced by what was
    // really stored.
    B->Header = H;
    B->Header.biSize = sizeof(BITMAPINFOHEADER);
    B->Header.biSizeImage = static_cast<std::uint32_t>(B->Stride * B->Height);
    B->Header.biClrUsed = static_cast<std::uint32_t>(B->Colors.size());
    // Taken before B is moved away. Only the shared pointer moves, so the buffer keeps this
    // address. The caller's pointer is set once the handle exists and stays untouched on failure.
    void* Address = B->Pixels.data();
    const HBITMAP Handle = Add(std::move(B));
    if (Bits) *Bits = Address;
    return Handle;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

} // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO& Info, unsigned Usage, void** Bits) {
  return AddDIBSection(Info, Usage, Bits, false);
}

// The pixels are not zeroed, so the caller has to write them before reading them.
HBITMAP CreateUnfilledDIBSection(const BITMAPINFO& Info, void** Bits, std::size_t Room) {
  return AddDIBSection(Info, DIB_RGB_COLORS, Bits, true, Room);
}

bool GetObject(HBITMAP Bitmap, BITMAP& Result) {
  const auto B = Find<gdi::Bitmap>(Bitmap);
  if (!B) return false;
  FillHeader(*B, Result);
  return true;
}

bool GetObject(HBITMAP Bitmap, DIBSECTION& Result) {
  const auto B = Find<gdi::Bitmap>(Bitmap);
  // Device bitmaps have no stored header to return, so they are refused.
  if (!B || !B->Dib) return false;
  FillHeader(*B, Result.dsBm);
  Result.dsBmih = B->Header;
  return true;
}

// Returns a copy; changes go back through SetDIBColorTable. Bitmaps without a table give an empty
// list.
std::vector<RGBQUAD> GetDIBColorTable(HBITMAP Bitmap) {
  const auto B = Find<gdi::Bitmap>(Bitmap);
  return B ? B->Colors : std::vector<RGBQUAD>{};
}

void SetDIBColorTable(HBITMAP Bitmap, unsigned Start, const std::vector<RGBQUAD>& Colors) {
  const auto B = Find<gdi::Bitmap>(Bitmap);
  if (!B) return;
  // The table never grows here: colours that would land past its end are dropped.
  for (std::size_t I = 0; I < Colors.size() && Start + I < B->Colors.size(); ++I)
    B->Colors[Start + I] = Colors[I];
}

// Works in two modes. With Bits null it only fills in Info and returns the number of rows
// available; otherwise it converts rows into Bits and returns how many it wrote. The context only
// has to exist; its state is not consulted.
int GetDIBits(HDC DC, HBITMAP Bitmap, unsigned Start, unsigned Lines, void* Bits, BITMAPINFO& Info,
              unsigned Usage) {
  const auto Context = Find<gdi::DC>(DC);
  const auto B = Find<gdi::Bitmap>(Bitmap);
  if (!Context || !B || Usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER& H = Info.bmiHeader;
  // The description then runs through the code below, so for an indexed or monochrome bitmap the
  // colour table is written as well, and Info needs room for it.
  if (H.biBitCount == 0) {
    // Asked to describe the bitmap itself.
    if (Bits) return 0;
    H.biWidth = B->Width;
    H.biHeight = B->Height;
    H.biPlanes = 1;
    H.biBitCount = static_cast<std::uint16_t>(B->Bits);
    H.biCompression = BI_RGB;
  }
  const int Depth = H.biBitCount;
  const std::int64_t Width = H.biWidth;
  const std::int64_t DibRows = H.biHeight < 0 ? -std::int64_t{H.biHeight} : H.biHeight;
  if (H.biCompression != BI_RGB || Width < 1 || DibRows < 1 || Width > MaxBitmapSide ||
      DibRows > MaxBitmapSide || Width * DibRows > MaxBitmapPixels)
    return 0;
  const bool SourceIndexed = B->Indexed() || B->Mono();
  if (Depth <= 8) {
    // Indices are handed out only where they fit and mean the bitmap's own table.
    if ((Depth != 1 && Depth != 4 && Depth != 8) || !SourceIndexed || Depth < B->Bits) return 0;
    std::vector<RGBQUAD> Table = B->Colors;
    // Device monochrome bitmaps carry no table, so black and white are supplied to match bits 0
    // and 1.
    if (B->Mono()) Table = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    std::copy(Table.begin(), Table.end(), Info.bmiColors);
    H.biClrUsed = static_cast<std::uint32_t>(Table.size());
  } else if (Depth == 16 || Depth == 24 || Depth == 32) {
    H.biClrUsed = 0;
  } else {
    return 0;
  }
  const std::int64_t Stride = BytesPerScanline(Width, Depth);
  H.biSizeImage = static_cast<std::uint32_t>(Stride * DibRows);
  const std::int64_t Available = std::min<std::int64_t>(B->Height, DibRows);
  if (!Bits) return static_cast<int>(Available);
  if (Start >= Available) return 0;
  const int Count = static_cast<int>(std::min<std::int64_t>(Lines, Available - Start));
  // Columns the bitmap does not have stay zero from the row's clearing.
  const int Columns = static_cast<int>(std::min<std::int64_t>(Width, B->Width));
  std::vector<std::uint32_t> Words(static_cast<std::size_t>(Columns));
  auto* Out = static_cast<std::uint8_t*>(Bits);
  for (int K = 0; K < Count; ++K) {
    // Start counts from the bottom row whatever the storage order. With a height of 10 and Start
    // 2, the first line read is row 7 from the top.
    const int Line = static_cast<int>(Start) + K; // counted from the bottom
    const int SourceY = B->Height - 1 - Line;
    // A positive height writes the lowest line first; a negative one fills the block backwards.
    // With Count 3, line K = 0 then lands in row 2.
    std::uint8_t* Row = Out + (H.biHeight > 0 ? K : Count - 1 - K) * Stride;
    // The packed cases below OR their bits in and so need a zeroed row; this also clears the
    // padding and the fourth byte of 32-bit pixels.
    std::memset(Row, 0, static_cast<std::size_t>(Stride));
    if (Depth <= 8) {
      const std::uint8_t* In = B->Row(SourceY);
      if (Depth == 8 && B->Bits == 8) {
        std::memcpy(Row, In, static_cast<std::size_t>(Columns));
        continue;
      }
      for (int X = 0; X < Columns; ++X) {
        // The leftmost pixel takes the high bits: at 4 bits, index 5 followed by 3 gives the byte
        // 0x53.
        const unsigned Index = gdi::IndexAt(*B, In, X);
        if (Depth == 8)
          Row[X] = static_cast<std::uint8_t>(Index);
        else if (Depth == 4)
          Row[X >> 1] |= static_cast<std::uint8_t>(Index << ((X & 1) ? 0 : 4));
        else
          Row[X >> 3] |= static_cast<std::uint8_t>(Index << (7 - (X & 7)));
      }
      continue;
    }
    gdi::ReadRow(*B, SourceY, 0, Columns, Words.data());
    const int Step = Depth / 8;
    for (int X = 0; X < Columns; ++X) {
      const std::uint32_t W = Words[X];
      std::uint8_t* P = Row + X * Step;
      if (Depth == 16) {
        // Keeps the top five bits of each channel as 5-5-5 with blue lowest. Pure red 0xFF0000
        // becomes 31 << 10 = 0x7C00, stored low byte first.
        const unsigned V = ((W >> 3) & 31) | (((W >> 11) & 31) << 5) | (((W >> 19) & 31) << 10);
        P[0] = V & 0xFF;
        P[1] = static_cast<std::uint8_t>(V >> 8);
      } else {
        P[0] = W & 0xFF;
        P[1] = (W >> 8) & 0xFF;
        P[2] = (W >> 16) & 0xFF;
      }
    }
  }
  return Count;
}

// ---------------------------------------------------------------- palettes

HPALETTE CreatePalette(const std::vector<PALETTEENTRY>& Entries) {
  // An empty palette is refused because the nearest-colour search must always have entry 0 to
  // return.
  if (Entries.empty()) return 0;
  try {
    auto P = std::make_shared<gdi::Palette>();
    P->Entries = Entries;
    return Add(std::move(P));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

unsigned GetPaletteEntries(HPALETTE Palette, unsigned Start, unsigned Count,
                           PALETTEENTRY* Entries) {
  const auto P = Find<gdi::Palette>(Palette);
  if (!P) return 0;
  const std::size_t Size = P->Entries.size();
  // A null buffer asks for the size of the palette.
  if (!Entries) return static_cast<unsigned>(Size);
  if (Start >= Size) return 0;
  // With 256 entries, Start 250 and Count 16, only 6 are copied.
  const std::size_t Copied = std::min<std::size_t>(Count, Size - Start);
  std::copy_n(P->Entries.begin() + Start, Copied, Entries);
  return static_cast<unsigned>(Copied);
}

unsigned GetNearestPaletteIndex(HPALETTE Palette, COLORREF Color) {
  const auto P = Find<gdi::Palette>(Palette);
  return P ? gdi::NearestEntry(P->Entries, gdi::WordOf(Color)) : CLR_INVALID;
}

// Palette 0 deselects. A result of 0 can mean failure or that nothing was selected before. The
// selection does not stop DeleteObject from removing the palette.
HPALETTE SelectPalette(HDC DC, HPALETTE Palette, bool) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context || (Palette != 0 && !Find<gdi::Palette>(Palette))) return 0;
  return std::exchange(Context->State.SelectedPalette, Palette);
}

// There is nothing to map here: ResolveColor searches the selected palette each time it is asked
// for a colour.
unsigned RealizePalette(HDC) {
  return 0;
}

COLORREF GetNearestColor(HDC DC, COLORREF Color) {
  const auto Context = Find<gdi::DC>(DC);
  return Context ? gdi::ResolveColor(*Context, Color) : CLR_INVALID;
}

// ---------------------------------------------------------------- objects

HGDIOBJ SelectObject(HDC DC, HGDIOBJ Object) {
  // One lock covers lookup, check and change, so two threads cannot both select the same bitmap.
  std::lock_guard Lock(Handles().Mutex);
  const auto Context = FindLocked<gdi::DC>(DC);
  const auto B = FindLocked<gdi::Bitmap>(Object);
  // Only bitmaps can be selected, and only into memory contexts. A surface context keeps the
  // bitmap it was created on.
  if (!Context || !B || Context->Type != DCKind::Memory) return 0;
  const HBITMAP Former = Context->State.SelectedBitmap;
  return SelectBitmapLocked(*Context, DC, *B, Object) ? Former : 0;
}

// Contexts are refused because DeleteDC must also release their bitmaps. A bitmap still selected,
// drawn on by a surface context or owned as stock stays. Erasing drops the table's reference; the
// memory goes with the last holder.
bool DeleteObject(HGDIOBJ Object) {
  std::lock_guard Lock(Handles().Mutex);
  const auto Item = Handles().FindLocked(Object);
  if (!Item || Item->Kind == gdi::ObjectKind::DC) return false;
  if (Item->Kind == gdi::ObjectKind::Bitmap) {
    const auto& B = static_cast<const gdi::Bitmap&>(*Item);
    if (B.SelectedInto != 0 || B.SurfaceUsers > 0 || B.StockOf != 0) return false;
  }
  Handles().Objects.erase(Object);
  return true;
}

// ---------------------------------------------------------------- device contexts

namespace {
// Constant initialisation makes the pointer valid before any dynamic initialiser runs, so hooks
// can be set or queried that early.
constinit std::atomic<const TWindowDCHooks*> WindowDCHooks{nullptr};
} // namespace

// Only the pointer is kept, so the hooks must stay alive while installed. Null uninstalls them,
// after which window requests return 0.
void SetWindowDCHooks(const TWindowDCHooks* Hooks) {
  WindowDCHooks = Hooks;
}

HDC GetDC(HWND Window) {
  if (Window != 0) {
    const TWindowDCHooks* Hooks = WindowDCHooks.load();
    return Hooks ? Hooks->GetDC(Window) : 0;
  }
  try {
    // Each call makes a new screen context, which stays in the table until ReleaseDC with window
    // 0, or DeleteDC, removes it.
    return Add(std::make_shared<gdi::DC>(DCKind::Screen));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

HDC GetDCArea(HWND Window, const TRect& Area) {
  const TWindowDCHooks* Hooks = Window != 0 ? WindowDCHooks.load() : nullptr;
  // This hook is optional and tested for null; GetDC and ReleaseDC are called without a test, so
  // installed hooks must supply both.
  return Hooks && Hooks->GetDCArea ? Hooks->GetDCArea(Window, Area) : 0;
}

int ReleaseDC(HWND Window, HDC DC) {
  if (Window != 0) {
    const TWindowDCHooks* Hooks = WindowDCHooks.load();
    return Hooks ? Hooks->ReleaseDC(Window, DC) : 0;
  }
  std::lock_guard Lock(Handles().Mutex);
  const auto Context = FindLocked<gdi::DC>(DC);
  if (!Context || Context->Type != DCKind::Screen) return 0;
  Handles().Objects.erase(DC);
  return 1;
}

HDC CreateCompatibleDC(HDC DC) {
  // The given context is only checked for existence; nothing is copied from it.
  if (DC != 0 && !Find<gdi::DC>(DC)) return 0;
  try {
    auto Context = std::make_shared<gdi::DC>(DCKind::Memory);
    auto Stock = MakeBitmap(1, 1, 1, false);
    std::lock_guard Lock(Handles().Mutex);
    // The context needs its handle first, because the stock bitmap records that handle as owner
    // and current holder.
    const HDC Handle = Handles().AddLocked(Context);
    Stock->StockOf = Handle;
    Stock->SelectedInto = Handle;
    try {
      Context->Stock = Handles().AddLocked(std::move(Stock));
    } catch (const std::bad_alloc&) {
      // Without its stock bitmap the context would be incomplete, so its entry is taken back. The
      // lock is still held, so no other thread has seen it.
      Handles().Objects.erase(Handle);
      return 0;
    }
    Context->State.SelectedBitmap = Context->Stock;
    return Handle;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

bool DeleteDC(HDC DC) {
  std::lock_guard Lock(Handles().Mutex);
  const auto Context = FindLocked<gdi::DC>(DC);
  if (!Context) return false;
  // The bitmap must be let go, or it could never be deleted or selected again. Surface contexts
  // are counted, since several may share a bitmap; a memory context is the sole holder.
  if (const auto B = FindLocked<gdi::Bitmap>(Context->State.SelectedBitmap)) {
    if (Context->Type == DCKind::Surface)
      --B->SurfaceUsers;
    else
      B->SelectedInto = 0;
  }
  // Erased directly because DeleteObject refuses stock bitmaps.
  if (Context->Stock) Handles().Objects.erase(Context->Stock);
  Handles().Objects.erase(DC);
  return true;
}

HDC CreateSurfaceDC(HBITMAP Surface) {
  try {
    auto Context = std::make_shared<gdi::DC>(DCKind::Surface);
    std::lock_guard Lock(Handles().Mutex);
    const auto B = FindLocked<gdi::Bitmap>(Surface);
    // Surface contexts may share a bitmap with each other, but not with a memory context.
    if (!B || B->SelectedInto != 0 || B->StockOf != 0) return 0;
    Context->State.SelectedBitmap = Surface;
    const HDC Handle = Handles().AddLocked(std::move(Context));
    // Counted only after the insertion succeeded, so an exception leaves no user behind that
    // nobody would remove.
    ++B->SurfaceUsers;
    return Handle;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

HBITMAP GetCurrentBitmap(HDC DC) {
  const auto Context = Find<gdi::DC>(DC);
  return Context ? Context->State.SelectedBitmap : 0;
}

namespace {
// Field is a pointer to a member of DCState. The table lock covers only the lookup, not the
// exchange, so calls on one context must not overlap between threads.
template <class T, class F> T Exchange(HDC DC, T Failed, F Field, T Value) {
  const auto Context = Find<gdi::DC>(DC);
  return Context ? std::exchange(Context->State.*Field, Value) : Failed;
}
template <class T, class F> T Read(HDC DC, T Failed, F Field) {
  const auto Context = Find<gdi::DC>(DC);
  return Context ? Context->State.*Field : Failed;
}
} // namespace

// The colour is stored as given, including any palette flag; turning it into plain RGB is left to
// ResolveColor.
COLORREF SetBkColor(HDC DC, COLORREF Color) {
  return Exchange(DC, CLR_INVALID, &gdi::DCState::BkColor, Color);
}
COLORREF GetBkColor(HDC DC) {
  return Read(DC, CLR_INVALID, &gdi::DCState::BkColor);
}
COLORREF SetTextColor(HDC DC, COLORREF Color) {
  return Exchange(DC, CLR_INVALID, &gdi::DCState::TextColor, Color);
}
COLORREF GetTextColor(HDC DC) {
  return Read(DC, CLR_INVALID, &gdi::DCState::TextColor);
}
COLORREF SetDCBrushColor(HDC DC, COLORREF Color) {
  return Exchange(DC, CLR_INVALID, &gdi::DCState::BrushColor, Color);
}
COLORREF GetDCBrushColor(HDC DC) {
  return Read(DC, CLR_INVALID, &gdi::DCState::BrushColor);
}

int SetStretchBltMode(HDC DC, int Mode) {
  // 1 .. 4: black on white, white on black, colour on colour, halftone.
  if (Mode < BLACKONWHITE || Mode > 4) return 0;
  return Exchange(DC, 0, &gdi::DCState::StretchMode, Mode);
}
int GetStretchBltMode(HDC DC) {
  return Read(DC, 0, &gdi::DCState::StretchMode);
}
int SetMapMode(HDC DC, int Mode) {
  // Valid modes are above 0, so 0 is free to signal failure. The mode is only stored; the clipping
  // functions below shift by the two origins without scaling.
  if (Mode < MM_TEXT || Mode > 8) return 0;
  return Exchange(DC, 0, &gdi::DCState::MapMode, Mode);
}
int GetMapMode(HDC DC) {
  return Read(DC, 0, &gdi::DCState::MapMode);
}

bool SetViewportOrgEx(HDC DC, int X, int Y, TPoint* Former) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context) return false;
  if (Former) *Former = Context->State.ViewportOrg;
  Context->State.ViewportOrg = {X, Y};
  return true;
}

bool GetViewportOrgEx(HDC DC, TPoint& Result) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context) return false;
  Result = Context->State.ViewportOrg;
  return true;
}

bool SetWindowOrgEx(HDC DC, int X, int Y, TPoint* Former) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context) return false;
  if (Former) *Former = Context->State.WindowOrg;
  Context->State.WindowOrg = {X, Y};
  return true;
}

bool GetWindowOrgEx(HDC DC, TPoint& Result) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context) return false;
  Result = Context->State.WindowOrg;
  return true;
}

// Subtracting moves later output by +DX, +DY, because the window origin is taken away when mapping
// to the device. From origin 0, DX 10 gives -10, and logical 0 then lands on device 10.
void MoveWindowOrg(HDC DC, int DX, int DY) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context) return;
  TPoint& Org = Context->State.WindowOrg;
  Org = {ClampInt(std::int64_t{Org.X} - DX), ClampInt(std::int64_t{Org.Y} - DY)};
}

int IntersectClipRect(HDC DC, int Left, int Top, int Right, int Bottom) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context) return 0;
  gdi::DCState& S = Context->State;
  // Offset from logical to device coordinates: with viewport origin 5 and window origin -10,
  // logical 0 maps to 15.
  const std::int64_t OX = std::int64_t{S.ViewportOrg.X} - S.WindowOrg.X;
  const std::int64_t OY = std::int64_t{S.ViewportOrg.Y} - S.WindowOrg.Y;
  TRect R{ClampInt(Left + OX), ClampInt(Top + OY), ClampInt(Right + OX), ClampInt(Bottom + OY)};
  // IntersectRect also turns an inside-out rectangle into the empty one.
  IntersectRect(S.Clip, S.Clipped ? S.Clip : R, R);
  // Set only after the intersection, which reads the old value to know whether there is an earlier
  // clip to narrow.
  S.Clipped = true;
  return S.Clip.Left < S.Clip.Right ? SimpleRegion : NullRegion;
}

int SelectClipRect(HDC DC, const TRect* DeviceRect) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context) return 0;
  gdi::DCState& S = Context->State;
  // Null lifts the clip; the old rectangle stays in Clip but is ignored while Clipped is false.
  S.Clipped = DeviceRect != nullptr;
  if (!DeviceRect) return SimpleRegion;
  // Intersecting the rectangle with itself leaves a proper one as it is and turns an inverted one
  // into an empty one.
  return IntersectRect(S.Clip, *DeviceRect, *DeviceRect) ? SimpleRegion : NullRegion;
}

int GetClipBox(HDC DC, TRect& Result) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context) return 0;
  const gdi::DCState& S = Context->State;
  const auto Surface = gdi::SurfaceOf(*Context);
  // A context without a surface, such as the screen, starts from an empty box and so reports
  // NullRegion.
  TRect Box = Surface ? Rect(0, 0, Surface->Width, Surface->Height) : TRect{};
  bool Visible = IntersectRect(Box, Box, Box);
  if (Visible && S.Clipped) Visible = IntersectRect(Box, Box, S.Clip);
  if (!Visible) {
    Result = {};
    return NullRegion;
  }
  // The box is in device coordinates, so it is shifted back with the opposite sign to
  // IntersectClipRect.
  const std::int64_t OX = std::int64_t{S.WindowOrg.X} - S.ViewportOrg.X;
  const std::int64_t OY = std::int64_t{S.WindowOrg.Y} - S.ViewportOrg.Y;
  Result = {ClampInt(Box.Left + OX), ClampInt(Box.Top + OY), ClampInt(Box.Right + OX),
            ClampInt(Box.Bottom + OY)};
  return SimpleRegion;
}

int SaveDC(HDC DC) {
  const auto Context = Find<gdi::DC>(DC);
  if (!Context) return 0;
  try {
    // The copy holds the bitmap and palette as bare handles, which does not keep either from being
    // deleted before RestoreDC.
    Context->Saved.push_back(Context->State);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return static_cast<int>(Context->Saved.size());
}

bool RestoreDC(HDC DC, int SavedDC) {
  std::lock_guard Lock(Handles().Mutex);
  const auto Context = FindLocked<gdi::DC>(DC);
  if (!Context) return false;
  const std::int64_t Count = static_cast<std::int64_t>(Context->Saved.size());
  // Positive numbers name a level as SaveDC returned it, negative ones count back from the newest.
  // With three saved, -1 is level 3 and -2 is level 2.
  const std::int64_t Level = SavedDC > 0 ? SavedDC : Count + 1 + SavedDC;
  if (SavedDC == 0 || Level < 1 || Level > Count) return false;
  // Copied out before the resize destroys it. Restoring level 2 of 3 drops levels 2 and 3 and
  // leaves level 1.
  gdi::DCState State = Context->Saved[static_cast<std::size_t>(Level - 1)];
  Context->Saved.resize(static_cast<std::size_t>(Level - 1));
  // The saved bitmap may have been deleted or selected elsewhere meanwhile:
  // everything else is restored and the current bitmap stays.
  bool Reselected = true;
  if (State.SelectedBitmap != Context->State.SelectedBitmap) {
    const auto B = FindLocked<gdi::Bitmap>(State.SelectedBitmap);
    Reselected = Context->Type == DCKind::Memory && B &&
                 SelectBitmapLocked(*Context, DC, *B, State.SelectedBitmap);
  }
  // The handle actually in place is written back into the copy, so the assignment below cannot
  // make the context disagree with the bitmap's SelectedInto.
  State.SelectedBitmap = Context->State.SelectedBitmap;
  Context->State = State;
  // False here means only that the bitmap was not reselected; the other state has been restored
  // and the level is used up.
  return Reselected;
}

} // namespace rx
