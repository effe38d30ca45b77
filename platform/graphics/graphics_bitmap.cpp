// The bitmap graphic: pixel formats, palettes, streams and drawing.
#include "platform/graphics/Graphics.h"
#include "platform/graphics/bitmap_file_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace rx {

namespace {

// Gives 0 for device and custom formats, so callers find indexed images by testing for more than 0
// and at most 8. pf15bit and pf16bit both take 16 bits here, while FormatOfBits turns 16 back into
// pf15bit, so a trip through the bit count doesn't preserve pf16bit.
int BitsOf(TPixelFormat Format) {
  switch (Format) {
  case TPixelFormat::pf1bit:
    return 1;
  case TPixelFormat::pf4bit:
    return 4;
  case TPixelFormat::pf8bit:
    return 8;
  case TPixelFormat::pf15bit:
  case TPixelFormat::pf16bit:
    return 16;
  case TPixelFormat::pf24bit:
    return 24;
  case TPixelFormat::pf32bit:
    return 32;
  default:
    return 0;
  }
}

TPixelFormat FormatOfBits(int Bits) {
  switch (Bits) {
  case 1:
    return TPixelFormat::pf1bit;
  case 4:
    return TPixelFormat::pf4bit;
  case 8:
    return TPixelFormat::pf8bit;
  case 16:
    return TPixelFormat::pf15bit;
  case 24:
    return TPixelFormat::pf24bit;
  case 32:
    return TPixelFormat::pf32bit;
  default:
    return TPixelFormat::pfCustom;
  }
}

std::vector<RGBQUAD> ColorsOfPalette(HPALETTE Palette) {
  // The first call passes no buffer and returns the entry count, which sizes the vector for the
  // second call. RGBQUAD stores blue first and PALETTEENTRY red first, so the channels are
  // reordered below.
  std::vector<PALETTEENTRY> Entries(GetPaletteEntries(Palette, 0, 0, nullptr));
  GetPaletteEntries(Palette, 0, static_cast<unsigned>(Entries.size()), Entries.data());
  std::vector<RGBQUAD> Colors;
  for (const auto& E : Entries)
    Colors.push_back({E.peBlue, E.peGreen, E.peRed, 0});
  return Colors;
}

HPALETTE PaletteOfColors(const std::vector<RGBQUAD>& Colors) {
  std::vector<PALETTEENTRY> Entries;
  for (const auto& Q : Colors)
    Entries.push_back({Q.rgbRed, Q.rgbGreen, Q.rgbBlue, 0});
  // No colours means no palette, so images above 8 bits, whose colour list is empty, end up with a
  // palette handle of 0.
  return Entries.empty() ? 0 : CreatePalette(Entries);
}

// Makes an independent palette by way of a colour list, so each image can delete its own. A null
// palette stays null.
HPALETTE CopyPalette(HPALETTE Palette) {
  return Palette ? PaletteOfColors(ColorsOfPalette(Palette)) : 0;
}

// The colour table a new indexed image gets when it has no palette to follow:
// black and white; the sixteen standard colours; a 6x6x6 cube and a grey ramp.
std::vector<RGBQUAD> DefaultColors(int Bits) {
  std::vector<RGBQUAD> Colors;
  auto Add = [&](int R, int G, int B) {
    Colors.push_back({static_cast<std::uint8_t>(B), static_cast<std::uint8_t>(G),
                      static_cast<std::uint8_t>(R), 0});
  };
  if (Bits == 1) {
    Add(0, 0, 0);
    Add(255, 255, 255);
  } else if (Bits == 4) {
    for (int I = 0; I < 16; ++I) {
      // The three low bits of the index switch red, green and blue on, and bit 8 raises the level:
      // index 3 gives 128, 128, 0 and index 11 gives 255, 255, 0.
      const int Level = I == 7 ? 192 : I == 8 ? 128 : (I & 8) ? 255 : 128;
      Add((I & 1) ? Level : 0, (I & 2) ? Level : 0, (I & 4) ? Level : 0);
    }
  } else if (Bits == 8) {
    // The cube fills 216 entries at index R*36 + G*6 + B, in steps of 51 from 0 to 255. The 40
    // greys after it bring the table to 256.
    for (int R = 0; R < 6; ++R)
      for (int G = 0; G < 6; ++G)
        for (int B = 0; B < 6; ++B)
          Add(R * 51, G * 51, B * 51);
    for (int I = 0; I < 40; ++I)
      Add(I * 255 / 39, I * 255 / 39, I * 255 / 39);
  }
  return Colors;
}

// Returns 0 on failure, so callers must check before use. The positive height makes the rows
// bottom-up. The row pointer is dropped here; LoadFromStream gets it again through GetObject.
HBITMAP CreateDIB(int Width, int Height, int Bits, const std::vector<RGBQUAD>& Colors) {
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = Width;
  Info.bmiHeader.biHeight = Height;
  Info.bmiHeader.biBitCount = static_cast<std::uint16_t>(Bits);
  Info.bmiHeader.biClrUsed = static_cast<std::uint32_t>(Colors.size());
  std::copy(Colors.begin(), Colors.begin() + std::min<std::size_t>(Colors.size(), 256),
            Info.bmiColors);
  void* Rows = nullptr;
  return CreateDIBSection(0, Info, DIB_RGB_COLORS, &Rows);
}

// A bitmap of the image's format at the given size; raises when it cannot be made.
HBITMAP CreateImageBitmap(const TBitmapImage& Image, int Width, int Height) {
  HBITMAP Result = 0;
  if (Image.Format == TPixelFormat::pfDevice) {
    if (Image.Monochrome) {
      Result = CreateBitmap(Width, Height, 1, 1, nullptr);
    } else {
      // The screen context is needed just to choose the colour layout, since a fresh memory
      // context would yield a monochrome bitmap.
      const HDC Screen = GetDC(0);
      Result = CreateCompatibleBitmap(Screen, Width, Height);
      ReleaseDC(0, Screen);
    }
  } else {
    const int Bits = BitsOf(Image.Format);
    std::vector<RGBQUAD> Colors;
    if (Bits <= 8) {
      Colors = Image.Palette ? ColorsOfPalette(Image.Palette) : DefaultColors(Bits);
      // The table can't exceed what the depth can index: a 256-colour palette on a pf4bit image is
      // cut to its first 16 colours.
      Colors.resize(std::min<std::size_t>(Colors.size(), std::size_t{1} << Bits));
    }
    Result = CreateDIB(Width, Height, Bits, Colors);
  }
  if (!Result) throw EOutOfResources(msg::OutOfResources);
  return Result;
}

// ---------------------------------------------------------------- canvas registry

class TBitmapCanvasRegistry {
public:
  // Guards Canvases. It is taken before a canvas's own lock, and that second lock is only tried,
  // never waited for.
  std::mutex Lock;
  std::vector<TBitmapCanvas*> Canvases;
};

TBitmapCanvasRegistry& Registry() {
  static TBitmapCanvasRegistry Instance;
  return Instance;
}

} // namespace

void DeselectBitmap(HBITMAP Image);

// The canvas of a bitmap: a memory context holding the bitmap's image, made when
// needed and given back when the platform frees idle contexts.
class TBitmapCanvas : public TCanvas {
public:
  explicit TBitmapCanvas(TBitmap& Owner) : FBitmap(Owner) {
    // Registration makes the canvas visible to DeselectBitmap and FreeMemoryContexts on other
    // threads, although it has no context yet.
    std::lock_guard Guard(Registry().Lock);
    Registry().Canvases.push_back(this);
  }
  ~TBitmapCanvas() override {
    {
      // The canvas leaves the list before its context is freed, so no other thread can find it
      // while it is being destroyed.
      std::lock_guard Guard(Registry().Lock);
      std::erase(Registry().Canvases, this);
    }
    FreeContext();
  }

  // The context without announcing a change: for drawing that only reads.
  HDC ReadHandle() {
    if (!HandleAllocated()) CreateHandle();
    return CurrentHandle();
  }

  // Safe to repeat: without a context it returns at once. Afterwards HandleAllocated is false and
  // the next ReadHandle builds a new context from the current image.
  void FreeContext() {
    const HDC DC = CurrentHandle();
    if (!DC) return;
    SetHandle(0);
    if (FOldPalette) SelectPalette(DC, FOldPalette, true);
    // Putting the original bitmap back releases the image, which can then be selected elsewhere or
    // deleted. GDI won't delete a bitmap that is still selected.
    if (FOldBitmap) SelectObject(DC, FOldBitmap);
    DeleteDC(DC);
    FOldBitmap = 0;
    FOldPalette = 0;
    FSelected = 0;
  }

  HBITMAP Selected() const { return FSelected.load(); }

protected:
  void CreateHandle() override {
    const HBITMAP Image = FBitmap.FImage->Handle;
    // Another canvas may hold the same image when two bitmaps share it after Assign. GDI would
    // refuse the SelectObject below until that context lets go.
    if (Image) DeselectBitmap(Image);
    const HDC DC = CreateCompatibleDC(0);
    if (!DC) throw EOutOfResources(msg::OutOfResources);
    // An empty bitmap still gets a context, with FSelected left at 0 and the context's default
    // bitmap in place.
    if (Image) {
      FOldBitmap = SelectObject(DC, Image);
      FSelected = Image;
    }
    if (FBitmap.FImage->Palette) {
      FOldPalette = SelectPalette(DC, FBitmap.FImage->Palette, true);
      RealizePalette(DC);
    }
    SetHandle(DC);
  }

private:
  TBitmap& FBitmap;
  HGDIOBJ FOldBitmap = 0;
  HPALETTE FOldPalette = 0;
  // Read by other threads' DeselectBitmap before they take this canvas's lock.
  std::atomic<HBITMAP> FSelected{0};
};

// A bitmap lives in one context at a time: idle canvas contexts that hold the
// image give it up before it is selected elsewhere.
void DeselectBitmap(HBITMAP Image) {
  std::lock_guard Guard(Registry().Lock);
  for (TBitmapCanvas* Canvas : Registry().Canvases) {
    // TryLock instead of a blocking lock: a thread holding its canvas's lock may be waiting in
    // CreateHandle for the registry lock, and waiting for it here would deadlock. A busy canvas
    // therefore keeps its image selected.
    if (Canvas->Selected() != Image || !Canvas->TryLock()) continue;
    Canvas->FreeContext();
    Canvas->Unlock();
  }
}

// Drops the contexts of idle canvases and skips busy ones. No pixels are lost, because they live
// in the image's bitmap and not in the context.
void FreeMemoryContexts() {
  std::lock_guard Guard(Registry().Lock);
  for (TBitmapCanvas* Canvas : Registry().Canvases) {
    if (!Canvas->TryLock()) continue;
    Canvas->FreeContext();
    Canvas->Unlock();
  }
}

// ---------------------------------------------------------------- image

TBitmapImage::~TBitmapImage() = default;

// Deletes both objects and zeroes the handles, so a second call does nothing. The bitmap must not
// be selected in a context at this point.
void TBitmapImage::FreeHandle() {
  if (Handle) DeleteObject(Handle);
  if (Palette) DeleteObject(Palette);
  Handle = 0;
  Palette = 0;
}

// ---------------------------------------------------------------- bitmap

TBitmap::TBitmap() : FImage(new TBitmapImage) {}

TBitmap::~TBitmap() {
  FCanvas.reset(); // gives the image back before the image goes
}

TCanvas* TBitmap::Canvas() {
  if (!FCanvas) {
    FCanvas = std::make_unique<TBitmapCanvas>(*this);
    // OnChanging runs HandleChanging before pixels change, which gives this bitmap its own copy of
    // a shared image. OnChange then passes the news on to the bitmap's own listeners.
    FCanvas->OnChanging = [this](TObject*) { HandleChanging(); };
    FCanvas->OnChange = [this](TObject*) { Changed(this); };
  }
  return FCanvas.get();
}

// The handle is borrowed: the image still owns it, other bitmaps may share it, and the canvas
// context may have it selected until Dormant or a similar call frees that context.
HBITMAP TBitmap::Handle() {
  return FImage->Handle;
}

bool TBitmap::HandleAllocated() const {
  return FImage->Handle != 0;
}

// Takes over the given handle instead of copying it. Size, depth and palette are read from the
// bitmap itself.
void TBitmap::SetHandle(HBITMAP Value) {
  auto* Image = new TBitmapImage;
  Image->Handle = Value;
  DIBSECTION Dib{};
  BITMAP Info{};
  // Asking for a DIBSECTION succeeds just for DIB sections, so it must come first; the plain
  // BITMAP query would also accept them and lose the pixel format.
  if (GetObject(Value, Dib)) {
    Image->Width = Dib.dsBm.bmWidth;
    Image->Height = Dib.dsBm.bmHeight;
    Image->Format = FormatOfBits(Dib.dsBmih.biBitCount);
    Image->Monochrome = Dib.dsBmih.biBitCount == 1;
    if (Dib.dsBmih.biBitCount <= 8) Image->Palette = PaletteOfColors(GetDIBColorTable(Value));
  } else if (GetObject(Value, Info)) {
    Image->Width = Info.bmWidth;
    Image->Height = Info.bmHeight;
    Image->Monochrome = Info.bmBitsPixel == 1;
  }
  NewImage(Image);
  Changed(this);
}

TBitmapHandleType TBitmap::HandleType() {
  return FImage->Format == TPixelFormat::pfDevice ? TBitmapHandleType::bmDDB
                                                  : TBitmapHandleType::bmDIB;
}

void TBitmap::SetHandleType(TBitmapHandleType Value) {
  if (Value == HandleType()) return;
  if (Value == TBitmapHandleType::bmDDB) {
    NewImage(CopyOfImage(FImage->Width, FImage->Height, TPixelFormat::pfDevice, Monochrome()));
  } else {
    // Colour device bitmaps become 32-bit and monochrome ones 1-bit, whatever depth the screen
    // has.
    NewImage(CopyOfImage(FImage->Width, FImage->Height,
                         Monochrome() ? TPixelFormat::pf1bit : TPixelFormat::pf32bit,
                         Monochrome()));
  }
  Changed(this);
}

TPixelFormat TBitmap::PixelFormat() {
  return FImage->Format;
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  if (Value == PixelFormat()) return;
  // A custom format has no bit depth to create a bitmap with. The check follows the equality test,
  // so setting pfCustom on an image already in that format is a no-op.
  if (Value == TPixelFormat::pfCustom) throw EInvalidGraphic(msg::InvalidBitmap);
  const bool Mono =
      Value == TPixelFormat::pf1bit || (Value == TPixelFormat::pfDevice && FImage->Monochrome);
  NewImage(CopyOfImage(FImage->Width, FImage->Height, Value, Mono));
  Changed(this);
}

bool TBitmap::Monochrome() {
  return FImage->Monochrome;
}

void TBitmap::SetMonochrome(bool Value) {
  if (Value == Monochrome()) return;
  // The result is a device bitmap in both directions: a pf24bit image made monochrome also changes
  // its format to pfDevice.
  NewImage(CopyOfImage(FImage->Width, FImage->Height, TPixelFormat::pfDevice, Value));
  Changed(this);
}

HPALETTE TBitmap::GetPalette() {
  return FImage->Palette;
}

// Takes ownership of the palette and deletes the previous one.
void TBitmap::SetPalette(HPALETTE Value) {
  if (Value == FImage->Palette) return;
  // A shared image is copied first, so the other bitmaps using it keep their palette. The context
  // is freed next because the old palette may be selected there, and must not be when it is
  // deleted.
  FreeImage();
  if (FCanvas) FCanvas->FreeContext();
  if (FImage->Palette) DeleteObject(FImage->Palette);
  FImage->Palette = Value;
  // An indexed image shows its palette: the colour table follows it.
  if (Value && FImage->Handle && BitsOf(FImage->Format) > 0 && BitsOf(FImage->Format) <= 8)
    SetDIBColorTable(FImage->Handle, 0, ColorsOfPalette(Value));
  SetPaletteModified(Value != 0);
  Changed(this);
}

TColor TBitmap::TransparentColor() {
  if (FTransparentMode == TTransparentMode::tmFixed) return FTransparentColor;
  if (Empty()) return clNone;
  if (Monochrome()) return clWhite;
  // In automatic mode the bottom-left pixel decides. The fixed colour, the empty image and the
  // monochrome case have been handled above.
  return Canvas()->Pixels(0, Height() - 1);
}

void TBitmap::SetTransparentColor(TColor Value) {
  if (Value == FTransparentColor) return;
  FTransparentColor = Value;
  // The colour sets the mode too: clDefault means automatic, any other value fixed.
  FTransparentMode = Value == clDefault ? TTransparentMode::tmAuto : TTransparentMode::tmFixed;
  Changed(this);
}

void TBitmap::SetTransparentMode(TTransparentMode Value) {
  if (Value == FTransparentMode) return;
  if (Value == TTransparentMode::tmAuto)
    SetTransparentColor(clDefault);
  else
    SetTransparentColor(TransparentColor());
}

bool TBitmap::GetEmpty() {
  return FImage->Handle == 0;
}
int TBitmap::GetWidth() {
  return FImage->Width;
}
int TBitmap::GetHeight() {
  return FImage->Height;
}

void TBitmap::SetWidthImpl(int Value) {
  if (Value == FImage->Width) return;
  // Pixels are cropped or extended, not scaled. On a new bitmap, width 100 gives a 100x0 image
  // without a handle; setting height 50 afterwards creates the real 100x50 bitmap.
  NewImage(CopyOfImage(Value, FImage->Height, FImage->Format, FImage->Monochrome));
  Changed(this);
}

void TBitmap::SetHeightImpl(int Value) {
  if (Value == FImage->Height) return;
  NewImage(CopyOfImage(FImage->Width, Value, FImage->Format, FImage->Monochrome));
  Changed(this);
}

void TBitmap::NewImage(TBitmapImage* Image) {
  // The new reference is taken before the old one is dropped, and the context is freed in between,
  // since the old bitmap may be deleted with its last reference and must not be selected then.
  // Callers announce the change themselves.
  TSharedRef<TBitmapImage> Holder(Image);
  if (FCanvas) FCanvas->FreeContext();
  FImage = std::move(Holder);
}

// A new image in the given format and size holding this image's pixels at its
// top-left; new area takes the canvas's brush colour. Palettes are copied.
TBitmapImage* TBitmap::CopyOfImage(int NewWidth, int NewHeight, TPixelFormat Format, bool Mono) {
  // A monochrome device bitmap holds black and white alone: a one-bit image of
  // other colours (a two-colour GIF frame, say) goes to a colour device bitmap,
  // or every pixel that is not white would come out black.
  if (Format == TPixelFormat::pfDevice && Mono && FImage->Handle &&
      FImage->Format == TPixelFormat::pf1bit) {
    for (const RGBQUAD& Q : GetDIBColorTable(FImage->Handle)) {
      const int Sum = Q.rgbRed + Q.rgbGreen + Q.rgbBlue;
      const bool Grey = Q.rgbRed == Q.rgbGreen && Q.rgbGreen == Q.rgbBlue;
      // Black sums to 0 and white to 765. Red (255, 0, 0) isn't grey, and a mid grey of 128 sums
      // to 384, so either one turns the copy into a colour bitmap.
      if (!Grey || (Sum != 0 && Sum != 3 * 255)) Mono = false;
    }
  }
  auto Image = std::make_unique<TBitmapImage>();
  Image->Width = std::max(NewWidth, 0);
  Image->Height = std::max(NewHeight, 0);
  Image->Format = Format;
  Image->Monochrome = Mono;
  Image->Palette = CopyPalette(FImage->Palette);
  if (Format == TPixelFormat::pf1bit && Image->Palette) {
    // A one-bit image keeps two colours of its palette at most.
    auto Colors = ColorsOfPalette(Image->Palette);
    // A larger palette is dropped whole, not cut to two entries, which might be two similar
    // colours. CreateImageBitmap then falls back to black and white.
    if (Colors.size() > 2) {
      DeleteObject(Image->Palette);
      Image->Palette = 0;
    }
  }
  // With either side 0 there is nothing to allocate, but size, format and palette are kept for
  // when the other side is set.
  if (Image->Width == 0 || Image->Height == 0) return Image.release();

  TBitmapHandle Result(CreateImageBitmap(*Image, Image->Width, Image->Height));
  // An indexed image without a palette adopts the colour table it was created with, so later
  // copies reproduce the same colours.
  if (!Image->Palette && BitsOf(Format) > 0 && BitsOf(Format) <= 8)
    Image->Palette = PaletteOfColors(GetDIBColorTable(Result.get()));
  {
    // The inner scope ends both memory contexts before the bitmap is handed to the image, so it
    // isn't left selected anywhere.
    TMemoryDC Dest(Result.get());
    // Only area the old image does not cover takes the brush.
    if (!FImage->Handle || Image->Width > FImage->Width || Image->Height > FImage->Height) {
      const TColor Fill = FCanvas ? FCanvas->Brush().Color : clWhite;
      SetDCBrushColor(Dest.Handle(), ColorToRGB(Fill));
      // The whole target is filled and the copy below covers the overlap: growing 60x40 to 100x40
      // leaves columns 60 to 99 in the brush colour.
      PatBlt(Dest.Handle(), 0, 0, Image->Width, Image->Height, PATCOPY);
    }
    if (FImage->Handle) {
      // The source may still be selected in a canvas context, and a bitmap can be in one context
      // at a time.
      DeselectBitmap(FImage->Handle);
      TMemoryDC Source(FImage->Handle, FImage->Palette);
      // Colour to monochrome keeps white as white; monochrome to colour is black on white.
      SetBkColor(Source.Handle(), RGB(255, 255, 255));
      SetTextColor(Dest.Handle(), RGB(0, 0, 0));
      SetBkColor(Dest.Handle(), RGB(255, 255, 255));
      BitBlt(Dest.Handle(), 0, 0, std::min(Image->Width, FImage->Width),
             std::min(Image->Height, FImage->Height), Source.Handle(), 0, 0, SRCCOPY);
    }
  }
  Image->Handle = Result.release();
  return Image.release();
}

// Copy on write: with a single owner nothing happens, otherwise this bitmap switches to a private
// copy with the same size and format. Call it before altering the image in place.
void TBitmap::FreeImage() {
  if (FImage->RefCount() <= 1) return;
  NewImage(CopyOfImage(FImage->Width, FImage->Height, FImage->Format, FImage->Monochrome));
}

void TBitmap::HandleChanging() {
  FreeImage();
}

void TBitmap::Dormant() {
  // A canvas that is in use keeps its context. The image itself is untouched, so the next use of
  // the canvas just rebuilds the context.
  if (FCanvas && FCanvas->TryLock()) {
    FCanvas->FreeContext();
    FCanvas->Unlock();
  }
}

void TBitmap::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    NewImage(new TBitmapImage);
    Changed(this);
    return;
  }
  if (auto* Other = dynamic_cast<TBitmap*>(Source)) {
    if (Other == this) return;
    // No pixels are copied: both bitmaps share one image until HandleChanging or SetPalette
    // separates them.
    NewImage(Other->FImage.get());
    FTransparentColor = Other->FTransparentColor;
    FTransparentMode = Other->FTransparentMode;
    FTransparent = Other->FTransparent;
    Changed(this);
    return;
  }
  TGraphic::Assign(Source);
}

namespace {
void PlatformBitmapDraw(TBitmap& Bitmap, TCanvas& ACanvas, const TRect& R) {
  Bitmap.DrawImage(ACanvas, R);
}
// Constant initialisation means the entry is already valid if static initialisers elsewhere draw
// or replace it.
constinit std::atomic<TBitmapDrawEntry> BitmapDrawEntry{PlatformBitmapDraw};
} // namespace

// Returns the previous entry so that a replacement can call it or restore it later. Passing null
// brings back the platform's drawing.
TBitmapDrawEntry ReplaceBitmapDrawEntry(TBitmapDrawEntry Entry) {
  return BitmapDrawEntry.exchange(Entry ? Entry : PlatformBitmapDraw);
}

void TBitmap::Draw(TCanvas& ACanvas, const TRect& R) {
  // Classes derived from TBitmap keep the platform's drawing.
  if (typeid(*this) == typeid(TBitmap))
    BitmapDrawEntry.load()(*this, ACanvas, R);
  else
    DrawImage(ACanvas, R);
}

void TBitmap::DrawImage(TCanvas& ACanvas, const TRect& R) {
  if (Empty()) return;
  const HDC Dest = ACanvas.Handle();
  // ReadHandle avoids announcing a change, so merely drawing a shared image doesn't force a copy
  // of it.
  const HDC Source = static_cast<TBitmapCanvas*>(Canvas())->ReadHandle();
  const int W = Width(), H = Height();
  const int DW = R.Right - R.Left, DH = R.Bottom - R.Top;
  TSavedDC Saved(Dest);
  if (FImage->Palette) {
    SelectPalette(Dest, FImage->Palette, true);
    RealizePalette(Dest);
  }
  if (Monochrome()) {
    SetTextColor(Dest, RGB(0, 0, 0));
    SetBkColor(Dest, RGB(255, 255, 255));
  } else {
    SetStretchBltMode(Dest, COLORONCOLOR);
  }
  if (Transparent()) {
    // Keyed copy: D ^ S, cleared where opaque, ^ S again leaves S where opaque
    // and D where the key colour was.
    TBitmapHandle Mask(CreateBitmap(W, H, 1, 1, nullptr));
    TMemoryDC MaskDC(Mask.get());
    // The mask keeps the three colour bytes and drops the top byte, so the comparison is with a
    // plain RGB value.
    const COLORREF Former = SetBkColor(Source, ColorToRGB(TransparentColor()) & 0xFFFFFF);
    BitBlt(MaskDC.Handle(), 0, 0, W, H, Source, 0, 0, SRCCOPY);
    // Source is the bitmap's own canvas context and outlives this call, so its background colour
    // is put back.
    SetBkColor(Source, Former);
    SetStretchBltMode(Dest, COLORONCOLOR);
    // These colours expand the mask to full black and white on a colour target. Other colours
    // would let the AND below clear or keep the wrong bits.
    SetTextColor(Dest, RGB(0, 0, 0));
    SetBkColor(Dest, RGB(255, 255, 255));
    // With D = 0x0F and S = 0x35 the first step gives 0x3A. Where opaque, the mask clears it to 0
    // and the last step leaves 0x35; where transparent, 0x3A ^ 0x35 restores 0x0F.
    StretchBlt(Dest, R.Left, R.Top, DW, DH, Source, 0, 0, W, H, SRCINVERT);
    StretchBlt(Dest, R.Left, R.Top, DW, DH, MaskDC.Handle(), 0, 0, W, H, SRCAND);
    StretchBlt(Dest, R.Left, R.Top, DW, DH, Source, 0, 0, W, H, SRCINVERT);
  } else {
    // The canvas's copy mode applies to opaque drawing alone; the keyed copy above needs its own
    // fixed raster operations.
    StretchBlt(Dest, R.Left, R.Top, DW, DH, Source, 0, 0, W, H, ACanvas.CopyMode());
  }
  ACanvas.Changed();
}

void TBitmap::LoadFromStream(TStream& Stream) {
  // The new image is built completely before NewImage installs it, so an exception on the way
  // leaves the current picture as it was.
  const BitmapFileImage File = ReadBitmapFile(Stream);
  const int Bits = File.Header.biBitCount;
  TBitmapHandle Handle(CreateDIB(File.Header.biWidth, File.Header.biHeight, Bits, File.Colors));
  if (!Handle.get()) throw EOutOfResources(msg::OutOfResources);
  DIBSECTION Dib{};
  GetObject(Handle.get(), Dib);
  // DIB rows are padded to four bytes: 3 pixels at 24 bits take 12 bytes, not 9. The copy length
  // is the smaller of this size and the data read.
  const std::size_t Size = static_cast<std::size_t>(BytesPerScanline(File.Header.biWidth, Bits)) *
                           static_cast<std::size_t>(File.Header.biHeight);
  std::memcpy(Dib.dsBm.bmBits, File.Rows.data(), std::min(Size, File.Rows.size()));

  auto Image = std::make_unique<TBitmapImage>();
  Image->Width = File.Header.biWidth;
  Image->Height = File.Header.biHeight;
  Image->Format = FormatOfBits(Bits);
  Image->Monochrome = Bits == 1;
  Image->Palette = PaletteOfColors(File.Colors);
  Image->Handle = Handle.release();
  NewImage(Image.release());
  Changed(this);
}

void TBitmap::SaveToClipboardFormat(unsigned& Format, THandle& Data, HPALETTE& Palette) {
  Format = CF_BITMAP;
  Data = 0;
  Palette = 0;
  if (Empty()) return;
  TSharedRef<TBitmapImage> Copy(
      CopyOfImage(FImage->Width, FImage->Height, TPixelFormat::pfDevice, FImage->Monochrome));
  // Taking the handles out of the temporary image passes them to the caller; left in place, they
  // would be freed with it.
  Data = std::exchange(Copy->Handle, 0);
  Palette = std::exchange(Copy->Palette, 0);
}

void TBitmap::LoadFromClipboardFormat(unsigned Format, THandle Data, HPALETTE Palette) {
  BITMAP Info{};
  // Anything but a readable CF_BITMAP is rejected before the current image is touched.
  if (Format != CF_BITMAP || !GetObject(static_cast<HBITMAP>(Data), Info))
    throw EInvalidGraphic("Unsupported clipboard format");
  const bool Mono = Info.bmBitsPixel == 1;
  HBITMAP Copy = 0;
  if (Mono) {
    Copy = CreateBitmap(Info.bmWidth, Info.bmHeight, 1, 1, nullptr);
  } else {
    const HDC Screen = GetDC(0);
    Copy = CreateCompatibleBitmap(Screen, Info.bmWidth, Info.bmHeight);
    ReleaseDC(0, Screen);
  }
  TBitmapHandle Result(Copy);
  if (!Result.get()) throw EOutOfResources(msg::OutOfResources);
  {
    // The data is copied and stays with the caller. It may be the image of one of our own bitmaps,
    // so an idle canvas has to release it first.
    DeselectBitmap(static_cast<HBITMAP>(Data));
    TMemoryDC Source(static_cast<HBITMAP>(Data), Palette), Dest(Result.get());
    SetBkColor(Source.Handle(), RGB(255, 255, 255));
    SetTextColor(Dest.Handle(), RGB(0, 0, 0));
    SetBkColor(Dest.Handle(), RGB(255, 255, 255));
    BitBlt(Dest.Handle(), 0, 0, Info.bmWidth, Info.bmHeight, Source.Handle(), 0, 0, SRCCOPY);
  }
  auto Image = std::make_unique<TBitmapImage>();
  Image->Width = Info.bmWidth;
  Image->Height = Info.bmHeight;
  Image->Format = TPixelFormat::pfDevice;
  Image->Monochrome = Mono;
  Image->Palette = CopyPalette(Palette);
  Image->Handle = Result.release();
  NewImage(Image.release());
  Changed(this);
}

void TBitmap::SaveToStream(TStream& Stream) {
  // An empty bitmap writes nothing at all, not even a header.
  if (Empty()) return;
  int Bits = BitsOf(FImage->Format);
  // Device bitmaps have no fixed depth of their own, so they are saved as 1 bit when monochrome
  // and 32 bits otherwise.
  if (FImage->Format == TPixelFormat::pfDevice) Bits = FImage->Monochrome ? 1 : 32;
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = FImage->Width;
  Info.bmiHeader.biHeight = FImage->Height;
  Info.bmiHeader.biBitCount = static_cast<std::uint16_t>(Bits);
  BitmapFileImage File;
  File.Rows.resize(static_cast<std::size_t>(BytesPerScanline(FImage->Width, Bits)) *
                   static_cast<std::size_t>(FImage->Height));
  {
    // GetDIBits requires that the bitmap isn't selected in a context.
    DeselectBitmap(FImage->Handle);
    const HDC Screen = GetDC(0);
    GetDIBits(Screen, FImage->Handle, 0, static_cast<unsigned>(FImage->Height), File.Rows.data(),
              Info, DIB_RGB_COLORS);
    ReleaseDC(0, Screen);
  }
  if (Bits <= 8) {
    // A device bitmap reaches this branch just when it is monochrome, and it has no colour table
    // to read, so black and white are supplied in index order.
    File.Colors = FImage->Format == TPixelFormat::pfDevice
                      ? std::vector<RGBQUAD>{{0, 0, 0, 0}, {255, 255, 255, 0}}
                      : GetDIBColorTable(FImage->Handle);
  }
  File.Header = Info.bmiHeader;
  // These fields are set after GetDIBits, which may write to the header, so that they match the
  // rows and colours actually saved. Above 8 bits the colour count is 0.
  File.Header.biSize = 40;
  File.Header.biSizeImage = static_cast<std::uint32_t>(File.Rows.size());
  File.Header.biClrUsed = static_cast<std::uint32_t>(File.Colors.size());
  WriteBitmapFile(Stream, File);
}

} // namespace rx
