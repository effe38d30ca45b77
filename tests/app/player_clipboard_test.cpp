// GIF pictures through the CLIPBOARD selection of a real X server: what other
// programs see of a copy, and what a paste makes of what they offer.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"
#include "platform/ui/Clipboard.h"
#include "platform/x11/X11Backend.h"
#include "support/Bitmaps.h"
#include "support/ClipboardCopy.h"
#include "support/Headless.h"
#include "support/Oracle.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace rx::test {
namespace {

using namespace std::chrono_literals;

// A server of our own, whatever $DISPLAY names: the clipboard is shared by
// every client of a server, and tests running side by side must not meet there.
class PrivateServer : public testing::Environment {
public:
  void SetUp() override {
    FServer = std::make_unique<XServer>();
    if (FServer->Name().empty()) return;
    setenv("DISPLAY", FServer->Name().c_str(), 1);
    FKeeper = XOpenDisplay(FServer->Name().c_str());
  }
  void TearDown() override {
    if (FKeeper) XCloseDisplay(FKeeper);
    FKeeper = nullptr;
    FServer.reset();
  }
  static bool Up() { return FKeeper != nullptr; }

private:
  std::unique_ptr<XServer> FServer;
  static inline ::Display* FKeeper = nullptr;
};

testing::Environment* const Server = testing::AddGlobalTestEnvironment(new PrivateServer);

Bytes ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

Bytes LengthWord(std::uint32_t N) {
  return {static_cast<std::uint8_t>(N), static_cast<std::uint8_t>(N >> 8),
          static_cast<std::uint8_t>(N >> 16), static_cast<std::uint8_t>(N >> 24)};
}

Bytes Join(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

class PlayerClipboard : public testing::Test {
protected:
  void SetUp() override {
    if (!PrivateServer::Up()) RXGIF_MISSING_ORACLE() << "no X server (Xvfb is not installed)";
    if (!OnPath("xclip")) RXGIF_MISSING_ORACLE() << "xclip is not installed";
    auto Made = std::make_unique<TX11Backend>();
    Backend = Made.get();
    SetUIBackend(std::move(Made));
    THeadlessBackend::ResetApplication();
    Application->OnException = nullptr;
    RxGIFStartup();
  }
  void TearDown() override {
    if (!Backend) return;
    RxGIFShutdown();
    Application->ProcessMessages();
    THeadlessBackend::ResetApplication();
  }

  // Another program's output while this process's loop serves the clipboard.
  std::optional<std::string> Run(const std::vector<std::string>& Args) {
    Child C(Args);
    return C.Finish([] { Application->ProcessMessages(); }, Backend->EventFd(), 60s);
  }
  std::vector<std::string> Targets() {
    std::vector<std::string> Listed;
    if (const auto Text = Run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"})) {
      std::stringstream In(*Text);
      for (std::string Line; std::getline(In, Line);)
        Listed.push_back(Line);
    }
    std::sort(Listed.begin(), Listed.end());
    return Listed;
  }
  // Pastes as the picture container does, handing over any bitmap on offer.
  static void Paste(TGIFImage& Image) {
    ASSERT_TRUE(OpenClipboard(0));
    struct Close {
      ~Close() { CloseClipboard(); }
    } Closing;
    Image.LoadFromClipboardFormat(CF_BITMAP, GetClipboardData(CF_BITMAP), 0);
  }
  // xclip takes the clipboard with Data under Target; it serves it until stopped.
  std::unique_ptr<Child> Offer(const std::string& Target, const TempFile& Data) {
    auto Owner = std::make_unique<Child>(std::vector<std::string>{
        "xclip", "-quiet", "-selection", "clipboard", "-t", Target, "-i", Data.Path()});
    const bool Offered = PumpUntil(
        [&] {
          const auto Listed = Backend->Connection().ListTargets();
          return Backend->ForeignClipboard() &&
                 std::find(Listed.begin(), Listed.end(), Target) != Listed.end();
        },
        30s);
    EXPECT_TRUE(Offered) << Target;
    return Owner;
  }

  TX11Backend* Backend = nullptr;
};

// A loaded picture goes out as frame 0's bitmap and as the length-prefixed GIF
// stream; the stream, offered back by another program, pastes as the same frames.
TEST_F(PlayerClipboard, LoadedPictureTravelsAsBitmapAndGifData) {
  const Bytes Animation = ReadFile(RXGIF_SOURCE_DIR "/resources/animation.gif");
  TGIFImage Source;
  LoadBytes(Source, Animation);
  ASSERT_EQ(Source.FrameCount(), 60);
  CopyToClipboard(Source);

  const auto Listed = Targets();
  EXPECT_TRUE(std::count(Listed.begin(), Listed.end(), "GIF Image"))
      << testing::PrintToString(Listed);
  EXPECT_TRUE(std::count(Listed.begin(), Listed.end(), "image/bmp"))
      << testing::PrintToString(Listed);

  const auto Gif = Run({"xclip", "-selection", "clipboard", "-t", "GIF Image", "-o"});
  ASSERT_TRUE(Gif);
  const Bytes Stream = Saved(Source);
  EXPECT_TRUE(Bytes(Gif->begin(), Gif->end()) ==
              Join(LengthWord(static_cast<std::uint32_t>(Stream.size())), Stream))
      << Gif->size() << " bytes read";

  // The bitmap is frame 0 as decoded.
  const auto Bmp = Run({"xclip", "-selection", "clipboard", "-t", "image/bmp", "-o"});
  ASSERT_TRUE(Bmp);
  TBitmap Offered;
  {
    TMemoryStream BmpStream;
    BmpStream.WriteBuffer(Bmp->data(), static_cast<std::int64_t>(Bmp->size()));
    BmpStream.SetPosition(0);
    Offered.LoadFromStream(BmpStream);
  }
  TBitmap& First = *Source.FrameAt(0)->FrameBitmap();
  ASSERT_EQ(Offered.Width(), 512);
  ASSERT_EQ(Offered.Height(), 512);
  int Differing = 0;
  for (int Y = 0; Y < 512; ++Y)
    for (int X = 0; X < 512; ++X)
      Differing += Offered.Canvas()->Pixels(X, Y) != First.Canvas()->Pixels(X, Y);
  EXPECT_EQ(Differing, 0);

  const TempFile GifFile(Bytes(Gif->begin(), Gif->end()));
  const auto Owner = Offer("GIF Image", GifFile);
  TGIFImage Pasted;
  Paste(Pasted);
  ASSERT_EQ(Pasted.FrameCount(), 60);
  EXPECT_EQ(Pasted.CurrentIndex(), 0);
  EXPECT_TRUE(Saved(Pasted) == Stream) << "the same frames, written back";
}

// The bitmap other programs read shows the picture's colours whatever the
// depth of its table, a see-through entry or not: two colours used to come out
// as a black one-bit bitmap.
TEST_F(PlayerClipboard, BitmapOfEveryTableDepthKeepsItsColours) {
  constexpr int Width = 16, Height = 16;
  for (const int Bits : {1, 2, 4, 8}) {
    for (const bool SeeThrough : {false, true}) {
      SCOPED_TRACE(testing::Message() << Bits << " bits" << (SeeThrough ? ", see-through 1" : ""));
      const int Count = 1 << Bits;
      // No black or white: a bitmap that drops colours cannot pass by chance.
      std::vector<Rgb> Table;
      for (int I = 0; I < Count; ++I)
        Table.push_back(Count == 2 ? Rgb{static_cast<std::uint8_t>(0x40 + 0x80 * I),
                                         static_cast<std::uint8_t>(0x40 + 0x80 * I),
                                         static_cast<std::uint8_t>(0x40 + 0x80 * I)}
                                   : Rgb{static_cast<std::uint8_t>(20 + I * 37 % 200),
                                         static_cast<std::uint8_t>(30 + I * 59 % 190),
                                         static_cast<std::uint8_t>(40 + I * 13 % 180)});
      std::vector<int> Indices;
      for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
          Indices.push_back((X + Y * Width) % Count);
      GifBuilder Gif;
      Gif.Screen(Width, Height, Table);
      if (SeeThrough) Gif.GraphicControl(0x01, 0, 1);
      Gif.Frame(Width, Height, std::max(Bits, 2), Indices).Trailer();
      TGIFImage Source;
      LoadBytes(Source, Gif.Data());
      CopyToClipboard(Source);

      const auto Bmp = Run({"xclip", "-selection", "clipboard", "-t", "image/bmp", "-o"});
      ASSERT_TRUE(Bmp);
      TBitmap Offered;
      TMemoryStream Stream;
      Stream.WriteBuffer(Bmp->data(), static_cast<std::int64_t>(Bmp->size()));
      Stream.SetPosition(0);
      Offered.LoadFromStream(Stream);
      ASSERT_EQ(Offered.Width(), Width);
      ASSERT_EQ(Offered.Height(), Height);
      TBitmap& Frame = *Source.FrameAt(0)->FrameBitmap();
      int Differing = 0;
      for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
          const int Index = Indices[static_cast<std::size_t>(Y * Width + X)];
          const Rgb& C = Table[static_cast<std::size_t>(Index)];
          const TColor Expected =
              SeeThrough && Index == 1 ? Frame.Canvas()->Pixels(X, Y) : RGB(C.R, C.G, C.B);
          Differing += Offered.Canvas()->Pixels(X, Y) != Expected;
        }
      EXPECT_EQ(Differing, 0);
    }
  }
}

TEST_F(PlayerClipboard, PictureAssignedFromABitmapIsOfferedAsABitmapOnly) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RGB", "KWC"});
  TGIFImage Picture;
  Picture.Assign(&Bitmap);
  CopyToClipboard(Picture);
  EXPECT_EQ(Targets(), (std::vector<std::string>{"TARGETS", "TIMESTAMP", "image/bmp"}));
}

// "GIF Image" data of another program: a block too short for its length word,
// or a length word reaching past the block, is a read error and leaves the
// picture empty; nothing beyond the block is read. More data than the length
// word says is fine.
TEST_F(PlayerClipboard, GifDataOfAnotherProgramIsCheckedAgainstItsSize) {
  const Bytes Gif = GifBuilder()
                        .Screen(2, 1, {{0, 0, 0}, {255, 255, 255}})
                        .Frame(2, 1, 2, {0, 1})
                        .Trailer()
                        .Data();
  const auto Size = static_cast<std::uint32_t>(Gif.size());
  const struct {
    const char* Name;
    Bytes Block;
    int Frames; // -1: "Stream read error"
  } Cases[] = {
      {"three bytes", {0x10, 0, 0}, -1},
      {"length one past the block", Join(LengthWord(Size + 1), Gif), -1},
      {"length far past the block", Join(LengthWord(0x7FFFFFF0), Gif), -1},
      {"more than the length", Join(Join(LengthWord(Size), Gif), Bytes(64, 0xEE)), 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TempFile File(C.Block);
    const auto Owner = Offer("GIF Image", File);
    TGIFImage Image;
    std::string Error;
    try {
      Paste(Image);
    } catch (const Exception& E) {
      Error = E.Message();
    }
    EXPECT_EQ(Error, C.Frames < 0 ? "Stream read error" : "");
    EXPECT_EQ(Image.FrameCount(), std::max(C.Frames, 0));
  }
}

} // namespace
} // namespace rx::test
