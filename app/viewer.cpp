// The player as a viewer: opening, dropping, copying and pasting pictures, and the keys.
#include "app/Viewer.h"

#include "platform/ui/Clipboard.h"
#include "tools/BitmapPixels.h"
#include "tools/PngReader.h"
#include "tools/PngWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace rx {

namespace {

unsigned GIFFileFormat = 0;
unsigned PNGFileFormat = 0;

constexpr int MinClientWidth = 200, MinClientHeight = 150;

// What the viewer keeps of the picture it shows. Without one (the built-in
// animation) the keys steer the control as it is.
struct TViewing {
  bool Active = false;
  int Plays = 0;             // passes through the frames the file asks for; 0: for ever
  int Played = 0;            // passes that have reached the last frame
  bool LoopForever = false;  // L: for ever whatever the file asks
  bool Checkerboard = false; // B: see-through areas show squares
  std::string Name;          // the caption while playing
  std::string File;          // where the picture came from; empty when pasted
};
TViewing Viewing;

// The caption names the picture; paused, it tells where in the picture the
// window is (name.gif - frame 3/60 - 40 ms), and a pace other than the
// normal one is told too.
void ShowWhere(TForm1& Form) {
  if (!Viewing.Active) return;
  TRxGIFAnimator& Control = *Form.RxGIFAnimator1;
  TGIFImage& Picture = *Control.Image();
  std::string Caption = Viewing.Name;
  const int Count = Picture.FrameCount(), Index = Control.FrameIndex();
  if (!Control.Animate() && Count > 1 && Index >= 0 && Index < Count)
    Caption += " - frame " + std::to_string(Index + 1) + "/" + std::to_string(Count) + " - " +
               std::to_string(Picture.FrameAt(Index)->DelayMs()) + " ms";
  if (const int Speed = Control.PlaybackSpeed(); Speed != 100) {
    char Pace[32];
    std::snprintf(Pace, sizeof Pace, " - %gx", Speed / 100.0);
    Caption += Pace;
  }
  Form.SetCaption(Caption);
}

void ShownFrame(TRxGIFAnimator& Control, TBitmap& Shown);

// E: the frame on screen as a PNG file beside the picture's file, under a
// name no file has yet (name-frame-003.png, then name-frame-003-2.png, ...).
void ExportFrame(TForm1& Form) {
  if (Viewing.File.empty()) throw Exception("A pasted picture has no file to write beside");
  TRxGIFAnimator& Control = *Form.RxGIFAnimator1;
  TBitmap Shown;
  ShownFrame(Control, Shown);
  const std::filesystem::path Source(Viewing.File);
  char Number[32];
  std::snprintf(Number, sizeof Number, "-frame-%03d", std::max(Control.FrameIndex(), 0) + 1);
  const std::string Stem = Source.stem().string() + Number;
  std::filesystem::path Target = Source.parent_path() / (Stem + ".png");
  std::error_code Ignored;
  for (int Copy = 2; std::filesystem::exists(Target, Ignored); ++Copy)
    Target = Source.parent_path() / (Stem + "-" + std::to_string(Copy) + ".png");
  tools::WritePng(Target.string(), Shown.Width(), Shown.Height(),
                  tools::BitmapToRgba(Shown, clNone));
  std::printf("%s\n", Target.string().c_str());
  std::fflush(stdout);
}

// [ and ]: half and twice the pace, within 0.25x .. 4x.
void ChangeSpeed(TRxGIFAnimator& Control, bool Faster) {
  const int Speed = Control.PlaybackSpeed();
  Control.SetPlaybackSpeed(Faster ? Speed * 2 : Speed / 2);
}

bool PlayedOut(TRxGIFAnimator& Control) {
  return Viewing.Plays > 0 && !Viewing.LoopForever && Viewing.Played >= Viewing.Plays &&
         Control.FrameIndex() == Control.Image()->FrameCount() - 1;
}

// A pass ends on the last frame; after the file's last pass the picture stays
// there, as browsers leave it.
void FrameShown(TForm1& Form) {
  TRxGIFAnimator& Control = *Form.RxGIFAnimator1;
  const int Count = Control.Image()->FrameCount();
  if (!Control.Animate() || Count < 2 || Control.FrameIndex() != Count - 1) return;
  ++Viewing.Played;
  if (!PlayedOut(Control)) return;
  Control.SetAnimate(false);
  ShowWhere(Form);
}

// S: the picture at its size, fitted to the window with its proportions kept,
// stretched over the whole window, and round again.
void NextFit(TRxGIFAnimator& Control) {
  if (!Control.Stretch()) {
    Control.SetProportional(true);
    Control.SetStretch(true);
  } else if (Control.Proportional()) {
    Control.SetProportional(false);
  } else {
    Control.SetStretch(false);
  }
}

// + and -: whole steps of zoom, from a fitted picture too.
void ZoomBy(TRxGIFAnimator& Control, int Step) {
  Control.SetStretch(false);
  Control.SetZoom(Control.Zoom() + Step);
}

// Squares of two greys under the picture, in the window's coordinates, so
// that they stay put whatever the picture does; only those the paint reaches.
void PaintCheckerboard(TForm1& Form) {
  constexpr int Side = 8;
  TCanvas& Canvas = *Form.Canvas();
  TRect Box;
  if (GetClipBox(Canvas.Handle(), Box) == 0)
    Box = TRect{0, 0, Form.ClientWidth(), Form.ClientHeight()};
  for (int Y = std::max(Box.Top, 0) / Side * Side; Y < Box.Bottom; Y += Side)
    for (int X = std::max(Box.Left, 0) / Side * Side; X < Box.Right; X += Side) {
      Canvas.Brush().Color = (X / Side + Y / Side) % 2 ? TColor(0x999999) : TColor(0xCCCCCC);
      Canvas.FillRect(TRect{X, Y, X + Side, Y + Side});
    }
}

// Space: pause, or play on; a picture that has played out starts again.
void PauseOrPlay(TRxGIFAnimator& Control) {
  if (Control.Animate()) {
    Control.SetAnimate(false);
    return;
  }
  if (Viewing.Active && PlayedOut(Control)) {
    Control.SetFrameIndex(0);
    Viewing.Played = 0;
  }
  Control.SetAnimate(true);
}

// Keeps the clipboard open for a scope.
class TOpenClipboard {
public:
  explicit TOpenClipboard(HWND Owner) : FOpen(OpenClipboard(Owner)) {}
  ~TOpenClipboard() {
    if (FOpen) CloseClipboard();
  }
  TOpenClipboard(const TOpenClipboard&) = delete;
  TOpenClipboard& operator=(const TOpenClipboard&) = delete;
  bool Open() const { return FOpen; }

private:
  bool FOpen;
};

// A PNG file as a one-frame picture: its pixels in a bitmap, those less than
// half opaque see-through under a key colour the picture does not use.
std::unique_ptr<TGIFImage> PictureFromPng(const std::string& Bytes) {
  const tools::TRgbaPicture Png = tools::DecodePng(Bytes);
  if (Png.Width < 1 || Png.Height < 1) throw EInvalidGraphic("The PNG picture is empty");
  std::vector<bool> Used(1 << 24, false);
  bool SeeThrough = false;
  for (std::size_t I = 0; I < Png.Pixels.size(); I += 4) {
    const std::uint8_t* P = &Png.Pixels[I];
    if (P[3] < 128)
      SeeThrough = true;
    else
      Used[static_cast<std::size_t>(P[0]) << 16 | static_cast<std::size_t>(P[1]) << 8 | P[2]] =
          true;
  }
  std::size_t Key = 0xFF00FF;
  while (Used[Key])
    Key = (Key + 1) & 0xFFFFFF;
  // A bitmap file of 24 bits, bottom row first, is what the bitmap reads.
  const std::size_t Row = (static_cast<std::size_t>(Png.Width) * 3 + 3) / 4 * 4;
  const std::size_t Size = 54 + Row * static_cast<std::size_t>(Png.Height);
  std::string File(Size, '\0');
  const auto Put = [&](std::size_t At, std::uint32_t Value, int Bytes) {
    for (int I = 0; I < Bytes; ++I)
      File[At + static_cast<std::size_t>(I)] = static_cast<char>(Value >> (8 * I));
  };
  File[0] = 'B', File[1] = 'M';
  Put(2, static_cast<std::uint32_t>(Size), 4);
  Put(10, 54, 4);
  Put(14, 40, 4);
  Put(18, static_cast<std::uint32_t>(Png.Width), 4);
  Put(22, static_cast<std::uint32_t>(Png.Height), 4);
  Put(26, 1, 2);
  Put(28, 24, 2);
  Put(34, static_cast<std::uint32_t>(Row * static_cast<std::size_t>(Png.Height)), 4);
  for (int Y = 0; Y < Png.Height; ++Y)
    for (int X = 0; X < Png.Width; ++X) {
      const std::uint8_t* P =
          &Png.Pixels[(static_cast<std::size_t>(Y) * static_cast<std::size_t>(Png.Width) +
                       static_cast<std::size_t>(X)) *
                      4];
      const std::uint32_t Rgb = P[3] < 128 ? static_cast<std::uint32_t>(Key)
                                           : std::uint32_t{P[0]} << 16 | P[1] << 8 | P[2];
      const std::size_t At =
          54 + static_cast<std::size_t>(Png.Height - 1 - Y) * Row + static_cast<std::size_t>(X) * 3;
      Put(At, Rgb, 3); // blue, green, red
    }
  TMemoryStream Stream;
  Stream.WriteBuffer(File.data(), static_cast<std::int64_t>(File.size()));
  Stream.SetPosition(0);
  TBitmap Bitmap;
  Bitmap.LoadFromStream(Stream);
  if (SeeThrough) {
    Bitmap.SetTransparentColor(static_cast<TColor>(
        TripleToColor(static_cast<std::uint8_t>(Key >> 16), static_cast<std::uint8_t>(Key >> 8),
                      static_cast<std::uint8_t>(Key))));
    Bitmap.SetTransparent(true);
  }
  auto Picture = std::make_unique<TGIFImage>();
  Picture->Assign(&Bitmap);
  return Picture;
}

std::unique_ptr<TGIFImage> PictureFromBytes(const std::string& Bytes) {
  TMemoryStream Stream;
  Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  Stream.SetPosition(0);
  auto Picture = std::make_unique<TGIFImage>();
  if (Bytes.size() >= 2 && Bytes[0] == 'B' && Bytes[1] == 'M') {
    TBitmap Bitmap;
    Bitmap.LoadFromStream(Stream);
    Picture->Assign(&Bitmap);
  } else {
    // Anything else goes to the GIF reader, whose message says what is wrong.
    Picture->LoadFromStream(Stream);
  }
  return Picture;
}

// The frame the window shows: the composed frame over the control's colour,
// as the window shows its see-through pixels.
void ShownFrame(TRxGIFAnimator& Control, TBitmap& Shown) {
  TColor SeeThrough = clNone;
  TBitmap* Composed = Control.ComposeFrame(std::max(Control.FrameIndex(), 0), SeeThrough);
  Shown.SetPixelFormat(TPixelFormat::pf24bit);
  Shown.SetWidth(Composed->Width());
  Shown.SetHeight(Composed->Height());
  Shown.Canvas()->Brush().Color = Control.Color();
  Shown.Canvas()->FillRect(TRect{0, 0, Shown.Width(), Shown.Height()});
  // A copy: the control's own image keeps its settings.
  TBitmap Frame;
  Frame.Assign(Composed);
  if (SeeThrough != clNone) {
    Frame.SetTransparentColor(SeeThrough);
    Frame.SetTransparent(true);
  }
  Shown.Canvas()->Draw(0, 0, &Frame);
}

// The frame on screen as the bitmap, and the whole picture as GIF data, ours
// and a plain GIF file.
void CopyPicture(TForm1& Form) {
  TRxGIFAnimator& Control = *Form.RxGIFAnimator1;
  TGIFImage& Picture = *Control.Image();
  if (Picture.Empty()) return;
  TBitmap Shown;
  ShownFrame(Control, Shown);
  TOpenClipboard Clipboard(Form.Handle());
  if (!Clipboard.Open()) throw Exception("The clipboard cannot be opened");
  EmptyClipboard();
  // The picture places its GIF data itself; the bitmap it gives, frame 0's,
  // makes way for the frame on screen.
  unsigned Format = 0;
  THandle Data = 0;
  HPALETTE Palette = 0;
  Picture.SaveToClipboardFormat(Format, Data, Palette);
  if (Palette) DeleteObject(Palette);
  if (Data) DeleteObject(static_cast<HBITMAP>(Data));
  Format = 0, Data = 0, Palette = 0;
  Shown.SaveToClipboardFormat(Format, Data, Palette);
  if (Palette) DeleteObject(Palette);
  if (Data) SetClipboardData(Format, Data);
  // Other programs (browsers, editors) take a plain GIF file as "image/gif".
  TMemoryStream Stream;
  Picture.SaveToStream(Stream);
  const HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, static_cast<std::size_t>(Stream.Size()));
  if (!Block) return;
  std::memcpy(GlobalLock(Block), Stream.Memory(), static_cast<std::size_t>(Stream.Size()));
  GlobalUnlock(Block);
  if (!SetClipboardData(GIFFileFormat, Block)) GlobalFree(Block);
  // The frame on screen as a PNG file, which most programs take.
  const std::string Png =
      tools::EncodePng(Shown.Width(), Shown.Height(), tools::BitmapToRgba(Shown, clNone));
  const HGLOBAL PngBlock = GlobalAlloc(GMEM_MOVEABLE, Png.size());
  if (!PngBlock) return;
  std::memcpy(GlobalLock(PngBlock), Png.data(), Png.size());
  GlobalUnlock(PngBlock);
  if (!SetClipboardData(PNGFileFormat, PngBlock)) GlobalFree(PngBlock);
}

// A clipboard block's bytes, read before the clipboard closes.
std::string BlockBytes(UINT Format) {
  const HANDLE Block = GetClipboardData(Format);
  void* Bytes = Block ? GlobalLock(Block) : nullptr;
  if (!Bytes) return {};
  struct TUnlock {
    HANDLE Block;
    ~TUnlock() { GlobalUnlock(Block); }
  } Unlock{Block};
  const auto* First = static_cast<const char*>(Bytes);
  return std::string(First, First + GlobalSize(Block));
}

// "GIF Image" data read as it is: the picture's own paste would put the
// copied bitmap, the frame that was on screen, in place of frame 0.
std::unique_ptr<TGIFImage> PastedGIFData() {
  const std::string Bytes = BlockBytes(GIFClipboardFormat());
  TMemoryStream Stream;
  Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  Stream.SetPosition(0);
  auto Picture = std::make_unique<TGIFImage>();
  Picture->ReadData(Stream);
  return Picture;
}

// Our own "GIF Image" first (it keeps every frame), then a plain GIF file, a
// PNG file, a bitmap. A paste that finds nothing to show says so.
void PastePicture(TForm1& Form) {
  std::unique_ptr<TGIFImage> Picture;
  {
    TOpenClipboard Clipboard(Form.Handle());
    if (!Clipboard.Open()) throw Exception("The clipboard cannot be opened");
    if (IsClipboardFormatAvailable(GIFClipboardFormat())) {
      Picture = PastedGIFData();
    } else if (GIFFileFormat && IsClipboardFormatAvailable(GIFFileFormat)) {
      Picture = PictureFromBytes(BlockBytes(GIFFileFormat));
    } else if (PNGFileFormat && IsClipboardFormatAvailable(PNGFileFormat)) {
      Picture = PictureFromPng(BlockBytes(PNGFileFormat));
    } else if (IsClipboardFormatAvailable(CF_BITMAP)) {
      Picture = std::make_unique<TGIFImage>();
      Picture->LoadFromClipboardFormat(CF_BITMAP, GetClipboardData(CF_BITMAP), 0);
    }
  }
  if (!Picture || Picture->Empty()) throw Exception("The clipboard holds no picture");
  ShowPicture(Form, *Picture, "Pasted picture");
}

void StepFrame(TRxGIFAnimator& Control, int By) {
  const int Count = Control.Image()->FrameCount();
  if (Count == 0 || Control.Animate()) return;
  Control.SetFrameIndex(((std::max(Control.FrameIndex(), 0) + By) % Count + Count) % Count);
}

void KeyDown(TForm1& Form, WORD& Key, TShiftState Shift) {
  TRxGIFAnimator& Control = *Form.RxGIFAnimator1;
  const bool Ctrl = (Shift & ssCtrl) != 0;
  if (Shift & ssAlt) return;
  switch (Key) {
  case VK_SPACE:
    PauseOrPlay(Control);
    break;
  case VK_RIGHT:
    StepFrame(Control, 1);
    break;
  case VK_LEFT:
    StepFrame(Control, -1);
    break;
  case VK_HOME:
    Control.SetFrameIndex(0);
    break;
  case VK_ESCAPE:
    Form.Close();
    break;
  case 'S':
    if (Ctrl) return;
    if (Viewing.Active) {
      NextFit(Control);
      break;
    }
    // The picture then follows the window's size.
    Control.SetAlign(alClient);
    Control.SetStretch(!Control.Stretch());
    break;
  case VK_ADD:
  case VK_SUBTRACT:
  case VK_OEM_PLUS:
  case VK_OEM_MINUS:
    if (Ctrl || !Viewing.Active) return;
    // "=" (the key of "+" without Shift): the normal pace again.
    if (Key == VK_OEM_PLUS && !(Shift & ssShift))
      Control.SetPlaybackSpeed(100);
    else
      ZoomBy(Control, Key == VK_ADD || Key == VK_OEM_PLUS ? 1 : -1);
    break;
  case 'B':
    if (Ctrl || !Viewing.Active) return;
    Viewing.Checkerboard = !Viewing.Checkerboard;
    Form.Invalidate();
    break;
  case 'E':
    if (Ctrl || !Viewing.Active) return;
    ExportFrame(Form);
    break;
  case VK_OEM_4:
  case VK_OEM_6:
    if (Ctrl || !Viewing.Active) return;
    ChangeSpeed(Control, Key == VK_OEM_6);
    break;
  case 'C':
    if (Ctrl)
      CopyPicture(Form);
    else
      Control.SetCenter(!Control.Center());
    break;
  case 'T':
    if (Ctrl) return;
    Control.SetTransparent(!Control.Transparent());
    break;
  case 'L':
    if (Ctrl) return;
    if (Viewing.Active)
      Viewing.LoopForever = !Viewing.LoopForever;
    else
      Control.SetLoop(!Control.Loop());
    break;
  case 'V':
    if (!Ctrl) return;
    PastePicture(Form);
    break;
  default:
    return;
  }
  Key = 0;
  ShowWhere(Form);
}

} // namespace

std::string NoPictureReason(std::size_t Size) {
  // A GIF's signature and screen take 13 bytes; the reader has refused any
  // other start already.
  if (Size == 0) return "the file holds no picture (it is empty)";
  if (Size < 13) return "the file holds no picture (it ends inside its header)";
  return "the file holds no picture (it has no image)";
}

unsigned GIFFileClipboardFormat() {
  return GIFFileFormat;
}

std::unique_ptr<TGIFImage> LoadPictureFile(const std::string& FileName) {
  const auto Refuse = [&](const std::string& Why) {
    throw EFOpenError(Format(msg::FOpen, FileName) + ": " + Why);
  };
  // Looked at before opening: a folder opens but cannot be read, a pipe would
  // block the open, and a device (a dropped /dev/zero, say) would be read
  // without end.
  std::error_code Error;
  const auto Kind = std::filesystem::status(FileName, Error).type();
  if (Kind == std::filesystem::file_type::not_found || Error)
    Refuse(std::strerror(Error ? Error.value() : ENOENT));
  if (Kind == std::filesystem::file_type::directory) Refuse(std::strerror(EISDIR));
  if (Kind != std::filesystem::file_type::regular) Refuse("not a regular file");
  std::ifstream File(FileName, std::ios::binary);
  if (!File) Refuse(std::strerror(errno));
  const std::string Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  auto Picture = PictureFromBytes(Bytes);
  // The reader takes data that ends early as a picture without frames: there
  // is nothing to show, and a window would wait for ever.
  if (Picture->FrameCount() == 0) Refuse(NoPictureReason(Bytes.size()));
  return Picture;
}

void ShowPicture(TForm1& Form, TGIFImage& Picture, const std::string& Caption,
                 const std::string& FileName) {
  TRxGIFAnimator& Control = *Form.RxGIFAnimator1;
  // Frames play as browsers play them, each for its own delay from the moment
  // it shows, the first one and the one a resume starts from included: the
  // system timer starts its wait anew whenever it is set, where the worker
  // thread would finish a wait it had begun.
  Control.AnimationTimer()->SetThreaded(false);
  Control.SetFrameDelayRule(fdBrowser);
  // The file's own loop count: without a looping extension one pass, with
  // count 0 for ever, with count N, N + 1 passes. The control loops; the
  // viewer stops it on the last frame.
  Viewing.Active = true;
  Viewing.Played = 0;
  Viewing.Plays = !Picture.LoopPresent()     ? 1
                  : Picture.LoopCount() == 0 ? 0
                                             : Picture.LoopCount() + 1;
  Control.SetLoop(true);
  Control.SetOnFrameChanged([&Form](TObject*) { FrameShown(Form); });
  // At its size in the middle of the window, unless the screen is too small.
  Control.SetAlign(alClient);
  Control.SetCenter(true);
  Control.SetStretch(false);
  Control.SetProportional(false);
  Control.SetZoom(1);
  Form.OnPaint = [&Form](TObject*) {
    if (Viewing.Checkerboard) PaintCheckerboard(Form);
  };
  Control.SetImage(&Picture);
  Control.SetFrameIndex(0);
  // A new picture plays, whatever the one before had come to, and takes the
  // place of a picture still arriving.
  Control.SetAnimate(true);
  Control.SetVisible(true);
  if (FitWindowTo(Form, Picture.LogicalWidth(), Picture.LogicalHeight())) {
    Control.SetProportional(true);
    Control.SetStretch(true);
  }
  Viewing.Name = Caption;
  Viewing.File = FileName;
  Form.SetCaption(Caption);
}

bool FitWindowTo(TForm& Form, int PictureWidth, int PictureHeight) {
  const int Width = std::max(PictureWidth, 1);
  const int Height = std::max(PictureHeight, 1);
  const int FrameX = Form.Width() - Form.ClientWidth();
  const int FrameY = Form.Height() - Form.ClientHeight();
  const int RoomX = std::max(Screen->Width() - FrameX, 1);
  const int RoomY = std::max(Screen->Height() - FrameY, 1);
  const double Scale =
      std::min({1.0, static_cast<double>(RoomX) / Width, static_cast<double>(RoomY) / Height});
  // Room for the caption's text and the keys' use even with a tiny picture.
  const int ClientW =
      std::min(std::max(MinClientWidth, static_cast<int>(std::lround(Width * Scale))), RoomX);
  const int ClientH =
      std::min(std::max(MinClientHeight, static_cast<int>(std::lround(Height * Scale))), RoomY);
  const int OuterW = ClientW + FrameX, OuterH = ClientH + FrameY;
  const int Left = std::max(0, std::min(Form.Left(), Screen->Width() - OuterW));
  const int Top = std::max(0, std::min(Form.Top(), Screen->Height() - OuterH));
  Form.SetBounds(Left, Top, OuterW, OuterH);
  return Scale < 1.0;
}

std::string PictureCaption(const std::string& FileName) {
  const std::string Name = std::filesystem::path(FileName).filename().string();
  return Name.empty() ? FileName : Name;
}

void OpenPictureFile(TForm1& Form, const std::string& FileName) {
  const auto Picture = LoadPictureFile(FileName);
  ShowPicture(Form, *Picture, PictureCaption(FileName), FileName);
}

void AttachViewer(TForm1& Form) {
  GIFFileFormat = RegisterClipboardFormat("image/gif");
  PNGFileFormat = RegisterClipboardFormat("image/png");
  Form.OnKeyDown = [&Form](TObject*, WORD& Key, TShiftState Shift) { KeyDown(Form, Key, Shift); };
  // One picture shows at a time: the first file dropped.
  Form.OnDropFiles = [&Form](TObject*, const std::vector<std::string>& Files) {
    OpenPictureFile(Form, Files.front());
  };
}

} // namespace rx
