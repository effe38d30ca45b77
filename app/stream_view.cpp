// A GIF shown while it arrives: a thread waits on the descriptor and hands
// each piece to the interface thread, which decodes it as it comes and
// draws what has arrived; the complete animation then plays as a file would.
#include "app/StreamView.h"

#include "app/Viewer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace rx {

// Waits on the descriptor and the stop signal alone, so that it costs
// nothing while the pipe is quiet. Each piece is handed over and waited for:
// a writer faster than the window is held back by the pipe, not by memory.
class TPipeReader : public TThread {
public:
  TPipeReader(TStreamView& View, int Descriptor)
      : TThread(false), FView(View), FDescriptor(Descriptor),
        FStop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (FStop < 0)
      throw EOutOfResources(std::string("Cannot wait on the input: ") + std::strerror(errno));
    AfterConstruction();
  }
  ~TPipeReader() override {
    // A piece waiting for the interface thread is dropped: that thread is
    // the one waiting here.
    SetSynchronizeRefused(true);
    const std::uint64_t One = 1;
    [[maybe_unused]] const auto Written = write(FStop, &One, sizeof One);
    EndThread();
    close(FStop);
  }
  TPipeReader(const TPipeReader&) = delete;
  TPipeReader& operator=(const TPipeReader&) = delete;

protected:
  void Execute() override {
    std::vector<std::uint8_t> Piece(std::size_t{64} << 10);
    for (;;) {
      pollfd Watch[2] = {{FDescriptor, POLLIN, 0}, {FStop, POLLIN, 0}};
      if (poll(Watch, 2, -1) < 0) {
        if (errno == EINTR) continue;
        Hand(Piece.data(), 0, true);
        return;
      }
      if (Watch[1].revents) return;
      const ssize_t Count = read(FDescriptor, Piece.data(), Piece.size());
      if (Count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A read error ends the data as its end does.
      const bool AtEnd = Count <= 0;
      if (!Hand(Piece.data(), AtEnd ? 0 : static_cast<std::size_t>(Count), AtEnd) || AtEnd) return;
    }
  }

private:
  // false when the interface thread no longer takes pieces.
  bool Hand(const std::uint8_t* Data, std::size_t Count, bool AtEnd) {
    try {
      Synchronize([&] { FView.Received(Data, Count, AtEnd); });
      return true;
    } catch (const EAbort&) {
      return false;
    }
  }

  TStreamView& FView;
  int FDescriptor;
  int FStop;
};

TStreamView::TStreamView(TForm1& Form, int Descriptor, std::string Name)
    : FForm(Form), FName(std::move(Name)) {
  // The window's own picture gives way until the stream's is complete.
  TRxGIFAnimator& Control = *Form.RxGIFAnimator1;
  Control.SetAnimate(false);
  TGIFImage None;
  Control.SetImage(&None);
  Control.SetVisible(false);
  Form.OnPaint = [this](TObject*) { Paint(); };
  SetState("waiting for data");

  TGIFStreamEvents Events;
  Events.OnScreen = [this](const TGIFScreen& Screen) {
    FCanvas.Start(Screen);
    FShown.SetPixelFormat(TPixelFormat::pf32bit);
    FShown.SetWidth(FCanvas.Width());
    FShown.SetHeight(FCanvas.Height());
    Show(Rect(0, 0, FCanvas.Width(), FCanvas.Height()));
    FitWindowTo(FForm, FCanvas.Width(), FCanvas.Height());
    FForm.Invalidate();
  };
  Events.OnDescriptor = [this](int Index, const TGIFFrameDescriptor&) {
    FArriving = Index;
    SetState("frame " + std::to_string(Index + 1) + " arriving");
  };
  Events.OnRow = [this](int Index, const TGIFFrameData& Frame, int Row,
                        const std::uint8_t* Indices) {
    Show(FCanvas.Row(Index, Frame, Row, Indices));
  };
  Events.OnFrame = [this](int Index, TGIFFrameData&& Frame) {
    Show(FCanvas.Frame(Index, Frame));
    FArriving = -1;
    FFrames = Index + 1;
    SetState(std::to_string(FFrames) + (FFrames == 1 ? " frame" : " frames"));
  };
  Events.OnEnd = [this] { Ended(); };
  // Data that ends inside a frame is an error to the reader; here it is the
  // stream cut off, and what arrived of the frame stays.
  Events.OnError = [this](const std::exception& Error, TGIFErrorCode) {
    FStopped = true;
    SetState(FCutOff >= 0 ? CutOffState() : Error.what());
  };
  FDecoder = std::make_unique<TGIFStreamDecoder>(std::move(Events));
  FReader = std::make_unique<TPipeReader>(*this, Descriptor);
}

TStreamView::~TStreamView() {
  FReader.reset();
  if (!FForm.RxGIFAnimator1->Visible()) FForm.OnPaint = nullptr;
}

void TStreamView::SetState(const std::string& What) {
  FForm.SetCaption(FName + " - " + What);
}

std::string TStreamView::CutOffState() const {
  return "cut off in frame " + std::to_string(FCutOff + 1);
}

void TStreamView::Received(const std::uint8_t* Data, std::size_t Count, bool AtEnd) {
  // A picture opened meanwhile has taken the window.
  if (!FStopped && FForm.RxGIFAnimator1->Visible()) FStopped = true;
  if (FStopped) return;
  try {
    if (Count > 0) {
      if (FKeeping && FKept.size() + Count > KeptBytesLimit) {
        FKeeping = false;
        FKept = {};
      }
      if (FKeeping) FKept.insert(FKept.end(), Data, Data + Count);
      FDecoder->Feed(Data, Count);
    }
    if (AtEnd && FDecoder->State() == TGIFStreamDecoder::dsReading) {
      FCutOff = FArriving;
      FDecoder->Finish();
    }
  } catch (const std::exception& Error) {
    // A frame that cannot be shown stops the showing; what arrived stays.
    FStopped = true;
    SetState(Error.what());
  }
}

// The whole stream is there: a complete animation plays as a file does, one
// cut off inside a frame stays as it arrived.
void TStreamView::Ended() {
  FStopped = true;
  if (FCutOff >= 0) {
    SetState(CutOffState());
    return;
  }
  if (FFrames == 0) {
    SetState(FKept.empty() ? "no data arrived" : "no picture arrived");
    return;
  }
  if (!FKeeping) {
    SetState(std::to_string(FFrames) + " frames, too long to play again");
    return;
  }
  TMemoryStream Stream;
  Stream.WriteBuffer(FKept.data(), static_cast<std::int64_t>(FKept.size()));
  Stream.SetPosition(0);
  FKept = {};
  auto Picture = std::make_unique<TGIFImage>();
  Picture->LoadFromStream(Stream);
  ShowPicture(FForm, *Picture, FName);
}

// Where the canvas lies in the window: in the middle, scaled down with its
// aspect kept when the window is smaller, as the control shows pictures.
TRect TStreamView::Placement() const {
  const int Width = std::max(FCanvas.Width(), 1), Height = std::max(FCanvas.Height(), 1);
  const int RoomX = FForm.ClientWidth(), RoomY = FForm.ClientHeight();
  const double Scale =
      std::min({1.0, static_cast<double>(RoomX) / Width, static_cast<double>(RoomY) / Height});
  const int W = std::max(1, static_cast<int>(std::lround(Width * Scale)));
  const int H = std::max(1, static_cast<int>(std::lround(Height * Scale)));
  return Bounds((RoomX - W) / 2, (RoomY - H) / 2, W, H);
}

// The changed part of the canvas into the bitmap the window draws, over the
// window's colour where it is see-through, and onto the screen.
void TStreamView::Show(const TRect& Changed) {
  if (IsRectEmpty(Changed) || FCanvas.Width() == 0 || FCanvas.Height() == 0) return;
  DIBSECTION Dib{};
  if (!GetObject(FShown.Handle(), Dib) || !Dib.dsBm.bmBits) return;
  const COLORREF Back = ColorToRGB(FForm.Color());
  const std::uint8_t Under[4] = {static_cast<std::uint8_t>(Back >> 16),
                                 static_cast<std::uint8_t>(Back >> 8),
                                 static_cast<std::uint8_t>(Back), 0};
  auto* Rows = static_cast<std::uint8_t*>(Dib.dsBm.bmBits);
  const auto Stride = static_cast<std::size_t>(FCanvas.Width()) * 4;
  for (int Y = Changed.Top; Y < Changed.Bottom; ++Y) {
    const std::uint8_t* In =
        FCanvas.Pixels() + static_cast<std::size_t>(Y) * Stride + std::size_t(Changed.Left) * 4;
    // Rows are stored bottom-up, blue, green, red.
    std::uint8_t* Out = Rows + static_cast<std::size_t>(FCanvas.Height() - 1 - Y) * Stride +
                        std::size_t(Changed.Left) * 4;
    for (int X = Changed.Left; X < Changed.Right; ++X, In += 4, Out += 4) {
      const std::uint8_t* From = In[3] ? In : nullptr;
      Out[0] = From ? From[2] : Under[0];
      Out[1] = From ? From[1] : Under[1];
      Out[2] = From ? From[0] : Under[2];
      Out[3] = 0;
    }
  }
  const TRect Place = Placement();
  const double SX = static_cast<double>(Place.Right - Place.Left) / FCanvas.Width();
  const double SY = static_cast<double>(Place.Bottom - Place.Top) / FCanvas.Height();
  const TRect Dirty{Place.Left + static_cast<int>(std::floor(Changed.Left * SX)) - 1,
                    Place.Top + static_cast<int>(std::floor(Changed.Top * SY)) - 1,
                    Place.Left + static_cast<int>(std::ceil(Changed.Right * SX)) + 1,
                    Place.Top + static_cast<int>(std::ceil(Changed.Bottom * SY)) + 1};
  InvalidateRect(FForm.Handle(), &Dirty, false);
}

void TStreamView::Paint() {
  if (FCanvas.Width() == 0 || FCanvas.Height() == 0 || FShown.Empty()) return;
  const TRect Place = Placement();
  if (Place.Right - Place.Left == FCanvas.Width() && Place.Bottom - Place.Top == FCanvas.Height())
    FForm.Canvas()->Draw(Place.Left, Place.Top, &FShown);
  else
    FForm.Canvas()->StretchDraw(Place, &FShown);
}

} // namespace rx
