// Registration of the GIF picture class and its transfer through the clipboard
// of the headless backend.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"
#include "platform/ui/Clipboard.h"
#include "support/Bitmaps.h"
#include "support/ClipboardCopy.h"
#include "support/Headless.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace rx::test {
namespace {

// Exercises the registration of the GIF picture class and its way through the clipboard. Each test
// starts with the class registered and the clipboard empty, then puts content there by copying a
// picture or by setting raw blocks, and reads it back through Paste. Paste hands over only the
// bitmap, so a picture that arrives with all its frames has fetched the GIF block itself from the
// open clipboard. Startup and shutdown calls are counted, so a test that calls them must leave one
// startup for TearDown to undo.
const std::vector<Rgb> Colours = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};

// The second frame holds the first one's indices in reverse, so the two cannot be confused. Its
// delay of 4 hundredths of a second is the 40 ms checked after pasting.
GifBuilder TwoFrames() {
  return std::move(GifBuilder()
                       .Screen(2, 2, Colours)
                       .Frame(2, 2, 2, {0, 1, 2, 3})
                       .GraphicControl(0x01, 4, 0)
                       .Frame(2, 2, 2, {3, 2, 1, 0})
                       .Trailer());
}

// Pastes as the picture container does, handing over the bitmap on offer.
void Paste(TGIFImage& Image) {
  // Held until the load is over: clipboard data can be fetched only while the clipboard is open,
  // and the handle still belongs to the clipboard.
  TOpenClipboard Open;
  Image.LoadFromClipboardFormat(CF_BITMAP, GetClipboardData(CF_BITMAP), 0);
}

Bytes StreamBytes(TMemoryStream& Stream) {
  return Bytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// Lowest byte first, as the block stores it: 0x7FFFFFF0 becomes F0 FF FF 7F.
Bytes LengthWord(std::uint32_t N) {
  return {static_cast<std::uint8_t>(N), static_cast<std::uint8_t>(N >> 8),
          static_cast<std::uint8_t>(N >> 16), static_cast<std::uint8_t>(N >> 24)};
}

class GifClipboard : public HeadlessTest {
protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    RxGIFStartup();
    TOpenClipboard Open;
    EmptyClipboard();
  }
  void TearDown() override {
    RxGIFShutdown();
    HeadlessTest::TearDown();
  }
};

TEST_F(GifClipboard, StartupRegistersTheClassOnceAndShutdownWithdrawsIt) {
  const unsigned Format = GIFClipboardFormat();
  // Format names ignore case, so this spelling yields the same number, and the name read back
  // keeps its first spelling.
  EXPECT_EQ(Format, RegisterClipboardFormat("gif image"));
  EXPECT_EQ(GetClipboardFormatName(Format), "GIF Image");
  ASSERT_NE(FindClass("TGIFImage"), nullptr);
  ASSERT_NE(FindClass("TGIFFrame"), nullptr);
  EXPECT_EQ(FindClass("TGIFImage")->Name, "TGIFImage");
  EXPECT_TRUE(TPicture::SupportsClipboardFormat(Format));
  EXPECT_NE(TPicture::GraphicFilter(nullptr).find("CompuServe GIF Image (*.gif)|*.gif"),
            std::string::npos);

  // A picture loading a .gif file holds a GIF picture.
  const auto Path = std::filesystem::temp_directory_path() / "rxgif-registration-test.gif";
  {
    // The inner scope closes the file, so that all bytes are written out before the picture loads
    // it.
    std::ofstream Out(Path, std::ios::binary);
    const Bytes Data = TwoFrames().Data();
    Out.write(reinterpret_cast<const char*>(Data.data()),
              static_cast<std::streamsize>(Data.size()));
  }
  TPicture Picture;
  Picture.LoadFromFile(Path.string());
  std::filesystem::remove(Path);
  auto* Loaded = dynamic_cast<TGIFImage*>(Picture.Graphic());
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->FrameCount(), 2);

  // Counted: only the last shutdown withdraws the class, and only from the
  // picture system.
  RxGIFStartup();
  // SetUp made the count 1 and the startup above made it 2; this brings it back to 1, so the class
  // must still be registered. The next shutdown reaches 0.
  RxGIFShutdown();
  EXPECT_EQ(TPicture::FileFormatClass("gif"), GraphicClassOf<TGIFImage>());
  RxGIFShutdown();
  EXPECT_EQ(TPicture::FileFormatClass("gif"), nullptr);
  EXPECT_FALSE(TPicture::SupportsClipboardFormat(Format));
  EXPECT_NE(FindClass("TGIFImage"), nullptr);
  EXPECT_EQ(GIFClipboardFormat(), Format);
  RxGIFStartup(); // for TearDown
  EXPECT_EQ(TPicture::FileFormatClass("GIF"), GraphicClassOf<TGIFImage>());
}

TEST_F(GifClipboard, EmptyPictureOffersNothing) {
  TGIFImage Empty;
  CopyToClipboard(Empty);
  EXPECT_TRUE(Backend->Published().empty());
}

TEST_F(GifClipboard, LoadedPictureTravelsWhole) {
  TGIFImage Source;
  Load(Source, TwoFrames());
  CopyToClipboard(Source);
  EXPECT_EQ(Backend->Published(), (std::vector<UINT>{CF_BITMAP, GIFClipboardFormat()}));
  {
    TOpenClipboard Open;
    const HANDLE Block = GetClipboardData(GIFClipboardFormat());
    const auto* Data = static_cast<const std::uint8_t*>(GlobalLock(Block));
    ASSERT_NE(Data, nullptr);
    const Bytes Expected = Saved(Source);
    // Copied out before the unlock, after which the pointer may no longer be used. The block must
    // be exactly the four length bytes plus the saved picture, with no padding, since the whole
    // remainder is compared.
    const Bytes Offered(Data, Data + GlobalSize(Block));
    GlobalUnlock(Block);
    EXPECT_EQ(Bytes(Offered.begin(), Offered.begin() + 4),
              LengthWord(static_cast<std::uint32_t>(Expected.size())));
    EXPECT_EQ(Bytes(Offered.begin() + 4, Offered.end()), Expected);
  }

  TGIFImage Pasted;
  Paste(Pasted);
  ASSERT_EQ(Pasted.FrameCount(), 2);
  EXPECT_EQ(Pasted.CurrentIndex(), 0);
  // Equal code streams show that the compressed data travelled as it was, without being encoded
  // anew.
  for (int I = 0; I < 2; ++I)
    EXPECT_EQ(StreamBytes(*Pasted.FrameAt(I)->SharedItem()->CodeStream),
              StreamBytes(*Source.FrameAt(I)->SharedItem()->CodeStream));
  EXPECT_EQ(Pasted.FrameAt(1)->DelayMs(), 40);
  // Indices 0, 1, 2, 3 are black, white, red and blue in the colour table, giving KW over RB.
  EXPECT_EQ(Codes(*Pasted.FrameAt(0)->CachedBitmap()), (std::vector<std::string>{"KW", "RB"}));
  EXPECT_EQ(Pasted.FrameAt(1)->CachedBitmap(), nullptr) << "only frame 0 is shown";

  // Frame 0 shows the clipboard's bitmap; its raster stays as read.
  TBitmap Other;
  Paint(Other, {"GG", "GG"});
  {
    // The clipboard is not emptied first, so only the bitmap is replaced and the GIF block from
    // the earlier copy stays beside it. The two now disagree, which shows where each part of the
    // pasted frame comes from.
    TOpenClipboard Open;
    unsigned Format = 0;
    THandle Data = 0;
    HPALETTE Palette = 0;
    Other.SaveToClipboardFormat(Format, Data, Palette);
    // From here on the clipboard owns the handle, so it is not freed here.
    SetClipboardData(Format, Data);
  }
  Paste(Pasted);
  EXPECT_EQ(Codes(*Pasted.FrameAt(0)->CachedBitmap()), (std::vector<std::string>{"GG", "GG"}));
  EXPECT_EQ(FrameIndices(*Pasted.FrameAt(0)), (std::vector<std::vector<int>>{{0, 1}, {2, 3}}));
}

// A picture whose frames have no raster yet, and a plain bitmap, are offered as
// a bitmap only, and paste as a one-frame picture.
TEST_F(GifClipboard, BitmapOnlyPastesAsOneFrame) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RGB", "KWC"});
  TGIFImage FromBitmap;
  FromBitmap.Assign(&Bitmap);
  for (TGraphic* Source : std::initializer_list<TGraphic*>{&FromBitmap, &Bitmap}) {
    SCOPED_TRACE(Source->ClassName());
    CopyToClipboard(*Source);
    EXPECT_EQ(Backend->Published(), (std::vector<UINT>{CF_BITMAP}));
    TGIFImage Pasted;
    // Filled with two frames beforehand, so that one frame and version 87a afterwards prove the
    // paste replaced the old content.
    Load(Pasted, TwoFrames());
    Paste(Pasted);
    ASSERT_EQ(Pasted.FrameCount(), 1);
    EXPECT_EQ(Pasted.FormatVersion(), fv87a);
    EXPECT_EQ(Codes(*Pasted.CurrentBitmap()), (std::vector<std::string>{"RGB", "KWC"}));
    EXPECT_EQ(Pasted.FrameAt(0)->SharedItem()->CodeStream, nullptr);
  }
}

// "GIF Image" blocks come from any program: a block too short for its length
// word, or whose length word reaches past the block, is a read error, and
// nothing outside the block is read. A block longer than its length is fine.
TEST_F(GifClipboard, UntrustedBlocks) {
  const Bytes Gif = TwoFrames().Data();
  const auto Size = static_cast<std::uint32_t>(Gif.size());
  struct Case {
    const char* Name;
    Bytes Block;
    int Frames; // -1: "Stream read error"
  };
  // Takes the first part by value, so the caller's bytes stay unchanged when the second is
  // appended.
  auto Join = [](Bytes A, const Bytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  // A length of Size + 1 before Size bytes is the smallest overrun. 0xFFFFFFF0 is -16 as a signed
  // 32-bit number. A length of zero is no error and gives an empty picture, and the 100 extra
  // bytes in the last case are ignored.
  const Case Cases[] = {
      {"three bytes", {0x10, 0, 0}, -1},
      {"length only", LengthWord(0), 0},
      {"length one past the block", Join(LengthWord(Size + 1), Gif), -1},
      {"length far past the block", Join(LengthWord(0x7FFFFFF0), Gif), -1},
      {"negative length", Join(LengthWord(0xFFFFFFF0), Gif), -1},
      {"longer than its length", Join(Join(LengthWord(Size), Gif), Bytes(100, 0xEE)), 2},
  };
  // Each block is offered twice, as another program's content and as data set through the
  // clipboard calls, since the two may reach the picture by different routes.
  for (const bool Foreign : {false, true}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Name << (Foreign ? ", another program" : ", ours"));
      if (Foreign) {
        Backend->SetForeignClipboard(std::map<UINT, Bytes>{{GIFClipboardFormat(), C.Block}});
      } else {
        Backend->SetForeignClipboard(std::nullopt);
        TOpenClipboard Open;
        EmptyClipboard();
        // Clipboard memory has to be movable, so its address is obtained by locking it for the
        // copy.
        const HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, C.Block.size());
        std::memcpy(GlobalLock(Block), C.Block.data(), C.Block.size());
        GlobalUnlock(Block);
        // Getting the same handle back means the clipboard accepted the block and now owns it.
        ASSERT_EQ(SetClipboardData(GIFClipboardFormat(), Block), Block);
      }
      TGIFImage Image;
      // No bitmap is put beside the block, so the frames counted below can come only from the
      // block.
      const std::string Error = ErrorText([&] { Paste(Image); });
      if (C.Frames < 0) {
        EXPECT_EQ(Error, "Stream read error");
        // A failed read must not leave a partly loaded picture behind.
        EXPECT_EQ(Image.FrameCount(), 0);
      } else {
        EXPECT_EQ(Error, "");
        EXPECT_EQ(Image.FrameCount(), C.Frames);
      }
    }
  }
}

} // namespace
} // namespace rx::test
