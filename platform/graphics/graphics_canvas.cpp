// Colours, shared images and the canvas that draws on a device context.
#include "platform/graphics/Graphics.h"

#include <fstream>
#include <iterator>

namespace rx {

// Turns TColor values into GDI colours, frees shared images when their last reference goes, and
// gives TCanvas and the TGraphic base their common behaviour. The canvas's own drawing methods
// fetch the context through Handle, which raises OnChanging and creates a context when there is
// none, and finish with Changed, which raises OnChange. Draw and StretchDraw leave the drawing to
// the graphic instead. A graphic's file methods go through a memory stream to its own
// LoadFromStream and SaveToStream.
COLORREF ColorToRGB(TColor Color) {
  // A top byte of FF marks a system colour, whose number is in the low byte: 0xFF00000F gives 15,
  // the button face. Other values pass through as they are.
  if ((static_cast<std::uint32_t>(Color) & 0xFF000000u) != 0xFF000000u)
    return static_cast<COLORREF>(Color);
  // The system colours of a classic light scheme.
  switch (Color & 0xFF) {
  case 5:
    return RGB(255, 255, 255); // window
  case 8:
    return RGB(0, 0, 0); // window text
  case 15:
    return RGB(192, 192, 192); // button face
  default:
    return RGB(0, 0, 0);
  }
}

// Frees the handle before the object that knows it. The object may be gone on return, so a caller
// must not touch it after giving up its reference.
void TSharedImage::Release() {
  if (--FRefCount == 0) {
    FreeHandle();
    delete this;
  }
}

// ---------------------------------------------------------------- canvas

TCanvas::TCanvas() = default;
TCanvas::~TCanvas() = default;

HDC TCanvas::Handle() {
  // OnChanging comes before the context is created or handed out, so a handler can act ahead of
  // the drawing. Merely asking for the handle raises it.
  Changing();
  if (!FHandle) CreateHandle();
  return FHandle;
}

void TCanvas::SetHandle(HDC Value) {
  FHandle = Value;
  if (FHandle) {
    SetTextColor(FHandle, ColorToRGB(FPen.Color));
    ApplyBrush(FHandle);
  }
}

void TCanvas::Lock() {
  FLock.lock();
  // The count changes while FLock is held: it goes up after locking here and down before unlocking
  // in Unlock.
  ++FLockCount;
}

void TCanvas::Unlock() {
  --FLockCount;
  FLock.unlock();
}

// Succeeds only for a canvas that nobody holds, the calling thread included:
// a canvas in use further up this thread's stack must keep its context.
bool TCanvas::TryLock() {
  if (FLockCount > 0 || !FLock.try_lock()) return false;
  // Read again under the lock, as the first look was taken without it.
  if (FLockCount > 0) {
    FLock.unlock();
    return false;
  }
  ++FLockCount;
  return true;
}

// The background colour follows the brush, so that monochrome images drawn on
// this canvas show their white bits in the brush colour.
void TCanvas::ApplyBrush(HDC DC) {
  SetBkColor(DC, ColorToRGB(FBrush.Color));
  SetDCBrushColor(DC, ColorToRGB(FBrush.Color));
}

void TCanvas::FillRect(const TRect& R) {
  const HDC DC = Handle();
  if (FBrush.Style != TBrushStyle::bsClear) {
    ApplyBrush(DC);
    PatBlt(DC, R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top, PATCOPY);
  }
  // A clear brush paints nothing, yet the change is still announced.
  Changed();
}

void TCanvas::Rectangle(int Left, int Top, int Right, int Bottom) {
  const HDC DC = Handle();
  ApplyBrush(DC);
  const PenStyle Style = FPen.Style == TPenStyle::psDash    ? PenStyle::Dash
                         : FPen.Style == TPenStyle::psClear ? PenStyle::Clear
                                                            : PenStyle::Solid;
  DrawRectangle(DC, {Left, Top, Right, Bottom}, ColorToRGB(FPen.Color), Style, FPen.Width,
                FBrush.Style != TBrushStyle::bsClear, ColorToRGB(FBrush.Color));
  Changed();
}

void TCanvas::Draw(int X, int Y, TGraphic* Graphic) {
  if (!Graphic || Graphic->Empty()) return;
  Graphic->Draw(*this, Bounds(X, Y, Graphic->Width(), Graphic->Height()));
}

void TCanvas::StretchDraw(const TRect& R, TGraphic* Graphic) {
  if (Graphic) Graphic->Draw(*this, R);
}

TColor TCanvas::Pixels(int X, int Y) {
  // Reading changes nothing, so it does not announce a change.
  if (!FHandle) CreateHandle();
  return static_cast<TColor>(GetPixel(FHandle, X, Y));
}

void TCanvas::SetPixels(int X, int Y, TColor Value) {
  SetPixel(Handle(), X, Y, ColorToRGB(Value));
  Changed();
}

void TCanvas::CopyRect(const TRect& R, TCanvas& Source, const TRect& SourceRect) {
  const HDC DC = Handle();
  if (!Source.FHandle) Source.CreateHandle();
  StretchBlt(DC, R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top, Source.FHandle, SourceRect.Left,
             SourceRect.Top, SourceRect.Right - SourceRect.Left, SourceRect.Bottom - SourceRect.Top,
             FCopyMode);
  Changed();
}

void TCanvas::Changing() {
  if (OnChanging) OnChanging(this);
}

void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------- graphic

void TGraphic::SetModified(bool Value) {
  // True goes through Changed and so raises OnChange; false clears the flag silently.
  if (Value)
    Changed(this);
  else
    FModified = false;
}

void TGraphic::Changed(TObject*) {
  FModified = true;
  if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone,
                        bool RedrawNow, const TRect& R, const std::string& Msg) {
  if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

void TGraphic::SetTransparentImpl(bool Value) {
  if (Value == FTransparent) return;
  FTransparent = Value;
  Changed(this);
}

bool TGraphic::Equals(TGraphic* Graphic) {
  if (!Graphic || typeid(*Graphic) != typeid(*this)) return false;
  // Two empty graphics of one class are equal, an empty and a filled one are not; this settles it
  // before anything is streamed.
  if (Empty() || Graphic->Empty()) return Empty() && Graphic->Empty();
  TMemoryStream Mine, Theirs;
  SaveToStream(Mine);
  Graphic->SaveToStream(Theirs);
  return Mine.Size() == Theirs.Size() &&
         std::equal(Mine.Memory(), Mine.Memory() + Mine.Size(), Theirs.Memory());
}

void TGraphic::LoadFromFile(const std::string& FileName) {
  std::ifstream File(FileName, std::ios::binary);
  if (!File) throw EFOpenError(Format(msg::FOpen, FileName));
  const std::string Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  TMemoryStream Stream;
  Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  // Writing left the position at the end; loading has to start at the first byte.
  Stream.SetPosition(0);
  LoadFromStream(Stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
  // The stream is filled before the file is opened, because trunc discards the old content: if
  // SaveToStream throws, an existing file stays as it was.
  TMemoryStream Stream;
  SaveToStream(Stream);
  std::ofstream File(FileName, std::ios::binary | std::ios::trunc);
  if (!File) throw EFCreateError(Format(msg::FCreate, FileName));
  File.write(reinterpret_cast<const char*>(Stream.Memory()), Stream.Size());
  if (!File) throw EWriteError(msg::StreamWrite);
}

void TGraphic::LoadFromClipboardFormat(unsigned, THandle, HPALETTE) {
  throw EInvalidGraphic("Unsupported clipboard format");
}

void TGraphic::SaveToClipboardFormat(unsigned&, THandle&, HPALETTE&) {}

} // namespace rx
