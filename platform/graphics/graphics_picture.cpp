// The icon graphic and the picture that holds any registered graphic.
#include "platform/graphics/Graphics.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace rx {

// ---------------------------------------------------------------- icon

TIcon::TIcon() {
  FTransparent = true;
}

TIcon::~TIcon() {
  Clear();
}

// Resets the handles and the size as it deletes, so a second call does nothing. It raises no
// change itself; SetImage and Assign report one once the icon is in its new state.
void TIcon::Clear() {
  if (FColor) DeleteObject(FColor);
  if (FMask) DeleteObject(FMask);
  FColor = FMask = 0;
  FWidth = FHeight = 0;
}

void TIcon::SetImage(TBitmap& Color, TBitmap& Mask) {
  const int W = Color.Width(), H = Color.Height();
  if (W <= 0 || H <= 0 || Mask.Width() != W || Mask.Height() != H)
    throw EInvalidGraphic(msg::InvalidIcon);
  const HDC Screen = GetDC(0);
  // Both handles are owned locally until everything has been drawn, so an exception frees them and
  // leaves the icon's present image alone.
  TBitmapHandle NewColor(CreateCompatibleBitmap(Screen, W, H));
  ReleaseDC(0, Screen);
  TBitmapHandle NewMask(CreateBitmap(W, H, 1, 1, nullptr));
  if (!NewColor.get() || !NewMask.get()) throw EOutOfResources(msg::OutOfResources);
  {
    TMemoryDC ColorDC(NewColor.get()), MaskDC(NewMask.get());
    TCanvas& MaskSource = *Mask.Canvas();
    TCanvas& ColorSource = *Color.Canvas();
    // The mask keeps white (see-through) as 1; the colour image is black where
    // the mask is set, so that drawing can OR it over the cleared places.
    SetBkColor(MaskSource.Handle(), RGB(255, 255, 255));
    BitBlt(MaskDC.Handle(), 0, 0, W, H, MaskSource.Handle(), 0, 0, SRCCOPY);
    BitBlt(ColorDC.Handle(), 0, 0, W, H, ColorSource.Handle(), 0, 0, SRCCOPY);
    SetTextColor(ColorDC.Handle(), RGB(255, 255, 255));
    SetBkColor(ColorDC.Handle(), RGB(0, 0, 0));
    // In this blit a mask bit of 1 becomes the black background and 0 the white text colour. A
    // pixel 0x336699 thus stays as it is under 0 (AND 0xFFFFFF) and turns to 0 under 1.
    BitBlt(ColorDC.Handle(), 0, 0, W, H, MaskDC.Handle(), 0, 0, SRCAND);
  }
  Clear();
  FColor = NewColor.release();
  FMask = NewMask.release();
  FWidth = W;
  FHeight = H;
  Changed(this);
}

void TIcon::Draw(TCanvas& ACanvas, const TRect& R) {
  if (Empty()) return;
  const HDC Dest = ACanvas.Handle();
  TSavedDC Saved(Dest);
  // With these colours a mask bit of 0 blits as black and 1 as white: SRCAND clears the
  // destination where the icon is solid and keeps it elsewhere, then SRCPAINT ORs the colours in.
  // Where the mask is 1 the colour image is black, so the OR leaves the destination unchanged.
  SetTextColor(Dest, RGB(0, 0, 0));
  SetBkColor(Dest, RGB(255, 255, 255));
  // COLORONCOLOR drops surplus rows and columns when shrinking instead of combining them, so mask
  // and colours lose the same ones.
  SetStretchBltMode(Dest, COLORONCOLOR);
  TMemoryDC ColorDC(FColor), MaskDC(FMask);
  const int DW = R.Right - R.Left, DH = R.Bottom - R.Top;
  StretchBlt(Dest, R.Left, R.Top, DW, DH, MaskDC.Handle(), 0, 0, FWidth, FHeight, SRCAND);
  StretchBlt(Dest, R.Left, R.Top, DW, DH, ColorDC.Handle(), 0, 0, FWidth, FHeight, SRCPAINT);
  ACanvas.Changed();
}

void TIcon::Assign(TPersistent* Source) {
  if (auto* Other = dynamic_cast<TIcon*>(Source)) {
    if (Other == this) return;
    if (Other->Empty()) {
      Clear();
      Changed(this);
      return;
    }
    // Through bitmaps: the icon's parts are plain device bitmaps.
    TBitmap Color, Mask;
    Color.SetWidth(Other->FWidth);
    Color.SetHeight(Other->FHeight);
    Mask.SetMonochrome(true);
    Mask.SetWidth(Other->FWidth);
    Mask.SetHeight(Other->FHeight);
    {
      TMemoryDC ColorDC(Other->FColor), MaskDC(Other->FMask);
      BitBlt(Color.Canvas()->Handle(), 0, 0, Other->FWidth, Other->FHeight, ColorDC.Handle(), 0, 0,
             SRCCOPY);
      BitBlt(Mask.Canvas()->Handle(), 0, 0, Other->FWidth, Other->FHeight, MaskDC.Handle(), 0, 0,
             SRCCOPY);
    }
    SetImage(Color, Mask);
    return;
  }
  TGraphic::Assign(Source);
}

void TIcon::LoadFromStream(TStream&) {
  throw EInvalidGraphic(msg::InvalidIcon);
}
void TIcon::SaveToStream(TStream&) {
  throw EInvalidGraphic(msg::InvalidIcon);
}
void TIcon::SetWidthImpl(int) {
  throw EInvalidGraphicOperation("Cannot change the size of an icon");
}
void TIcon::SetHeightImpl(int) {
  throw EInvalidGraphicOperation("Cannot change the size of an icon");
}

// ---------------------------------------------------------------- registry

namespace {

struct FileFormat {
  std::string Extension;
  std::string Description;
  const TGraphicClass* Class;
};
struct ClipboardFormat {
  unsigned Format;
  const TGraphicClass* Class;
};

// Both lists are searched from the front and new entries go in there, so the latest registration
// for a format wins. Lock guards both.
struct FormatRegistry {
  std::mutex Lock;
  std::vector<FileFormat> Files{{"bmp", "Bitmaps", GraphicClassOf<TBitmap>()},
                                {"ico", "Icons", GraphicClassOf<TIcon>()}};
  std::vector<ClipboardFormat> Clipboard{{CF_BITMAP, GraphicClassOf<TBitmap>()}};
};

FormatRegistry& Formats() {
  // Built on first use, so registering works even from the initialiser of a static object in
  // another unit.
  static FormatRegistry Instance;
  return Instance;
}

std::string Lower(std::string Text) {
  // tolower is undefined for most negative values, which a plain char above 127 can become; hence
  // the unsigned char.
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Text;
}

// The lower-case text after the last dot, without the dot: "Photo.BMP" gives "bmp", "a.tar.gz"
// gives "gz". A dot before the last slash belongs to a folder, so "pics.d/photo" gives an empty
// string.
std::string ExtensionOf(const std::string& FileName) {
  const auto Dot = FileName.rfind('.');
  const auto Slash = FileName.find_last_of("/\\");
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return {};
  return Lower(FileName.substr(Dot + 1));
}

} // namespace

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  const TGraphicClass* Class) {
  auto& R = Formats();
  std::lock_guard Guard(R.Lock);
  R.Files.insert(R.Files.begin(), {Lower(Extension), Description, Class});
}

void TPicture::RegisterClipboardFormat(unsigned Format, const TGraphicClass* Class) {
  auto& R = Formats();
  std::lock_guard Guard(R.Lock);
  R.Clipboard.insert(R.Clipboard.begin(), {Format, Class});
}

// Drops every entry of the class from both lists, built-in ones included. Classes are compared by
// pointer, so pass the one that was registered.
void TPicture::UnregisterGraphicClass(const TGraphicClass* Class) {
  auto& R = Formats();
  std::lock_guard Guard(R.Lock);
  std::erase_if(R.Files, [&](const FileFormat& F) { return F.Class == Class; });
  std::erase_if(R.Clipboard, [&](const ClipboardFormat& F) { return F.Class == Class; });
}

const TGraphicClass* TPicture::FileFormatClass(const std::string& Extension) {
  auto& R = Formats();
  std::lock_guard Guard(R.Lock);
  const std::string Wanted = Lower(Extension);
  for (const auto& F : R.Files)
    if (F.Extension == Wanted) return F.Class;
  return nullptr;
}

// A null Class takes in every entry. With just the built-in formats the result is "Bitmaps
// (*.bmp)|*.bmp|Icons (*.ico)|*.ico"; it is empty when nothing matches.
std::string TPicture::GraphicFilter(const TGraphicClass* Class) {
  auto& R = Formats();
  std::lock_guard Guard(R.Lock);
  std::string Filter;
  for (const auto& F : R.Files) {
    if (Class && F.Class != Class) continue;
    if (!Filter.empty()) Filter += '|';
    Filter += F.Description + " (*." + F.Extension + ")|*." + F.Extension;
  }
  return Filter;
}

bool TPicture::SupportsClipboardFormat(unsigned Format) {
  auto& R = Formats();
  std::lock_guard Guard(R.Lock);
  return std::any_of(R.Clipboard.begin(), R.Clipboard.end(),
                     [&](const ClipboardFormat& F) { return F.Format == Format; });
}

// ---------------------------------------------------------------- picture

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

int TPicture::Width() const {
  return FGraphic ? FGraphic->Width() : 0;
}
int TPicture::Height() const {
  return FGraphic ? FGraphic->Height() : 0;
}

// Takes ownership and destroys the former graphic. Later changes of the new one are passed on with
// the graphic as sender, while the replacement itself is reported with the picture as sender. The
// handler holds this picture's address, so the graphic must not be handed out to outlive it.
void TPicture::Replace(std::unique_ptr<TGraphic> Value) {
  FGraphic = std::move(Value);
  if (FGraphic) FGraphic->OnChange = [this](TObject* Sender) { Changed(Sender); };
  Changed(this);
}

void TPicture::Changed(TObject* Sender) {
  if (OnChange) OnChange(Sender);
}

void TPicture::SetGraphic(TGraphic* Value) {
  if (!Value) {
    Replace(nullptr);
    return;
  }
  // A new graphic of the same class, from whichever registry entry names it.
  std::unique_ptr<TGraphic> Copy;
  {
    auto& R = Formats();
    std::lock_guard Guard(R.Lock);
    const std::string Name = Value->ClassName();
    for (const auto& F : R.Files)
      if (F.Class->Name == Name) {
        // Create runs under the lock, and std::mutex is not recursive: a graphic's constructor
        // must not call back into the registry.
        Copy = F.Class->Create();
        break;
      }
  }
  if (!Copy) Copy = std::make_unique<TBitmap>();
  // Assign runs outside the lock and before Replace: Value may be the very graphic this picture
  // holds, which Replace destroys. The copy has no listener yet, so OnChange is raised once, by
  // Replace.
  Copy->Assign(Value);
  Replace(std::move(Copy));
}

void TPicture::LoadFromFile(const std::string& FileName) {
  const std::string Extension = ExtensionOf(FileName);
  const TGraphicClass* Class = FileFormatClass(Extension);
  if (!Class) throw EInvalidGraphic(Format(msg::UnknownExtension, Extension));
  std::unique_ptr<TGraphic> NewGraphic = Class->Create();
  NewGraphic->LoadFromFile(FileName);
  // Comes last, so a failed load leaves the former graphic in place.
  Replace(std::move(NewGraphic));
}

// The format follows the graphic's class, not the extension of FileName. Without a graphic no file
// is written and no error raised.
void TPicture::SaveToFile(const std::string& FileName) {
  if (FGraphic) FGraphic->SaveToFile(FileName);
}

void TPicture::LoadFromClipboardFormat(unsigned Format, THandle Data, HPALETTE Palette) {
  const TGraphicClass* Class = nullptr;
  {
    auto& R = Formats();
    std::lock_guard Guard(R.Lock);
    for (const auto& F : R.Clipboard)
      if (F.Format == Format) {
        Class = F.Class;
        break;
      }
  }
  if (!Class) throw EInvalidGraphic("Unsupported clipboard format");
  std::unique_ptr<TGraphic> NewGraphic = Class->Create();
  NewGraphic->LoadFromClipboardFormat(Format, Data, Palette);
  Replace(std::move(NewGraphic));
}

// Null or a picture without a graphic clears this one; otherwise the graphic is copied, never
// shared.
void TPicture::Assign(TPersistent* Source) {
  if (!Source) return SetGraphic(nullptr);
  if (auto* Other = dynamic_cast<TPicture*>(Source)) return SetGraphic(Other->Graphic());
  if (auto* Graphic = dynamic_cast<TGraphic*>(Source)) return SetGraphic(Graphic);
  TPersistent::Assign(Source);
}

void TPicture::AssignTo(TPersistent* Dest) {
  if (FGraphic && dynamic_cast<TGraphic*>(Dest)) return Dest->Assign(FGraphic.get());
  TPersistent::AssignTo(Dest);
}

} // namespace rx
