// Saving pictures: the exact bytes of the stream around stored rasters, frames
// encoded from bitmaps, the "Data" form, and the failure paths.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"
#include "support/Bitmaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace rx::test {
namespace {

// The order matters to the tests below: index 0 is black and index 1 is white, so a white key must
// come out as index 1, and red is a colour the table does not hold.
const std::vector<Rgb> BlackWhite = {{0, 0, 0}, {255, 255, 255}};

// Two 2x1 frames over a black and white global table.
GifBuilder TwoFrames(const std::string& Signature,
                     const std::function<void(GifBuilder&)>& Before0 = {}) {
  // Ends after the second raster without a trailer; a case that needs one chains it on itself.
  GifBuilder Gif(Signature);
  Gif.Screen(2, 1, BlackWhite);
  // Runs between the global table and the first frame, so whatever blocks it adds stand in front
  // of frame 0. The default is an empty function, which must not be called.
  if (Before0) Before0(Gif);
  Gif.Frame(2, 1, 2, {0, 1}).Frame(2, 1, 2, {1, 0});
  return Gif;
}

// Black and white, then red and a second black.
const std::vector<Rgb> DoubleBlack = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 0}};

// What the writer puts before the first block of a 2x1 picture: the header and
// the screen descriptor with its flags recomputed from the table (of two or
// four entries).
GifBuilder WrittenHead(const std::string& Version, const std::vector<Rgb>& Table = BlackWhite,
                       int Background = 0) {
  // The size field n declares 2 << n entries, and the same n goes into the colour resolution bits.
  // Two entries give n = 0 and flags 0x80; four give n = 1 and flags 0x91. The last two descriptor
  // bytes are the background index and an aspect byte of 0.
  GifBuilder Gif("GIF" + Version);
  const int Bits = Table.size() == 2 ? 0 : 1;
  Gif.Word(2).Word(1).Byte(0x80 | Bits << 4 | Bits).Byte(Background).Byte(0);
  for (const Rgb& C : Table)
    Gif.Byte(C.R).Byte(C.G).Byte(C.B);
  return Gif;
}

// Turns bytes into text so that a failed comparison shows readable hex. Each byte gives two digits
// and a space, the last one included, which is why the literals compared with this text end in a
// space.
std::string Printable(const Bytes& Data) {
  std::string Text;
  for (std::uint8_t B : Data) {
    // Two digits, the space and the terminating zero fill the buffer exactly.
    char Hex[4];
    std::snprintf(Hex, sizeof Hex, "%02X ", B);
    Text += Hex;
  }
  return Text;
}

// Each case loads Source, applies Change to the model, saves, and compares the whole stream with
// Expected. Since the rasters are stored and not encoded anew, the expected streams repeat the
// source frames literally and only the blocks around them differ.
TEST(GifWriter, StreamAroundStoredRasters) {
  struct Case {
    const char* Name;
    GifBuilder Source;
    std::function<void(TGIFImage&)> Change;
    GifBuilder Expected;
  };
  // Longer than the 255 bytes one sub-block can hold. The comment case captures it by reference,
  // so it has to outlive the table of cases.
  const std::string LongLine(300, 'c');
  const Case Cases[] = {
      {"87a with two frames and nothing more stays 87a",
       TwoFrames("GIF87a"),
       {},
       WrittenHead("87a").Frame(2, 1, 2, {0, 1}).Frame(2, 1, 2, {1, 0}).Trailer()},
      {"89a is never lowered",
       TwoFrames("GIF89a"),
       {},
       WrittenHead("89a").Frame(2, 1, 2, {0, 1}).Frame(2, 1, 2, {1, 0}).Trailer()},
      {"looping extension right after the global table", TwoFrames("GIF89a"),
       [](TGIFImage& I) {
         // Presence is set apart from the count: with a count of 0 the extension is still written,
         // as Loop(0) in the expected stream shows.
         I.SetLoopPresent(true);
         I.SetLoopCount(0);
       },
       WrittenHead("89a").Loop(0).Frame(2, 1, 2, {0, 1}).Frame(2, 1, 2, {1, 0}).Trailer()},
      {"loop count low byte first", TwoFrames("GIF89a"),
       [](TGIFImage& I) {
         I.SetLoopPresent(true);
         // 1000 is 0x03E8, so the two count bytes are E8 03. A count below 256 would not tell
         // whether both bytes are written.
         I.SetLoopCount(1000);
       },
       WrittenHead("89a").Loop(1000).Frame(2, 1, 2, {0, 1}).Frame(2, 1, 2, {1, 0}).Trailer()},
      {"no looping extension for one frame",
       std::move(GifBuilder("GIF89a").Screen(2, 1, BlackWhite).Frame(2, 1, 2, {0, 1})),
       [](TGIFImage& I) { I.SetLoopPresent(true); },
       WrittenHead("89a").Frame(2, 1, 2, {0, 1}).Trailer()},
      {"a delay adds a control extension and raises the version", TwoFrames("GIF87a"),
       [](TGIFImage& I) { I.FrameAt(0)->SetDelayMs(45); },
       WrittenHead("89a")
           .GraphicControl(0, 4, 0)
           .Frame(2, 1, 2, {0, 1})
           .Frame(2, 1, 2, {1, 0})
           .Trailer()},
      {"transparent key becomes its index, disposal its bits", TwoFrames("GIF87a"),
       [](TGIFImage& I) {
         // White is entry 1, which becomes the index byte. Disposal 3 shifted left by two gives
         // 0x0C, and the transparency bit makes the flags 0x0D.
         I.FrameAt(1)->SetTransparentKey(clWhite);
         I.FrameAt(1)->SetDisposal(3);
       },
       WrittenHead("89a")
           .Frame(2, 1, 2, {0, 1})
           .GraphicControl(0x0D, 0, 1)
           .Frame(2, 1, 2, {1, 0})
           .Trailer()},
      {"a key that is not in the table leaves the frame opaque", TwoFrames("GIF87a"),
       [](TGIFImage& I) {
         // Red is in neither table entry, so the transparency bit stays clear and the index is 0.
         // The delay set next is what calls for a control extension here; 19 ms is cut to 1
         // hundredth of a second, not rounded to 2.
         I.FrameAt(0)->SetTransparentKey(clRed);
         I.FrameAt(0)->SetDelayMs(19);
       },
       WrittenHead("89a")
           .GraphicControl(0, 1, 0)
           .Frame(2, 1, 2, {0, 1})
           .Frame(2, 1, 2, {1, 0})
           .Trailer()},
      {"a stored control extension is updated, its other flags kept",
       TwoFrames("GIF89a", [](GifBuilder& G) { G.GraphicControl(0xE1, 7, 1); }),
       [](TGIFImage& I) {
         // The stored flags 0xE1 are the top three bits 0xE0 plus the transparency bit. Red is not
         // in the table, so that bit is cleared; disposal 2 adds 0x08, giving 0xE8. Delay 7 and
         // index byte 1 stay as they were stored.
         I.FrameAt(0)->SetTransparentKey(clRed);
         I.FrameAt(0)->SetDisposal(2);
       },
       WrittenHead("89a")
           .GraphicControl(0xE8, 7, 1)
           .Frame(2, 1, 2, {0, 1})
           .Frame(2, 1, 2, {1, 0})
           .Trailer()},
      // Decoders go by the index: of two entries with the colour, the stored one stays.
      {"stored transparent and background indices kept while their entries hold the colours",
       std::move(GifBuilder("GIF89a")
                     .Screen(2, 1, DoubleBlack, 3)
                     .GraphicControl(0x01, 0, 3)
                     .Frame(2, 1, 2, {0, 3})),
       {},
       WrittenHead("89a", DoubleBlack, 3)
           .GraphicControl(0x01, 0, 3)
           .Frame(2, 1, 2, {0, 3})
           .Trailer()},
      {"indices whose entries lost the colours are looked up by colour",
       std::move(GifBuilder("GIF89a")
                     .Screen(2, 1, DoubleBlack, 3)
                     .GraphicControl(0x01, 0, 3)
                     .Frame(2, 1, 2, {0, 3})),
       [](TGIFImage& I) {
         // Stored index 3 holds black, which matches neither new colour. The lookup then finds red
         // at entry 2 for the key and white at entry 1 for the background.
         I.FrameAt(0)->SetTransparentKey(clRed);
         I.SetBackdropColor(clWhite);
       },
       WrittenHead("89a", DoubleBlack, 1)
           .GraphicControl(0x01, 0, 2)
           .Frame(2, 1, 2, {0, 3})
           .Trailer()},
      {"a stored control extension stays when all is zero",
       TwoFrames("GIF87a", [](GifBuilder& G) { G.GraphicControl(0, 0, 0); }),
       {},
       WrittenHead("89a")
           .GraphicControl(0, 0, 0)
           .Frame(2, 1, 2, {0, 1})
           .Frame(2, 1, 2, {1, 0})
           .Trailer()},
      {"picture comment after the last frame, cut at 255, empty lines skipped", TwoFrames("GIF87a"),
       [&](TGIFImage& I) {
         // The 300 characters come out as one sub-block of 255, with the rest dropped and not
         // continued in another block.
         I.CommentLines().Add(LongLine);
         // An empty line would be a sub-block of length 0, which is the terminator of the
         // extension and would cut off the "ok" after it.
         I.CommentLines().Add("");
         I.CommentLines().Add("ok");
       },
       WrittenHead("89a")
           .Frame(2, 1, 2, {0, 1})
           .Frame(2, 1, 2, {1, 0})
           .Comment({LongLine.substr(0, 255), "ok"})
           .Trailer()},
      {"frame comment before its frame", TwoFrames("GIF87a"),
       [](TGIFImage& I) { I.FrameAt(1)->FrameComment()->Add("hi"); },
       WrittenHead("89a").Frame(2, 1, 2, {0, 1}).Comment({"hi"}).Frame(2, 1, 2, {1, 0}).Trailer()},
      // Extensions read from the file are written from their bytes, an edited
      // one from its record, each in its place.
      {"read extensions kept in order around an edited comment, empty comments dropped",
       TwoFrames("GIF89a",
                 [](GifBuilder& G) {
                   // Frame 0 gets three comment extensions, the second without any text, with a
                   // control extension before the last. The added line "d" must join "c" in the
                   // last comment, while "a" and "b" keep their own block ahead of the control
                   // extension.
                   G.Comment({"a", "b"}).Comment({}).GraphicControl(0x04, 3, 0).Comment({"c"});
                 }),
       [](TGIFImage& I) { I.FrameAt(0)->FrameComment()->Add("d"); },
       WrittenHead("89a")
           .Comment({"a", "b"})
           .GraphicControl(0x04, 3, 0)
           .Comment({"c", "d"})
           .Frame(2, 1, 2, {0, 1})
           .Frame(2, 1, 2, {1, 0})
           .Trailer()},
      // The control extension before a plain text block is the text's.
      {"a delay after a plain text block gives the frame its own control extension",
       TwoFrames("GIF89a", [](GifBuilder& G) { G.GraphicControl(0x0D, 9, 1).PlainText({"Hi"}); }),
       [](TGIFImage& I) { I.FrameAt(0)->SetDelayMs(50); },
       WrittenHead("89a")
           .GraphicControl(0x0D, 9, 1)
           .PlainText({"Hi"})
           .GraphicControl(0, 5, 0)
           .Frame(2, 1, 2, {0, 1})
           .Frame(2, 1, 2, {1, 0})
           .Trailer()},
      {"a block kept after the last frame raises the version",
       std::move(TwoFrames("GIF87a").Application("XMP DataXMP", {"x"}).Trailer()),
       {},
       WrittenHead("89a")
           .Frame(2, 1, 2, {0, 1})
           .Frame(2, 1, 2, {1, 0})
           .Application("XMP DataXMP", {"x"})
           .Trailer()},
      {"an empty frame comment leaves no trace", TwoFrames("GIF87a"),
       [](TGIFImage& I) { I.FrameAt(0)->FrameComment(); },
       WrittenHead("87a").Frame(2, 1, 2, {0, 1}).Frame(2, 1, 2, {1, 0}).Trailer()},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TGIFImage Image;
    Load(Image, C.Source);
    // Cases that save the picture as loaded leave Change empty, and calling an empty std::function
    // would throw.
    if (C.Change) C.Change(Image);
    const Bytes Written = Saved(Image);
    EXPECT_EQ(Printable(Written), Printable(C.Expected.Data()));
    // The model kept what the save changed: a second save writes the same.
    EXPECT_EQ(Saved(Image), Written);
  }
}

// A loaded picture keeps its logical screen and grows only to take in frames
// that reach past it; a picture built from bitmaps fits its frames.
TEST(GifWriter, LogicalScreen) {
  // Build makes the picture in any way it likes; Width and Height are the screen size expected in
  // the saved header.
  struct Case {
    const char* Name;
    std::function<void(TGIFImage&)> Build;
    int Width, Height;
  };
  const auto Loaded = [](int Left, int Top) {
    // Left and Top are captured by value because the returned function runs after this call has
    // ended. With the frame at 39, 30 and a size of 2 by 1, its far edges are 41 and 31, one past
    // the 40 by 30 screen each way.
    return [=](TGIFImage& I) {
      Load(I, GifBuilder()
                  .Screen(40, 30, BlackWhite)
                  .Image(Left, Top, 2, 1, 2, UncompressedCodes(2, {0, 1})));
    };
  };
  // Small is 2 by 1 and Large 3 by 2. The cases hold both by reference, so they must live until
  // the loop is done.
  TBitmap Small, Large;
  Paint(Small, {"RG"});
  Paint(Large, {"RGB", "WKR"});
  const Case Cases[] = {
      {"loaded, frame inside", Loaded(0, 0), 40, 30},
      {"loaded, frame reaching past the screen", Loaded(39, 30), 41, 31},
      {"loaded, frame replaced by a bitmap",
       [&](TGIFImage& I) {
         Loaded(0, 0)(I);
         // The new bitmap does not turn the picture into a built one: the screen stays 40 by 30
         // and does not shrink to 2 by 1.
         I.FrameAt(0)->Assign(&Small);
       },
       40, 30},
      {"loaded, then copied",
       [&](TGIFImage& I) {
         // Source is destroyed before the copy is saved, so the screen size must be reachable
         // through the copy alone.
         TGIFImage Source;
         Loaded(0, 0)(Source);
         I.Assign(&Source);
       },
       40, 30},
      {"built from a bitmap", [&](TGIFImage& I) { I.Assign(&Small); }, 2, 1},
      {"built, its frame replaced by a smaller one",
       [&](TGIFImage& I) {
         // The screen follows the frames at the time of saving: 3 by 2 after this line, 2 by 1
         // once the frame has been replaced.
         I.Assign(&Large);
         I.FrameAt(0)->Assign(&Small);
       },
       2, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TGIFImage Image;
    C.Build(Image);
    const Bytes Data = Saved(Image);
    ASSERT_GT(Data.size(), 10u);
    // Width and height are 16-bit values, low byte first, at offsets 6 and 8 right after the
    // six-byte signature. The shift binds tighter than the bitwise or.
    EXPECT_EQ(Data[6] | Data[7] << 8, C.Width);
    EXPECT_EQ(Data[8] | Data[9] << 8, C.Height);
  }
}

// The offsets used here follow from the layout: 13 bytes of header and screen descriptor plus 256
// * 3 = 768 bytes of table put the first frame at 781. Its descriptor takes 10 bytes, so the
// raster starts at 791 with the minimum code size.
TEST(GifWriter, PictureFromTrueColourBitmap) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RGB", "WKR"});
  TGIFImage Image;
  Image.Assign(&Bitmap);
  const Bytes Data = Saved(Image);

  // One frame whose 256-entry table became the global one; nothing asks for 89a.
  ASSERT_GT(Data.size(), 13u + 768 + 11);
  EXPECT_EQ(std::string(Data.begin(), Data.begin() + 6), "GIF87a");
  // F7 has the table bit, colour resolution bits of 7 and a size field of 7, which declares 2 << 7
  // = 256 entries.
  EXPECT_EQ(Printable(Bytes(Data.begin() + 6, Data.begin() + 13)), "03 00 02 00 F7 00 00 ");
  EXPECT_EQ(Printable(Bytes(Data.begin() + 781, Data.begin() + 791)),
            "2C 00 00 00 00 03 00 02 00 00 ");
  EXPECT_EQ(Data[791], 8) << "minimum code size";
  EXPECT_EQ(Data.back(), 0x3B);
  TGIFFrame& Frame = *Image.FrameAt(0);
  EXPECT_FALSE(Frame.HasLocalTable());
  EXPECT_EQ(Frame.SharedItem()->Dimensions, (TPoint{3, 2}));
  EXPECT_EQ(Image.SharedData()->RGBTable.TripleCount, 256);
  EXPECT_EQ(Image.SharedData()->ColorDepth, 8);
  EXPECT_FALSE(Frame.GreyReduced());

  // A second bitmap frame keeps its own table, even an equal one.
  Image.AppendFrame(&Bitmap);
  const Bytes Two = Saved(Image);
  EXPECT_EQ(std::string(Two.begin(), Two.begin() + 6), "GIF89a");
  EXPECT_TRUE(Image.FrameAt(1)->HasLocalTable());
  // CodeStream covers the raster from its minimum code size to its terminator, so adding its size
  // to the raster's start at 791 lands on the second frame's descriptor. This holds only while no
  // extension is written between the frames.
  const std::size_t Second = 781 + 10 + Frame.SharedItem()->CodeStream->Size();
  ASSERT_GT(Two.size(), Second + 10);
  EXPECT_EQ(Two[Second], 0x2C);
  // The flags are the ninth byte after the separator: 0x80 for a local table, 7 for its 256
  // entries.
  EXPECT_EQ(Two[Second + 9], 0x87) << "local table of 256 entries";
}

// The flag has to be set before the save, because the bitmap is reduced and the table filled
// during the save.
TEST(GifWriter, GreyReducedFramesKeepGreys) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RGBW"});
  TGIFImage Image;
  Image.Assign(&Bitmap);
  Image.FrameAt(0)->SetGreyReduced(true);
  Saved(Image);
  const TRGBTable& Table = Image.SharedData()->RGBTable;
  // In the grey table the entry number is the grey level itself. Both ends and one value between
  // are sampled.
  for (int I : {0, 77, 255})
    EXPECT_EQ(TripleToColor(Table.Triples[I].Red, Table.Triples[I].Green, Table.Triples[I].Blue),
              TripleToColor(I, I, I));
  EXPECT_TRUE(Image.FrameAt(0)->GreyReduced());
}

TEST(GifWriter, TransparentColourOfABitmapBecomesItsIndex) {
  TBitmap Bitmap;
  Paint(Bitmap, {"KRW", "RRB"});
  Bitmap.SetTransparentColor(clRed);
  Bitmap.SetTransparent(true);
  TGIFImage Image;
  Image.Assign(&Bitmap);
  const Bytes Data = Saved(Image);

  // The reduction decides where red lands in the table, so the index is looked up and not written
  // as a number. A missing red ends the test here, before a negative value is cast to a byte.
  const int Red = IndexOfColor(Image.SharedData()->RGBTable, clRed);
  ASSERT_GE(Red, 0);
  // The control extension stands at 781, where a frame without one would have its descriptor:
  // flags 1 for transparency alone, no delay, then the index.
  EXPECT_EQ(Printable(Bytes(Data.begin() + 781, Data.begin() + 789)),
            Printable({0x21, 0xF9, 4, 1, 0, 0, static_cast<std::uint8_t>(Red), 0}));
  EXPECT_EQ(std::string(Data.begin(), Data.begin() + 6), "GIF89a");

  TGIFImage Back;
  LoadBytes(Back, Data);
  EXPECT_EQ(Back.FrameAt(0)->TransparentKey(), clRed);
}

// Indexed frames go to the writer as they are: a table trimmed to its depth,
// the indices read back exactly, and the see-through entry the one named even
// where an earlier entry holds the same colour.
TEST(GifWriter, IndexedFrames) {
  TGIFIndexedImage Image;
  Image.Width = 3;
  Image.Height = 2;
  Image.Table.TripleCount = 3; // written as 4 entries
  // Entries 0 and 2 share a colour on purpose. A writer that looked the transparent colour up by
  // value would name entry 0, while index 2 is the one expected.
  Image.Table.Triples[0] = {9, 9, 9};
  Image.Table.Triples[1] = {200, 0, 0};
  Image.Table.Triples[2] = {9, 9, 9};
  Image.Indices = {0, 1, 2, 2, 1, 0};
  Image.TransparentIndex = 2;
  TGIFImage Picture;
  // AppendIndexedFrame returns the position of the new frame, which FrameAt turns into the frame
  // itself.
  Picture.FrameAt(Picture.AppendIndexedFrame(Image))->SetDelayMs(70);
  TMemoryStream Stream;
  Picture.SaveToStream(Stream);

  Stream.SetPosition(0);
  // Read back through TGIFFile because it exposes the transparent entry as an index;
  // TransparentKey of a picture's frame is a colour and could not tell entry 0 from entry 2.
  TGIFFile File;
  File.LoadFromMemory(Stream.Memory(), static_cast<std::size_t>(Stream.Size()));
  ASSERT_EQ(File.FrameCount(), 1);
  const TGIFFrameData& Frame = File.Frames[0];
  EXPECT_EQ(Frame.Table().TripleCount, 4);
  EXPECT_EQ(Frame.TransparentIndex, 2);
  EXPECT_EQ(Frame.DelayMs, 70);
  std::uint8_t Indices[6];
  TGIFFrameDecoder().DecodeIndices(Frame, Indices, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(Indices, Indices + 6), Image.Indices);

  // What the table does not hold is refused, before the frame changes.
  using TBreak = std::function<void(TGIFIndexedImage&)>;
  // One fault each: an index of 3 with three entries, refused even though the written table would
  // have a fourth; five indices for 3 by 2 pixels; an empty table; a width of 0.
  const TBreak Breaks[] = {[](TGIFIndexedImage& I) { I.Indices[4] = 3; },
                           [](TGIFIndexedImage& I) { I.Indices.pop_back(); },
                           [](TGIFIndexedImage& I) { I.Table.TripleCount = 0; },
                           [](TGIFIndexedImage& I) { I.Width = 0; }};
  for (const TBreak& Broken : Breaks) {
    // A fresh copy for each round, so that the faults do not add up and each must be refused on
    // its own.
    TGIFIndexedImage Bad = Image;
    Broken(Bad);
    TGIFImage Other;
    EXPECT_THROW(Other.AppendIndexedFrame(Bad), EInvalidGraphicOperation);
  }
}

TEST(GifWriter, DataValueIsLengthThenStream) {
  TGIFImage Image;
  Load(Image, TwoFrames("GIF89a"));
  const Bytes Bare = Saved(Image);
  const Bytes Data = Saved(Image, true);
  ASSERT_EQ(Data.size(), Bare.size() + 4);
  // The prefix is a 32-bit length, low byte first, and counts the stream without its own four
  // bytes.
  const std::size_t Length = Data[0] | Data[1] << 8 | Data[2] << 16 | Data[3] << 24;
  EXPECT_EQ(Length, Bare.size());
  EXPECT_EQ(Bytes(Data.begin() + 4, Data.end()), Bare);

  TGIFImage Back;
  TMemoryStream Stream;
  Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
  Stream.SetPosition(0);
  Back.ReadData(Stream);
  EXPECT_EQ(Back.FrameCount(), 2);
  // ReadData has to use up the prefix and the whole picture, so that whatever follows in a larger
  // stream would be read from the right place.
  EXPECT_EQ(Stream.Position(), Stream.Size());
}

// Two ways to have no picture: no frames at all, and a frame appended without a bitmap. Both must
// fail before the first byte is written, so the stream stays empty.
TEST(GifWriter, NothingToWrite) {
  TGIFImage Empty;
  TGIFImage NoBitmap;
  NoBitmap.AppendFrame(nullptr);
  for (TGIFImage* Image : {&Empty, &NoBitmap}) {
    TMemoryStream Stream;
    EXPECT_EQ(ErrorText([&] { Image->SaveToStream(Stream); }), "No GIF Data to write");
    EXPECT_EQ(Stream.Size(), 0);
  }
}

// A destination that takes only its first Capacity bytes, as a full disk does.
class ShortStream : public TStream {
public:
  explicit ShortStream(std::int64_t Capacity) : FCapacity(Capacity) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  // Reports a partial count and does not throw, leaving it to the caller to notice the shortage.
  // With a capacity of 10, writes of 6 and 7 bytes take 6 and 4, and later ones take 0. FTaken
  // cannot pass FCapacity, so the remainder never turns negative as long as the capacity is not
  // negative.
  std::int64_t Write(const void*, std::int64_t Count) override {
    const std::int64_t Taken = std::min(Count, FCapacity - FTaken);
    FTaken += Taken;
    return Taken;
  }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    // Computes a position from the bytes taken so far but moves nothing; the next write goes on
    // counting from FTaken.
    return SeekTarget(FTaken, FTaken, Offset, Origin);
  }
  // Ignored, so a caller that sizes the stream beforehand gains no room beyond the capacity.
  void SetSize(std::int64_t) override {}

private:
  std::int64_t FCapacity;
  std::int64_t FTaken = 0;
};

// A save whose bytes do not all reach the destination fails with the write
// error, wherever the cut falls: in the length, in the stream, at its last byte.
TEST(GifWriter, ShortWriteFails) {
  // With the length in front the full output is Size + 4 bytes. Capacity 2 cuts the length itself,
  // 4 takes the length and nothing of the stream, and Size + 3 loses only the last byte.
  TGIFImage Image;
  Load(Image, TwoFrames("GIF89a"));
  const auto Size = static_cast<std::int64_t>(Saved(Image).size());
  const struct {
    bool WithLength;
    std::int64_t Capacity;
  } Cases[] = {{false, 0}, {false, 10}, {false, Size - 1}, {true, 2}, {true, 4}, {true, Size + 3}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "with length " << C.WithLength << ", " << C.Capacity);
    ShortStream Destination(C.Capacity);
    try {
      if (C.WithLength)
        Image.WriteData(Destination);
      else
        Image.SaveToStream(Destination);
      // Reached only if the save returned normally. An exception of another type is not caught
      // here and fails the test too.
      ADD_FAILURE() << "the save reported success";
    } catch (const EWriteError& E) {
      EXPECT_STREQ(E.what(), msg::StreamWrite);
    }
  }
  // The counterpart to the cuts: a destination with exactly enough room must not raise the error.
  ShortStream Exact(Size + 4);
  EXPECT_NO_THROW(Image.WriteData(Exact));
}

// An encoding stopped by the progress handler leaves the frame without raster,
// table and size, and nothing reaches the destination; the next save encodes
// the frame again. A plain error on the way drops the cut-off raster as well.
TEST(GifWriter, StoppedEncodingIsRetriedLater) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RGBW", "KRGB", "WWKK"});
  // Saved without any interruption, this picture gives the bytes that the retried saves must
  // match.
  TGIFImage Reference;
  Reference.Assign(&Bitmap);
  Reference.FrameAt(0)->SetDelayMs(70);
  const Bytes Expected = Saved(Reference);

  for (const bool Abort : {true, false}) {
    SCOPED_TRACE(Abort ? "abort" : "other error");
    TGIFImage Image;
    Image.Assign(&Bitmap);
    Image.FrameAt(0)->SetDelayMs(70);
    // The handler holds this flag by reference, so clearing it later lets the same handler pass
    // the second save.
    bool Stop = true;
    std::vector<TProgressStage> Stages;
    Image.OnProgress = [&](TObject* Sender, TProgressStage Stage, std::uint8_t, bool, const TRect&,
                           const std::string&) {
      EXPECT_EQ(Sender, &Image);
      Stages.push_back(Stage);
      // Throws at the first running report, while the frame is being encoded. EAbort and a plain
      // error take turns, since both must leave the frame in the same state.
      if (Stop && Stage == TProgressStage::psRunning) {
        if (Abort) throw EAbort();
        throw EInvalidGraphicOperation("disk full");
      }
    };
    TMemoryStream Stream;
    if (Abort)
      EXPECT_THROW(Image.SaveToStream(Stream), EAbort);
    else
      EXPECT_EQ(ErrorText([&] { Image.SaveToStream(Stream); }), "disk full");
    EXPECT_EQ(Stream.Size(), 0);
    // One running report, since the first one throws, and still an ending report: the handler is
    // told of the end even when the encoding was broken off.
    EXPECT_EQ(Stages,
              (std::vector<TProgressStage>{TProgressStage::psStarting, TProgressStage::psRunning,
                                           TProgressStage::psEnding}));

    TGIFFrame& Frame = *Image.FrameAt(0);
    TMemoryStream* Code = Frame.SharedItem()->CodeStream.get();
    // Either no code stream at all or an empty one will do; a raster cut short must not stay, or
    // the next save could take it for a finished one.
    EXPECT_TRUE(!Code || Code->Size() == 0);
    EXPECT_EQ(Frame.SharedItem()->Dimensions, (TPoint{0, 0}));
    EXPECT_EQ(Frame.SharedItem()->RGBTable.TripleCount, 0);
    EXPECT_EQ(Image.SharedData()->RGBTable.TripleCount, 0);
    // The bitmap is the source for the next encoding, so it has to survive the failure, as does
    // the delay.
    EXPECT_NE(Frame.CachedBitmap(), nullptr);
    EXPECT_EQ(Frame.DelayMs(), 70);

    Stop = false;
    // Equal bytes show that nothing of the stopped attempt found its way into the second one.
    EXPECT_EQ(Saved(Image), Expected);
  }
}

// A frame copied from a picture without any colour table has a local table of
// no entries: it is written with the two entries its flags declare, so that the
// stream stays readable.
TEST(GifWriter, LocalTableWithoutEntries) {
  TGIFImage Colourless;
  // Neither the screen nor the frame has a table, and without one the raster cannot be decoded, so
  // the frame is loaded without decoding it.
  LoadUndecoded(Colourless, GifBuilder().Screen(2, 1).Frame(2, 1, 2, {1, 0}).Trailer());
  TGIFFrame& Source = *Colourless.FrameAt(0);
  TBitmap Stand;
  Paint(Stand, {"KK"});
  // A save wants the frame's picture, which cannot be decoded here, so a black bitmap of the
  // frame's size is put in its cache by hand.
  Source.ReplaceBitmap();
  Source.CachedBitmap()->Assign(&Stand);

  TGIFImage Image;
  Image.AppendFrame(&Source);
  ASSERT_TRUE(Image.FrameAt(0)->HasLocalTable());
  const Bytes Data = Saved(Image);
  // The descriptor follows the 13 header bytes directly, as there is no global table. Flags 0x80
  // declare 2 << 0 = 2 entries, and the six zero bytes after them are those entries. Without them
  // a reader would take the start of the raster for colours.
  EXPECT_EQ(Printable(Bytes(Data.begin() + 13, Data.begin() + 29)),
            "2C 00 00 00 00 02 00 01 00 80 00 00 00 00 00 00 ");

  TGIFImage Back;
  LoadBytes(Back, Data);
  // The indices 1 and 0 come from the stored raster. Encoding the bitmap's two equal pixels anew
  // would have given the same index twice.
  EXPECT_EQ(FrameIndices(*Back.FrameAt(0)), (std::vector<std::vector<int>>{{1, 0}}));
  EXPECT_FALSE(Back.FrameAt(0)->Damaged());
}

} // namespace
} // namespace rx::test
