// What the player builds in: the animation's structure, the hand cursors its
// start-up registers, and the main window its description makes.
#include "app/RXConst.h"
#include "app/Resources.h"
#include "app/Unit1.h"
#include "gif/RxGIF.h"
#include "support/Headless.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace rx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The block sequence of a GIF stream, read without the codec: one letter per
// block (A application, G graphic control, C comment, P plain text,
// X another extension, I image, T trailer), the data sub-block sizes of every
// image, and where the trailer ends.
struct BlockWalk {
  std::string Kinds;
  std::vector<std::vector<int>> RasterBlocks;
  std::size_t End = 0;
};

BlockWalk WalkBlocks(const Bytes& Gif) {
  BlockWalk Walk;
  std::size_t At = 0;
  auto Take = [&](std::size_t N) {
    if (N > Gif.size() - At)
      throw std::runtime_error("block past the end at " + std::to_string(At));
    const std::size_t From = At;
    At += N;
    return From;
  };
  auto TableSize = [](std::uint8_t Packed) {
    return Packed & 0x80 ? std::size_t{3} << ((Packed & 7) + 1) : 0;
  };
  auto SubBlocks = [&] {
    std::vector<int> Sizes;
    for (int N; (N = Gif[Take(1)]) != 0; Take(static_cast<std::size_t>(N)))
      Sizes.push_back(N);
    return Sizes;
  };
  Take(13);
  Take(TableSize(Gif[10]));
  while (Walk.Kinds.empty() || Walk.Kinds.back() != 'T') {
    switch (Gif[Take(1)]) {
    case 0x21: {
      const std::uint8_t Label = Gif[Take(1)];
      Walk.Kinds += Label == 0xFF   ? 'A'
                    : Label == 0xF9 ? 'G'
                    : Label == 0xFE ? 'C'
                    : Label == 0x01 ? 'P'
                                    : 'X';
      SubBlocks();
      break;
    }
    case 0x2C: {
      const std::uint8_t Packed = Gif[Take(9) + 8];
      Take(TableSize(Packed));
      Take(1); // minimum code size
      Walk.Kinds += 'I';
      Walk.RasterBlocks.push_back(SubBlocks());
      break;
    }
    case 0x3B:
      Walk.Kinds += 'T';
      break;
    default:
      throw std::runtime_error("unknown block at " + std::to_string(At - 1));
    }
  }
  Walk.End = At;
  return Walk;
}

std::string TableBytes(const TRGBTable& Table) {
  return std::string(reinterpret_cast<const char*>(Table.Triples),
                     static_cast<std::size_t>(Table.TripleCount) * 3);
}

// The built-in animation: a 512 x 512 GIF89a of 60 frames that play for ever at
// 40 ms a frame, frame 0 covering the screen in the global colours, every later
// frame a see-through patch with its own colours. The compressed sizes and the
// stream's total length follow from the pictures drawn, so they are not checked.
TEST(BuiltInAnimation, HasTheStructureThePlayerRelies) {
  const Bytes Gif = ReadFile(RXGIF_SOURCE_DIR "/resources/animation.gif");
  const auto Embedded = AnimationResource();
  ASSERT_EQ(Gif, Bytes(Embedded.begin(), Embedded.end())) << "the player embeds the file";
  {
    const auto Data = AnimationData();
    ASSERT_EQ(Data->Size(), static_cast<std::int64_t>(Gif.size()) + 4);
    const std::uint8_t* P = Data->Memory();
    EXPECT_EQ(P[0] | P[1] << 8 | P[2] << 16 | static_cast<std::uint32_t>(P[3]) << 24, Gif.size())
        << "the stored value's length word";
  }

  // Signature; 512 x 512; global table of 256 entries, 8-bit colour resolution,
  // unsorted; background index 0; aspect byte 0.
  ASSERT_GE(Gif.size(), 13u);
  EXPECT_EQ(Bytes(Gif.begin(), Gif.begin() + 13),
            (Bytes{'G', 'I', 'F', '8', '9', 'a', 0x00, 0x02, 0x00, 0x02, 0xF7, 0, 0}));

  // After the global table: "NETSCAPE2.0" with loop count 0, then a graphic
  // control extension before each of the 60 images, and nothing after the trailer.
  const Bytes Loop = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                      'E',  '2',  '.',  '0', 3,   1,   0,   0,   0};
  ASSERT_GE(Gif.size(), 13 + 768 + Loop.size());
  EXPECT_EQ(Bytes(Gif.begin() + 13 + 768, Gif.begin() + 13 + 768 + Loop.size()), Loop);
  BlockWalk Walk;
  ASSERT_NO_THROW(Walk = WalkBlocks(Gif));
  std::string Expected = "A";
  for (int I = 0; I < 60; ++I)
    Expected += "GI";
  EXPECT_EQ(Walk.Kinds, Expected + "T");
  EXPECT_EQ(Walk.End, Gif.size());
  for (std::size_t I = 0; I < Walk.RasterBlocks.size(); ++I) {
    const auto& Sizes = Walk.RasterBlocks[I];
    ASSERT_FALSE(Sizes.empty()) << "frame " << I;
    for (std::size_t B = 0; B + 1 < Sizes.size(); ++B)
      ASSERT_EQ(Sizes[B], 255) << "frame " << I << " sub-block " << B;
  }

  TGIFImage Image;
  TMemoryStream Stream;
  Stream.WriteBuffer(Gif.data(), static_cast<std::int64_t>(Gif.size()));
  Stream.SetPosition(0);
  Image.LoadGIFStream(static_cast<std::int32_t>(Gif.size()), Stream, false);
  EXPECT_EQ(Image.FormatVersion(), fv89a);
  EXPECT_EQ(Image.LogicalWidth(), 512);
  EXPECT_EQ(Image.LogicalHeight(), 512);
  EXPECT_EQ(Image.SharedData()->RGBTable.TripleCount, 256);
  EXPECT_EQ(Image.SharedData()->ColorResolution, 8);
  EXPECT_EQ(Image.SharedData()->CommentLines.Count(), 0);
  EXPECT_TRUE(Image.LoopPresent());
  EXPECT_EQ(Image.LoopCount(), 0) << "for ever";
  ASSERT_EQ(Image.FrameCount(), 60);

  const std::set<int> RestoreFrames = {1, 8, 25, 28, 40, 43, 55, 56};
  std::set<std::string> LocalTables;
  for (int I = 0; I < 60; ++I) {
    SCOPED_TRACE(testing::Message() << "frame " << I);
    TGIFFrame& Frame = *Image.FrameAt(I);
    const TGIFItem& Item = *Frame.SharedItem();
    const TExtension* Control = LastExtensionOfKind(Frame.ExtensionList(), ekGraphicControl);
    ASSERT_NE(Control, nullptr);
    const auto& Fixed = Control->HeaderBytes; // size, packed, delay (2), transparent index
    EXPECT_EQ(Fixed[0], 4);
    EXPECT_EQ(Fixed[1] & 0x02, 0) << "user input";
    EXPECT_EQ(Frame.DelayMs(), 40);
    EXPECT_EQ(Frame.Disposal(), RestoreFrames.count(I) ? 3 : 1);
    EXPECT_EQ(Item.DescriptorFlags & 0x40, 0) << "interlaced";
    ASSERT_TRUE(Item.CodeStream && Item.CodeStream->Size() > 1);
    EXPECT_EQ(Item.CodeStream->Memory()[0], 8) << "minimum code size";
    if (I == 0) {
      EXPECT_EQ(Fixed[1] & 0x01, 0) << "no transparency";
      EXPECT_EQ(Frame.Origin(), (TPoint{0, 0}));
      EXPECT_EQ(Item.Dimensions, (TPoint{512, 512}));
      EXPECT_FALSE(Frame.HasLocalTable());
      continue;
    }
    EXPECT_EQ(Fixed[1] & 0x01, 1) << "transparent";
    EXPECT_EQ(Fixed[4], 0) << "transparent index";
    ASSERT_TRUE(Frame.HasLocalTable());
    ASSERT_EQ(Item.RGBTable.TripleCount, 256);
    const TRGBTriple& First = Item.RGBTable.Triples[0];
    EXPECT_TRUE(First.Red == 0 && First.Green == 0 && First.Blue == 0) << "index 0 black";
    LocalTables.insert(TableBytes(Item.RGBTable));
    EXPECT_TRUE(Item.Dimensions.X >= 344 && Item.Dimensions.X <= 457) << Item.Dimensions.X;
    EXPECT_TRUE(Item.Dimensions.Y >= 369 && Item.Dimensions.Y <= 456) << Item.Dimensions.Y;
    EXPECT_TRUE(Frame.Origin().X >= 26 && Frame.Origin().X <= 52) << Frame.Origin().X;
    EXPECT_TRUE(Frame.Origin().Y >= 32 && Frame.Origin().Y <= 81) << Frame.Origin().Y;
  }
  EXPECT_EQ(LocalTables.size(), 59u) << "every local table differs";
}

class PlayerStartup : public HeadlessTest {};

// The cursor numbers answer 32 x 32 hands whose hot spot lies on the drawing.
TEST_F(PlayerStartup, HandCursorsAreRegisteredWithTheirHotSpots) {
  RXConstStartup();
  const struct {
    int Number;
    TPoint HotSpot;
  } Cases[] = {{crHand, {6, 16}}, {crDragHand, {15, 16}}};
  std::set<std::vector<std::uint8_t>> Shapes;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Number);
    const TCursorImage* Cursor = CursorImage(Screen->Cursors(C.Number));
    ASSERT_NE(Cursor, nullptr) << "not the default cursor";
    EXPECT_EQ(Cursor->Width, 32);
    EXPECT_EQ(Cursor->Height, 32);
    EXPECT_EQ(Cursor->HotSpot, C.HotSpot);
    const std::size_t RowBytes = Cursor->AndMask.size() / 32;
    const std::size_t At = static_cast<std::size_t>(C.HotSpot.Y) * RowBytes + C.HotSpot.X / 8;
    ASSERT_LT(At, Cursor->AndMask.size());
    EXPECT_EQ(Cursor->AndMask[At] & (0x80 >> (C.HotSpot.X % 8)), 0) << "hot spot see-through";
    Shapes.insert(Cursor->AndMask);
  }
  EXPECT_EQ(Shapes.size(), 2u) << "two different hands";
}

// The stored frame index arrives before the picture and is dropped: the window
// opens on frame 0, ticking at the frames' 40 ms raised to 50.
TEST_F(PlayerStartup, FormOpensOnFrameZeroWhateverFrameIndexWasStored) {
  RxGIFStartup();
  {
    ComponentPtr<TForm1> Form(new TForm1(nullptr));
    EXPECT_EQ(Form->BoundsRect(), Rect(341, 130, 921, 692));
    EXPECT_EQ(Form->ClientWidth(), 572);
    EXPECT_EQ(Form->ClientHeight(), 531);
    TRxGIFAnimator& Control = *Form->RxGIFAnimator1;
    EXPECT_EQ(Control.Parent(), Form.get());
    EXPECT_EQ(Control.BoundsRect(), Rect(32, 0, 544, 512));
    EXPECT_EQ(Control.Image()->FrameCount(), 60);
    EXPECT_TRUE(Control.Animate());
    EXPECT_EQ(Control.FrameIndex(), 0);
    EXPECT_EQ(Control.AnimationTimer()->Interval(), 50u);
  }
  RxGIFShutdown();
}

} // namespace
} // namespace rx::test
