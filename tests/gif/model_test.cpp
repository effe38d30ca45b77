// The picture model: sharing, frames, the current index, emptiness and transparency.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"
#include "support/Bitmaps.h"

#include <gtest/gtest.h>

namespace rx::test {
namespace {

// Exercises the picture model on small GIFs built in memory, and on frames and extensions made
// directly. GifBuilder supplies the bytes, Load or LoadUndecoded brings them into a TGIFImage, and
// the tests compare what its accessors report. The two ways of loading differ in that Load leaves
// frame 0 with a decoded bitmap, which several expectations rest on. Sharing is observed from
// outside, through the address and reference count of the shared data. The tests keep no state
// between them, so their order does not matter.
const std::vector<Rgb> BlackWhite = {{0, 0, 0}, {255, 255, 255}};

// Ends without a trailer, so that a test can append comments or further frames to the result.
GifBuilder TwoByTwo() {
  return std::move(GifBuilder().Screen(2, 2, BlackWhite).Frame(2, 2, 2, {0, 1, 1, 0}));
}

TEST(GifModel, NewPictureIsEmpty) {
  TGIFImage Image;
  EXPECT_TRUE(Image.Empty());
  EXPECT_EQ(Image.Width(), 0);
  EXPECT_EQ(Image.Height(), 0);
  EXPECT_EQ(Image.LogicalWidth(), 0);
  EXPECT_EQ(Image.LogicalHeight(), 0);
  EXPECT_EQ(Image.CurrentIndex(), -1);
  // A picture without a loop block reports 1; LoopPresent is what tells this from a stored count.
  EXPECT_EQ(Image.LoopCount(), 1);
  EXPECT_FALSE(Image.LoopPresent());
  EXPECT_EQ(Image.BackdropColor(), clNone);
  EXPECT_EQ(Image.FormatVersion(), fvNone);
  EXPECT_FALSE(Image.Transparent());
  EXPECT_EQ(Image.Palette(), 0u);

  // Drawing a picture that has no frame is no error and must leave the target's pixels as they
  // were.
  TBitmap Target;
  Paint(Target, {"RR"});
  Image.Draw(*Target.Canvas(), Rect(0, 0, 2, 1));
  EXPECT_EQ(Codes(Target), (std::vector<std::string>{"RR"}));
}

TEST(GifModel, SizeCannotBeSet) {
  TGIFImage Image;
  Load(Image, TwoByTwo());
  // 2 is the size the picture already has: even a value that changes nothing is refused.
  for (const int Value : {0, 2, 100}) {
    EXPECT_EQ(ErrorText([&] { Image.SetWidth(Value); }), "Cannot change the Size of a GIF image");
    EXPECT_EQ(ErrorText([&] { Image.SetHeight(Value); }), "Cannot change the Size of a GIF image");
  }
  EXPECT_EQ(Image.Width(), 2);
}

// A and B are loaded from identical bytes and still differ, because equality is about the same
// data object and not about contents. A null or an object of another class compares as unequal
// without an exception.
TEST(GifModel, EqualsMeansSharingThePictureData) {
  TGIFImage A, B;
  Load(A, TwoByTwo());
  Load(B, TwoByTwo());
  TBitmap Bitmap;
  EXPECT_TRUE(A.Equals(&A));
  EXPECT_FALSE(A.Equals(&B));
  EXPECT_FALSE(A.Equals(&Bitmap));
  EXPECT_FALSE(A.Equals(nullptr));
}

TEST(GifModel, ResetReplacesSharedDataInsteadOfEditingIt) {
  TGIFImage Image;
  Load(Image, TwoByTwo().Comment({"kept"}).Trailer());
  TGIFImage Holder;
  Holder.Assign(&Image);
  // Held is a plain pointer. It stays valid after Image is loaded again only because Holder still
  // owns a reference.
  const TGIFData* Held = Holder.SharedData();
  EXPECT_EQ(Held->RefCount(), 2);
  Load(Image, TwoByTwo());
  // The second load gives Image a data object of its own. Holder becomes the only owner of the old
  // one, so the count falls from 2 to 1 and the comment survives.
  EXPECT_NE(Image.SharedData(), Held);
  EXPECT_EQ(Held->RefCount(), 1);
  EXPECT_EQ(Held->CommentLines.Text(), "kept\r\n");
}

TEST(GifModel, CurrentIndexStaysInsideTheFrameList) {
  TGIFImage Image;
  Load(Image, TwoByTwo().Frame(1, 1, 2, {1}));
  // With two frames the accepted range is -1 to 1, where -1 selects no frame. The accepted values
  // come first and end with 0, so each refused one must leave the index at 0.
  for (const auto& [Index, Taken] :
       {std::pair{1, true}, {-1, true}, {0, true}, {2, false}, {-2, false}, {1000, false}}) {
    const int Before = Image.CurrentIndex();
    if (Taken) {
      Image.SetCurrentIndex(Index);
      EXPECT_EQ(Image.CurrentIndex(), Index);
    } else {
      EXPECT_EQ(ErrorText([&] { Image.SetCurrentIndex(Index); }),
                "List index out of bounds (" + std::to_string(Index) + ")");
      EXPECT_EQ(Image.CurrentIndex(), Before) << Index;
    }
  }
  // Still usable after a refused index.
  EXPECT_EQ(Image.Width(), 2);
  EXPECT_FALSE(Image.Empty());
  TBitmap Target;
  // The target was never given a size; all that counts here is that drawing does not throw.
  EXPECT_NO_THROW(Image.Draw(*Target.Canvas(), Rect(0, 0, 2, 2)));

  TGIFImage Empty;
  EXPECT_THROW(Empty.SetCurrentIndex(0), EListError);
  EXPECT_EQ(Empty.CurrentIndex(), -1);
}

TEST(GifModel, EmptinessFollowsTheFrameThatStandsForThePicture) {
  TGIFImage Image;
  LoadUndecoded(Image, TwoByTwo());
  EXPECT_FALSE(Image.Empty());
  // An undecoded frame has nothing but its compressed codes, so clearing them leaves nothing to
  // show.
  Image.FrameAt(0)->SharedItem()->CodeStream->Clear();
  EXPECT_TRUE(Image.Empty());

  Load(Image, TwoByTwo());
  Image.FrameAt(0)->SharedItem()->CodeStream->Clear();
  EXPECT_FALSE(Image.Empty()); // the decoded bitmap still stands for it
}

TEST(GifModel, TransparencyNeedsTheFlagAndAKeyedFrame) {
  TGIFImage Image;
  Load(Image, TwoByTwo());
  EXPECT_FALSE(Image.Transparent());
  // Flag bit 0 marks index 1, white, as transparent. Without this block the same pixels gave an
  // opaque picture above.
  Load(Image,
       GifBuilder().Screen(2, 2, BlackWhite).GraphicControl(1, 0, 1).Frame(2, 2, 2, {0, 1, 1, 0}));
  EXPECT_TRUE(Image.Transparent());
  // Turning the picture's own flag off is enough, even though the frame was loaded with a key.
  Image.SetTransparent(false);
  EXPECT_FALSE(Image.Transparent());
}

TEST(GifModel, AppendFrameMakesTheNewFrameCurrentAndSetsTheVersion) {
  TGIFImage Image;
  EXPECT_EQ(Image.AppendFrame(nullptr), 0);
  EXPECT_EQ(Image.FormatVersion(), fv87a);
  EXPECT_EQ(Image.AppendFrame(nullptr), 1);
  // One frame fits version 87a; the second one raises the version to 89a.
  EXPECT_EQ(Image.FormatVersion(), fv89a);
  EXPECT_EQ(Image.CurrentIndex(), 1);

  // A source the frame cannot take leaves the new frame in place as the current one.
  TStringList Unsuitable;
  EXPECT_THROW(Image.AppendFrame(&Unsuitable), EConvertError);
  EXPECT_EQ(Image.FrameCount(), 3);
  EXPECT_EQ(Image.CurrentIndex(), 2);
}

TEST(GifModel, CurrentBitmapOfAnEmptyPictureAddsOneEmptyFrame) {
  TGIFImage Image;
  int Changes = 0;
  Image.OnChange = [&](TObject*) { ++Changes; };
  // Asking for the bitmap changes an empty picture: a frame is appended, made current and
  // announced by exactly one change notification.
  TBitmap* Bitmap = Image.CurrentBitmap();
  ASSERT_NE(Bitmap, nullptr);
  EXPECT_TRUE(Bitmap->Empty());
  EXPECT_EQ(Image.FrameCount(), 1);
  EXPECT_EQ(Image.CurrentIndex(), 0);
  EXPECT_EQ(Image.FormatVersion(), fv87a);
  EXPECT_EQ(Changes, 1);
}

TEST(GifModel, FitLogicalSizeBoundsAllFrames) {
  TGIFImage Image;
  LoadUndecoded(Image, GifBuilder()
                           .Screen(1, 1, BlackWhite)
                           .Frame(2, 2, 2, {0, 1, 1, 0})
                           .Image(5, 3, 1, 1, 2, UncompressedCodes(2, {1})));
  Image.FitLogicalSize();
  // The second frame lies at (5, 3) and is one pixel large, so the bounds are max(0 + 2, 5 + 1) =
  // 6 by max(0 + 2, 3 + 1) = 4. The stored 1 by 1 screen is overridden.
  EXPECT_EQ(Image.LogicalWidth(), 6);
  EXPECT_EQ(Image.LogicalHeight(), 4);
  // The sizes are the descriptors': nothing is decoded for them.
  EXPECT_EQ(Image.FrameAt(1)->CachedBitmap(), nullptr);
}

TEST(GifModel, ExtensionListsAndFrameComments) {
  TExtensionList List;
  for (const auto Kind : {ekComment, ekGraphicControl, ekComment}) {
    List.push_back(std::make_unique<TExtension>());
    List.back()->BlockKind = Kind;
  }
  // A null entry at the end must be passed over by the search for the last extension of a kind.
  List.push_back(nullptr);
  EXPECT_EQ(LastExtensionOfKind(&List, ekComment), List[2]);
  EXPECT_EQ(LastExtensionOfKind(&List, ekApplication), nullptr);
  EXPECT_EQ(LastExtensionOfKind(nullptr, ekComment), nullptr);

  TGIFFrame Frame(nullptr);
  // With false the lookup only looks: it returns null and leaves the frame without an extension
  // list. FrameComment creates the list and one comment extension on first use, and returns the
  // same lines on the next call.
  EXPECT_EQ(Frame.CommentLookup(false), nullptr);
  EXPECT_EQ(Frame.ExtensionList(), nullptr);
  TStringList* Comment = Frame.FrameComment();
  ASSERT_NE(Comment, nullptr);
  EXPECT_EQ(Comment->Count(), 0);
  ASSERT_NE(Frame.ExtensionList(), nullptr);
  EXPECT_EQ(Frame.ExtensionList()->size(), 1u);
  EXPECT_EQ(Frame.FrameComment(), Comment);

  TStringList Lines;
  Lines.Add("one");
  Lines.Add("two");
  Frame.AssignFrameComment(&Lines);
  EXPECT_EQ(Frame.CommentLookup(false)->Text(), "one\r\ntwo\r\n");
}

TEST(GifModel, RepeatExtensionRecognition) {
  struct Case {
    std::uint8_t Kind;
    std::uint8_t BlockSize;
    std::string Identifier;
    std::vector<std::string> Blocks;
    bool Expected;
  };
  using namespace std::string_literals;
  // The first sub-block must begin with 1 and hold three bytes, so two bytes or a leading 2 fail.
  // The literals carry the s suffix because a plain literal would end at its first zero byte.
  const Case Cases[] = {
      {ekApplication, 11, "NETSCAPE2.0", {"\x01\x00"s}, false},
      {ekApplication, 11, "ANIMEXTS1.0", {"\x01\x00\x00"s}, true},
      {ekApplication, 11, "ANIMEXTS1.0", {"\x02\x00\x00"s}, false},
      {ekApplication, 11, "NETSCAPE2.0", {}, false},
      {ekApplication, 11, "XMP DataXMP", {"\x01\x00\x00"s}, false},
      {ekPlainText, 11, "NETSCAPE2.0", {"\x01\x00\x00"s}, false},
      // The block size says how much identifier counts: none, five, or all 11 kept.
      {ekApplication, 0, "ANYTHING...", {"\x01\x05\x00"s}, true},
      {ekApplication, 5, "NETSCxxxxxx", {"\x01\x05\x00"s}, true},
      {ekApplication, 12, "NETSCAPE2.0", {"\x01\x05\x00"s}, true},
  };
  for (const Case& C : Cases) {
    TExtension Extension;
    Extension.BlockKind = C.Kind;
    Extension.HeaderBytes[0] = C.BlockSize;
    // Byte 0 holds the block size, so the identifier starts at byte 1. Each one here has 11
    // characters and fills bytes 1 to 11.
    std::copy(C.Identifier.begin(), C.Identifier.end(), Extension.HeaderBytes.begin() + 1);
    Extension.SubBlocks = std::make_unique<TStringList>();
    for (const auto& Block : C.Blocks)
      Extension.SubBlocks->Add(Block);
    EXPECT_EQ(Extension.IsRepeatExtension(), C.Expected) << C.Identifier << " " << int(C.BlockSize);
  }
}

TEST(GifModel, ExtensionAssignment) {
  TExtension Source;
  Source.BlockKind = ekApplication;
  Source.HeaderBytes[3] = 42;
  Source.SubBlocks = std::make_unique<TStringList>();
  Source.SubBlocks->Add("data");

  TExtension Copy;
  Copy.Assign(&Source);
  EXPECT_EQ(Copy.BlockKind, ekApplication);
  EXPECT_EQ(Copy.HeaderBytes, Source.HeaderBytes);
  ASSERT_NE(Copy.SubBlocks, nullptr);
  // The lines are copied into a list of the destination's own, not shared with the source.
  EXPECT_NE(Copy.SubBlocks, Source.SubBlocks);
  EXPECT_EQ(Copy.SubBlocks->Text(), "data\r\n");

  // A source without sub-blocks leaves the destination's list as it was.
  TExtension Control;
  Control.BlockKind = ekGraphicControl;
  Copy.Assign(&Control);
  EXPECT_EQ(Copy.BlockKind, ekGraphicControl);
  EXPECT_EQ(Copy.SubBlocks->Text(), "data\r\n");

  EXPECT_EQ(ErrorText([&] { Copy.Assign(nullptr); }), "Cannot assign a nil to a TExtension");
}

TEST(GifModel, ColourHelpers) {
  for (const auto& [Count, Depth] : {std::pair{2, 1}, {4, 2}, {16, 4}, {256, 8}})
    EXPECT_EQ(DepthForCount(Count), Depth);
  // 1 is a power of 2 but is refused as well, and 512 exceeds the 256 entries of a GIF table.
  // 65538 is 65536 + 2, which would pass as 2 if it were cut to 16 bits.
  for (const int Count : {0, 1, 3, 512, 65538})
    EXPECT_EQ(ErrorText([&] { DepthForCount(Count); }),
              "Wrong number of colors; must be a power of 2")
        << Count;

  TRGBTable Table;
  Table.TripleCount = 4;
  Table.Triples[1] = {255, 0, 0};
  Table.Triples[2] = {255, 0, 0};
  // System colours are resolved to their RGB value first.
  const COLORREF Window = ColorToRGB(clWindow);
  // Were the window colour black or pure red, the search would stop at entry 0 or 1 and the
  // expected index 3 would be wrong.
  ASSERT_NE(Window, 0u);
  ASSERT_NE(Window, 0xFFu);
  Table.Triples[3] = {GetRValue(Window), GetGValue(Window), GetBValue(Window)};
  Table.Triples[5] = {0, 0, 255}; // beyond the count
  EXPECT_EQ(IndexOfColor(Table, clNone), -1);
  EXPECT_EQ(IndexOfColor(Table, clBlack), 0);
  // Entries 1 and 2 are both red; the lowest index wins.
  EXPECT_EQ(IndexOfColor(Table, clRed), 1);
  EXPECT_EQ(IndexOfColor(Table, clWindow), 3);
  EXPECT_EQ(IndexOfColor(Table, clBlue), -1);
  // Red is the lowest byte: 1 + 2 * 0x100 + 3 * 0x10000 = 0x030201.
  EXPECT_EQ(TripleToColor(1, 2, 3), 0x030201);
}

} // namespace
} // namespace rx::test
