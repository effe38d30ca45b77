// The platform's graphics classes: colours, canvases, graphics, bitmaps, icons
// and the picture container with its file and clipboard format registry.
#pragma once

#include "platform/core/Core.h"
#include "platform/graphics/Gdi.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace rx {

// ---------------------------------------------------------------- colours

// An RGB value (red in the low byte), a system colour (high byte 0xFF), or one of
// the special values below.
using TColor = std::int32_t;

inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor SystemColor(int Index) {
  return static_cast<TColor>(0xFF000000u | Index);
}
inline constexpr TColor clWindow = SystemColor(5);
inline constexpr TColor clWindowText = SystemColor(8);
inline constexpr TColor clBtnFace = SystemColor(15);

// The RGB value of a colour: system colours resolved, every other value unchanged.
COLORREF ColorToRGB(TColor Color);

// ---------------------------------------------------------------- shared images

// A holder of data shared between copies, counted by its holders.
class TSharedImage {
public:
  virtual ~TSharedImage() = default;
  void Reference() { ++FRefCount; }
  // Drops one holder; the last one frees the image (FreeHandle first).
  void Release();
  int RefCount() const { return FRefCount; }

protected:
  virtual void FreeHandle() = 0;

private:
  std::atomic<int> FRefCount{0};
};

// One counted reference to a shared image: taken on construction or copy,
// released on destruction or reassignment, so no path can forget a Release.
template <class T> class TSharedRef {
public:
  TSharedRef() = default;
  explicit TSharedRef(T* Image) : FImage(Image) {
    if (FImage) FImage->Reference();
  }
  TSharedRef(const TSharedRef& Other) : TSharedRef(Other.FImage) {}
  TSharedRef(TSharedRef&& Other) noexcept : FImage(Other.FImage) { Other.FImage = nullptr; }
  TSharedRef& operator=(TSharedRef Other) noexcept {
    std::swap(FImage, Other.FImage);
    return *this;
  }
  ~TSharedRef() {
    if (FImage) FImage->Release();
  }
  T* get() const { return FImage; }
  T* operator->() const { return FImage; }
  T& operator*() const { return *FImage; }
  explicit operator bool() const { return FImage != nullptr; }

private:
  T* FImage = nullptr;
};

// ---------------------------------------------------------------- canvas

class TGraphic;

enum class TBrushStyle { bsSolid, bsClear };
enum class TPenStyle { psSolid, psDash, psClear };

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::bsSolid;
};

struct TPen {
  TColor Color = clBlack;
  TPenStyle Style = TPenStyle::psSolid;
  int Width = 1;
};

using TCopyMode = std::uint32_t;
inline constexpr TCopyMode cmSrcCopy = SRCCOPY;

// A drawing surface over a device context. Asking for the context (Handle) first
// raises OnChanging, as every drawing operation does; drawing ends with OnChange.
class TCanvas : public TPersistent {
public:
  TCanvas();
  ~TCanvas() override;

  HDC Handle();
  void SetHandle(HDC Value);
  bool HandleAllocated() const { return FHandle != 0; }

  // Re-entrant: the thread holding the lock may take it again.
  void Lock();
  void Unlock();
  bool TryLock();
  int LockCount() const { return FLockCount; }

  // Brush and pen are applied at each drawing call; change them freely.
  TBrush& Brush() { return FBrush; }
  TPen& Pen() { return FPen; }
  TCopyMode CopyMode() const { return FCopyMode; }
  void SetCopyMode(TCopyMode Value) { FCopyMode = Value; }

  void FillRect(const TRect& R);
  void Rectangle(int Left, int Top, int Right, int Bottom);
  void Draw(int X, int Y, TGraphic* Graphic);
  void StretchDraw(const TRect& R, TGraphic* Graphic);
  TColor Pixels(int X, int Y);
  void SetPixels(int X, int Y, TColor Value);
  // Copies Source's rectangle onto R of this canvas with CopyMode.
  void CopyRect(const TRect& R, TCanvas& Source, const TRect& SourceRect);

  TNotifyEvent OnChanging;
  TNotifyEvent OnChange;

  virtual void Changing();
  virtual void Changed();

protected:
  // Makes a context when Handle is asked for without one; the default has none.
  virtual void CreateHandle() {}
  // The context as it stands, without the change notification of Handle.
  HDC CurrentHandle() const { return FHandle; }

private:
  void ApplyBrush(HDC DC);

  HDC FHandle = 0;
  TBrush FBrush;
  TPen FPen;
  TCopyMode FCopyMode = cmSrcCopy;
  std::recursive_mutex FLock;
  std::atomic<int> FLockCount{0};
};

// ---------------------------------------------------------------- graphics

enum class TProgressStage { psStarting, psRunning, psEnding };
using TProgressEvent =
    std::function<void(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone,
                       bool RedrawNow, const TRect& R, const std::string& Msg)>;

using THandle = std::uintptr_t;

// The abstract picture: anything a canvas can draw and a stream can hold.
class TGraphic : public TPersistent {
public:
  TGraphic() = default;

  bool Empty() { return GetEmpty(); }
  int Width() { return GetWidth(); }
  int Height() { return GetHeight(); }
  void SetWidth(int Value) { SetWidthImpl(Value); }
  void SetHeight(int Value) { SetHeightImpl(Value); }
  HPALETTE Palette() { return GetPalette(); }
  bool Transparent() { return GetTransparent(); }
  void SetTransparent(bool Value) { SetTransparentImpl(Value); }
  bool PaletteModified() const { return FPaletteModified; }
  void SetPaletteModified(bool Value) { FPaletteModified = Value; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value);

  // Draws the graphic stretched into R (the canvas calls this from Draw and StretchDraw).
  virtual void Draw(TCanvas& ACanvas, const TRect& R) = 0;
  virtual bool Equals(TGraphic* Graphic);
  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual void SaveToStream(TStream& Stream) = 0;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);
  // Clipboard transfer; the default offers and takes nothing.
  virtual void LoadFromClipboardFormat(unsigned Format, THandle Data, HPALETTE Palette);
  virtual void SaveToClipboardFormat(unsigned& Format, THandle& Data, HPALETTE& Palette);
  // The persisted "Data" value; the default is the graphic's stream form.
  virtual void ReadData(TStream& Stream) { LoadFromStream(Stream); }
  virtual void WriteData(TStream& Stream) { SaveToStream(Stream); }

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

  virtual void Changed(TObject* Sender);
  void Progress(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                const TRect& R, const std::string& Msg);

protected:
  virtual bool GetEmpty() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual void SetWidthImpl(int Value) = 0;
  virtual void SetHeightImpl(int Value) = 0;
  virtual HPALETTE GetPalette() { return 0; }
  virtual void SetPalette(HPALETTE) {}
  virtual bool GetTransparent() { return FTransparent; }
  virtual void SetTransparentImpl(bool Value);

protected:
  bool FTransparent = false;

private:
  bool FPaletteModified = false;
  bool FModified = false;
};

// A graphic class as the picture registry knows it.
using TGraphicFactory = std::unique_ptr<TGraphic> (*)();
struct TGraphicClass {
  std::string Name;
  TGraphicFactory Create;
};
template <class T> const TGraphicClass* GraphicClassOf() {
  static const TGraphicClass Class{ClassNameOf(typeid(T)),
                                   [] { return std::unique_ptr<TGraphic>(new T()); }};
  return &Class;
}

// ---------------------------------------------------------------- bitmaps

enum class TBitmapHandleType { bmDIB, bmDDB };
enum class TPixelFormat {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};
enum class TTransparentMode { tmAuto, tmFixed };

class TBitmap;

// The bitmap data shared between copies of a TBitmap.
class TBitmapImage : public TSharedImage {
public:
  ~TBitmapImage() override;
  HBITMAP Handle = 0; // 0 while either side is 0
  HPALETTE Palette = 0;
  int Width = 0;
  int Height = 0;
  TPixelFormat Format = TPixelFormat::pfDevice; // pfDevice: a device-dependent image
  bool Monochrome = false;

protected:
  void FreeHandle() override;
};

class TBitmapCanvas;

class TBitmap : public TGraphic {
public:
  TBitmap();
  ~TBitmap() override;

  TCanvas* Canvas();
  // The bitmap's handle, creating an empty-sized one when there is none yet.
  HBITMAP Handle();
  void SetHandle(HBITMAP Value);
  bool HandleAllocated() const;
  TBitmapHandleType HandleType();
  void SetHandleType(TBitmapHandleType Value);
  TPixelFormat PixelFormat();
  void SetPixelFormat(TPixelFormat Value);
  bool Monochrome();
  void SetMonochrome(bool Value);
  void SetPalette(HPALETTE Value) override;
  // The transparent colour: the fixed one, or in tmAuto mode the colour of the
  // bottom-left pixel.
  TColor TransparentColor();
  void SetTransparentColor(TColor Value);
  TTransparentMode TransparentMode() const { return FTransparentMode; }
  void SetTransparentMode(TTransparentMode Value);

  void Assign(TPersistent* Source) override;
  // A plain TBitmap draws through the bitmap drawing entry (see
  // ReplaceBitmapDrawEntry); derived classes draw with DrawImage directly.
  void Draw(TCanvas& ACanvas, const TRect& R) override;
  // The platform's own drawing of the bitmap.
  void DrawImage(TCanvas& ACanvas, const TRect& R);
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;
  // CF_BITMAP: a device-dependent copy of the image and a copy of its palette,
  // both the caller's; an empty bitmap gives 0 for both.
  void SaveToClipboardFormat(unsigned& Format, THandle& Data, HPALETTE& Palette) override;
  // Takes a device-dependent copy of the CF_BITMAP handle Data and a copy of
  // Palette; the handles stay the caller's. Any other format, or a handle that
  // is not a bitmap, raises EInvalidGraphic.
  void LoadFromClipboardFormat(unsigned Format, THandle Data, HPALETTE Palette) override;
  // Takes a private copy of a shared image; the canvas calls it before a change.
  void FreeImage();
  // Releases the canvas's memory context when nobody holds the canvas lock.
  void Dormant();

  // Whether this bitmap currently shares its image with another bitmap.
  bool SharesImageWith(const TBitmap& Other) const { return FImage.get() == Other.FImage.get(); }

protected:
  bool GetEmpty() override;
  int GetWidth() override;
  int GetHeight() override;
  void SetWidthImpl(int Value) override;
  void SetHeightImpl(int Value) override;
  HPALETTE GetPalette() override;

private:
  friend class TBitmapCanvas;
  void NewImage(TBitmapImage* Image);
  TBitmapImage* CopyOfImage(int NewWidth, int NewHeight, TPixelFormat Format, bool Monochrome);
  void HandleChanging(); // the canvas's OnChanging

  TSharedRef<TBitmapImage> FImage;
  std::unique_ptr<TBitmapCanvas> FCanvas;
  TColor FTransparentColor = clDefault;
  TTransparentMode FTransparentMode = TTransparentMode::tmAuto;
};

// The drawing entry of plain TBitmap objects. It starts as the platform's own
// drawing (DrawImage); installing another returns the former one. Any thread.
using TBitmapDrawEntry = void (*)(TBitmap& Bitmap, TCanvas& ACanvas, const TRect& R);
TBitmapDrawEntry ReplaceBitmapDrawEntry(TBitmapDrawEntry Entry);

// Releases the memory contexts of every bitmap canvas that nobody has locked.
// The interface thread's message loop calls it after each message.
void FreeMemoryContexts();

// ---------------------------------------------------------------- icons

// An icon: a colour image and a monochrome mask (1 = see-through), drawn over
// whatever lies beneath; always transparent.
class TIcon : public TGraphic {
public:
  TIcon();
  ~TIcon() override;
  // Makes the icon from a colour image and a mask of the same size (copied).
  void SetImage(TBitmap& Color, TBitmap& Mask);
  void Draw(TCanvas& ACanvas, const TRect& R) override;
  void Assign(TPersistent* Source) override;
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;

protected:
  bool GetEmpty() override { return FColor == 0; }
  int GetWidth() override { return FWidth; }
  int GetHeight() override { return FHeight; }
  void SetWidthImpl(int Value) override;
  void SetHeightImpl(int Value) override;

private:
  void Clear();
  HBITMAP FColor = 0;
  HBITMAP FMask = 0;
  int FWidth = 0;
  int FHeight = 0;
};

// ---------------------------------------------------------------- pictures

inline constexpr unsigned CF_BITMAP = 2;

// Holds one graphic of any registered class and knows which class reads which
// file extension and clipboard format.
class TPicture : public TPersistent {
public:
  TPicture();
  ~TPicture() override;

  TGraphic* Graphic() const { return FGraphic.get(); }
  void SetGraphic(TGraphic* Value); // takes a copy through Assign
  int Width() const;
  int Height() const;

  // Creates a graphic of the class registered for the file's extension and loads it.
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);
  void LoadFromClipboardFormat(unsigned Format, THandle Data, HPALETTE Palette);
  static bool SupportsClipboardFormat(unsigned Format);
  void Assign(TPersistent* Source) override;

  static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                 const TGraphicClass* Class);
  static void RegisterClipboardFormat(unsigned Format, const TGraphicClass* Class);
  static void UnregisterGraphicClass(const TGraphicClass* Class);
  // The class registered for an extension (without dot, any case), or nullptr.
  static const TGraphicClass* FileFormatClass(const std::string& Extension);
  // "Description (*.ext)|*.ext" entries joined by '|', for one class or all.
  static std::string GraphicFilter(const TGraphicClass* Class);

  TNotifyEvent OnChange;

protected:
  void AssignTo(TPersistent* Dest) override;

private:
  void Changed(TObject* Sender);
  void Replace(std::unique_ptr<TGraphic> Value);
  std::unique_ptr<TGraphic> FGraphic;
};

} // namespace rx
