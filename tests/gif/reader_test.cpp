// The GIF reader: structure, extensions, comments, signatures and failures.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <typeinfo>

namespace rx::test {
namespace {

// Feeds the loader complete, damaged and cut-off GIF data and checks what the picture holds
// afterwards. GifBuilder writes the well-formed part and Join adds raw bytes that break off or
// make no sense. The data then goes in through LoadFromStream, through ReadData with a length word
// in front, or through LoadUndecoded. Watched counts the change notifications, which separate a
// finished load (one) from a failed one (none). Two stream classes cover a source that is not a
// plain memory stream and sizes beyond 32 bits.
const std::vector<Rgb> Four = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}};

// Has no trailer, so that further blocks or broken bytes can follow the frame directly.
GifBuilder OneFrame() {
  return std::move(GifBuilder().Screen(2, 2, Four).Frame(2, 2, 2, {0, 1, 2, 3}));
}

// Counts change notifications for the picture's life.
struct Watched {
  TGIFImage Image;
  int Changes = 0;
  Watched() {
    // The handler captures this, so a Watched must stay where it was constructed; a copy's handler
    // would still count in the original.
    Image.OnChange = [this](TObject*) { ++Changes; };
  }
};

TEST(GifReader, ReadsTheStructureOfAnAnimation) {
  std::vector<Rgb> Table;
  // The red part equals the index, so no two entries are alike and a wrong index shows up as a
  // wrong colour. Entry 7, for example, is (7, 248, 3), the backdrop expected below.
  for (int I = 0; I < 256; ++I)
    Table.push_back({static_cast<std::uint8_t>(I), static_cast<std::uint8_t>(255 - I),
                     static_cast<std::uint8_t>(I / 2)});
  GifBuilder Gif;
  Gif.Screen(512, 300, Table, 7, 49).Loop(0);
  for (int I = 0; I < 60; ++I)
    Gif.GraphicControl(0x0D, 4, 0)
        .Image(I, 2 * I, 3, 2, 8, UncompressedCodes(8, {I, 1, 2, 3, 4, 5}));
  Gif.Trailer();

  Watched W;
  Load(W.Image, Gif);
  TGIFImage& Image = W.Image;
  EXPECT_EQ(Image.FormatVersion(), fv89a);
  EXPECT_EQ(Image.LogicalWidth(), 512);
  EXPECT_EQ(Image.LogicalHeight(), 300);
  EXPECT_EQ(Image.BackdropColor(), TripleToColor(7, 248, 3));
  EXPECT_TRUE(Image.LoopPresent());
  EXPECT_EQ(Image.LoopCount(), 0);
  EXPECT_EQ(Image.SharedData()->AspectByte, 49);
  EXPECT_EQ(Image.SharedData()->ColorDepth, 8);
  EXPECT_EQ(Image.SharedData()->ColorResolution, 8);
  ASSERT_EQ(Image.FrameCount(), 60);
  EXPECT_EQ(Image.CurrentIndex(), 0);
  EXPECT_TRUE(Image.PaletteModified());
  // Sixty frames are read, but the whole load is announced once.
  EXPECT_EQ(W.Changes, 1);

  TGIFFrame& Frame = *Image.FrameAt(59);
  EXPECT_EQ(Frame.Disposal(), 3);
  EXPECT_EQ(Frame.TransparentKey(), TripleToColor(0, 255, 0));
  EXPECT_EQ(Frame.DelayMs(), 40);
  EXPECT_EQ(Frame.Origin(), (TPoint{59, 118}));
  EXPECT_EQ(Frame.SharedItem()->Dimensions, (TPoint{3, 2}));
  EXPECT_EQ(Frame.SharedItem()->ColorDepth, 8);
  EXPECT_FALSE(Frame.HasLocalTable());
  // Rasters stay compressed: only frame 0 has been decoded.
  for (int I = 0; I < Image.FrameCount(); ++I) {
    EXPECT_EQ(Image.FrameAt(I)->CachedBitmap() != nullptr, I == 0) << I;
    if (I > 0) {
      // Position 0 shows that nobody has read the codes since they were stored.
      EXPECT_EQ(Image.FrameAt(I)->SharedItem()->CodeStream->Position(), 0) << I;
    }
  }
  // Comes after the loop, which expects frame 59 to be still undecoded; its pixels are obtained
  // only on demand here.
  EXPECT_EQ(FrameIndices(Frame), (std::vector<std::vector<int>>{{59, 1, 2}, {3, 4, 5}}));
}

TEST(GifReader, LoopCountIsLimited) {
  // Counts above 30000 are cut to 30000, while 0 passes through unchanged.
  for (const auto& [Stored, Expected] : {std::pair{30001, 30000}, {65535, 30000}, {0, 0}, {7, 7}}) {
    TGIFImage Image;
    Load(Image, GifBuilder().Screen(2, 2, Four).Loop(Stored).Frame(2, 2, 2, {0, 1, 2, 3}));
    EXPECT_TRUE(Image.LoopPresent());
    EXPECT_EQ(Image.LoopCount(), Expected) << Stored;
  }
}

TEST(GifReader, GraphicControlExtensionsBeforeAFrame) {
  struct Case {
    const char* Name;
    GifBuilder Gif;
    TColor Key;
    int DelayMs, Disposal;
  };
  // Flags hold transparency in bit 0 and disposal from bit 2 on: 0x09 is disposal 2 with a key,
  // 0x04 disposal 1 without one. In the first case the later block therefore removes the key and
  // sets disposal 1, while the delay is the larger of 10 and 5 hundredths, 100 ms. Index 2 is red
  // in Four, and index 9 lies beyond its four entries. In the last case 7000 hundredths would be
  // 70000 ms and are held at 65535.
  const Case Cases[] = {
      // The last one decides transparency and disposal; the longest delay wins.
      {"TwoExtensions",
       std::move(
           GifBuilder().Screen(2, 2, Four).GraphicControl(0x09, 10, 2).GraphicControl(0x04, 5, 2)),
       clNone, 100, 1},
      {"TransparentIndex", std::move(GifBuilder().Screen(2, 2, Four).GraphicControl(0x09, 0, 2)),
       clRed, 0, 2},
      {"IndexBeyondTheTable", std::move(GifBuilder().Screen(2, 2, Four).GraphicControl(0x01, 0, 9)),
       clNone, 0, 0},
      // A later index beyond the table leaves the earlier key; disposal is the later one's.
      {"LaterIndexBeyondTheTable",
       std::move(
           GifBuilder().Screen(2, 2, Four).GraphicControl(0x09, 10, 2).GraphicControl(0x05, 5, 9)),
       clRed, 100, 1},
      // The plain text block takes the extensions before it along.
      {"FollowedByPlainText",
       std::move(GifBuilder().Screen(2, 2, Four).GraphicControl(0x0D, 9, 0).PlainText({"Hi"})),
       clNone, 0, 0},
      // ... and those after it are the frame's again.
      {"OwnExtensionAfterPlainText",
       std::move(GifBuilder()
                     .Screen(2, 2, Four)
                     .GraphicControl(0x0D, 9, 0)
                     .PlainText({"Hi"})
                     .GraphicControl(0x08, 3, 0)),
       clNone, 30, 2},
      {"ApplicationBlockBetween",
       std::move(GifBuilder()
                     .Screen(2, 2, Four)
                     .GraphicControl(0x09, 10, 2)
                     .Application("XMP DataXMP", {"x"})),
       clRed, 100, 2},
      // An extension of a kind the model does not know is passed over.
      {"UnknownExtensionBetween",
       std::move(GifBuilder()
                     .Screen(2, 2, Four)
                     .GraphicControl(0x09, 10, 2)
                     .Extension(0x2C, {"abc", std::string(255, 'x')})),
       clRed, 100, 2},
      {"DelayBeyondSixteenBits",
       std::move(GifBuilder().Screen(2, 2, Four).GraphicControl(0, 7000, 0)), clNone, 65535, 0},
  };
  for (const Case& C : Cases) {
    // The cases are const and appending changes a builder, so a copy takes the frame that ends
    // every case.
    GifBuilder Gif = C.Gif;
    TGIFImage Image;
    Load(Image, Gif.Frame(2, 2, 2, {0, 1, 2, 3}).Trailer());
    ASSERT_EQ(Image.FrameCount(), 1) << C.Name;
    const TGIFFrame& Frame = *Image.FrameAt(0);
    EXPECT_EQ(Frame.TransparentKey(), C.Key) << C.Name;
    EXPECT_EQ(Frame.DelayMs(), C.DelayMs) << C.Name;
    EXPECT_EQ(Frame.Disposal(), C.Disposal) << C.Name;
  }
}

TEST(GifReader, CommentsBelongToThePictureOrToTheNextFrame) {
  TGIFImage Image;
  Load(Image, OneFrame()
                  .Comment({"a", "b"})
                  .GraphicControl(0, 0, 0)
                  .Comment({"c"})
                  .Trailer()
                  .Comment({"x"}));
  // Both comment blocks follow the last frame and go to the picture, joined with three empty lines
  // between them. The one after the trailer is not read.
  EXPECT_EQ(Image.SharedData()->CommentLines.Text(), "a\r\nb\r\n\r\n\r\n\r\nc\r\n");

  Load(Image, GifBuilder().Screen(2, 2, Four).Comment({"framed"}).Frame(2, 2, 2, {0, 0, 0, 0}));
  // A comment followed by a frame goes to that frame alone and does not appear in the picture's
  // lines as well.
  EXPECT_EQ(Image.SharedData()->CommentLines.Count(), 0);
  ASSERT_NE(Image.FrameAt(0)->CommentLookup(false), nullptr);
  EXPECT_EQ(Image.FrameAt(0)->CommentLookup(false)->Text(), "framed\r\n");

  // A comment before a plain text block is the text's.
  Load(Image, GifBuilder()
                  .Screen(2, 2, Four)
                  .Comment({"text's"})
                  .PlainText({"Hi"})
                  .Frame(2, 2, 2, {0, 0, 0, 0})
                  .Comment({"text's"})
                  .PlainText({"Hi"})
                  .Comment({"picture"})
                  .Trailer());
  // Neither comment that precedes a plain text block may turn up in the frame or in the picture;
  // only the last one, with no text or frame after it, is the picture's.
  EXPECT_EQ(Image.FrameAt(0)->CommentLookup(false), nullptr);
  EXPECT_EQ(Image.SharedData()->CommentLines.Text(), "picture\r\n");
}

TEST(GifReader, SignatureIgnoresCaseAndVersionMustBeKnown) {
  for (const auto& Case :
       {std::pair{"gif89A", fv89a}, {"GiF87a", fv87a}, {"GIF90a", fvNone}, {"GIT89a", fvNone}}) {
    // Plain variables: clang before 16 cannot capture structured bindings in a lambda.
    const char* Signature = Case.first;
    const TGIFVersion Version = Case.second;
    TGIFImage Image;
    // No frame follows the screen, so there is nothing to decode and only the signature decides
    // whether the load fails.
    const std::string Error = ErrorText([&] { Load(Image, GifBuilder(Signature).Screen(1, 1)); });
    EXPECT_EQ(Error, Version == fvNone ? "Unknown GIF version" : "") << Signature;
    EXPECT_EQ(Image.FormatVersion(), Version) << Signature;
  }
}

TEST(GifReader, ZeroSizedDescriptorTakesTheLogicalScreenSize) {
  TGIFImage Image;
  // Six indices are supplied because the frame becomes 3 by 2 pixels once the screen size replaces
  // the zeros.
  Load(Image, GifBuilder().Screen(3, 2, Four).Frame(0, 0, 2, {1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(Image.FrameAt(0)->SharedItem()->Dimensions, (TPoint{3, 2}));
  EXPECT_EQ(Image.Width(), 3);
  EXPECT_EQ(Image.Height(), 2);
}

struct FailureCase {
  const char* Name;
  Bytes Data;
  bool AsDataValue; // through ReadData with a length word (Length; -1 = the data's size)
  std::int32_t Length;
  // Compared with the exact dynamic type of the exception, so a class derived from the expected
  // one does not pass.
  const std::type_info* Type;
  const char* Error;
  int FramesAfter;
  int CurrentIndexAfter;
  TGIFErrorCode Code;
};

// Works on a copy of the builder's bytes, and B may be anything, including blocks that break off,
// which a builder call would complete.
Bytes Join(const GifBuilder& A, const Bytes& B) {
  Bytes Out = A.Data();
  Out.insert(Out.end(), B.begin(), B.end());
  return Out;
}

// Built from Four during static initialisation, so it has to stay below Four. The raw bytes follow
// the GIF block layout: 0x21, 0x2C, 5, 1, 2 is an extension whose sub-block announces five bytes
// and has two. In LocalTableCutOff the flags 0x81 announce a local table of 4 entries, 12 bytes,
// of which two are there. Frames completed before the error are kept, but the current index is
// then -1.
const FailureCase Failures[] = {
    {"SourceShorterThanCount", OneFrame().Data(), true, 500, &typeid(TGIFError<EReadError>),
     "Stream read error", 0, -1, TGIFErrorCode::ecTruncated},
    {"NegativeCount", OneFrame().Data(), true, -2, &typeid(TGIFError<EReadError>),
     "Stream read error", 0, -1, TGIFErrorCode::ecTruncated},
    {"UnknownSignature", GifBuilder("JIF89a").Screen(1, 1).Data(), false, -1,
     &typeid(TGIFError<EInvalidGraphicOperation>), "Unknown GIF version", 0, -1,
     TGIFErrorCode::ecVersion},
    // Unknown extensions are passed over, unless the data ends inside them.
    {"UnknownExtensionCutOff", Join(OneFrame(), {0x21, 0x2C, 5, 1, 2}), false, -1,
     &typeid(TGIFError<EInvalidGraphicOperation>), "Unrecognized extension block: 2C", 1, -1,
     TGIFErrorCode::ecUnknownExtension},
    {"UnknownExtensionWithoutTerminator", Join(OneFrame(), {0x21, 0x05, 2, 1, 2}), false, -1,
     &typeid(TGIFError<EInvalidGraphicOperation>), "Unrecognized extension block: 05", 1, -1,
     TGIFErrorCode::ecUnknownExtension},
    {"DescriptorCutOff", Join(OneFrame(), {0x2C, 0, 0, 0, 0}), false, -1,
     &typeid(TGIFError<EReadError>), "Stream read error", 1, -1, TGIFErrorCode::ecTruncated},
    {"LocalTableCutOff",
     Join(GifBuilder().Screen(2, 2), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 1, 2}), false, -1,
     &typeid(TGIFError<EReadError>), "Stream read error", 0, -1, TGIFErrorCode::ecTruncated},
    {"CodeSizeByteCutOff", Join(GifBuilder().Screen(2, 2, Four), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0}),
     false, -1, &typeid(TGIFError<EReadError>), "Stream read error", 0, -1,
     TGIFErrorCode::ecTruncated},
    {"StrayByteBetweenBlocks", Join(GifBuilder().Screen(2, 2, Four), {0x99, 0x3B}), false, -1,
     &typeid(TGIFError<EInvalidGraphicOperation>), "Stream read error", 0, -1,
     TGIFErrorCode::ecTruncated},
    {"StrayByteAfterAComment",
     Join(std::move(GifBuilder().Screen(2, 2, Four).Comment({"c"}).Comment({"d"})),
          {0x21, 0xFE, 1, 'e', 0, 0x99, 0x3B}),
     false, -1, &typeid(TGIFError<EInvalidGraphicOperation>), "Stream read error", 0, -1,
     TGIFErrorCode::ecTruncated},
    // Frame 0 cannot be decoded without any colour table: it is removed again.
    {"FrameWithoutColourTable", GifBuilder().Screen(2, 2).Frame(2, 2, 2, {0, 1, 1, 0}).Data(),
     false, -1, &typeid(TGIFError<EInvalidGraphicOperation>),
     "Wrong number of colors; must be a power of 2", 0, 0, TGIFErrorCode::ecColorCount},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing case would be printed as raw bytes of the struct.
void PrintTo(const FailureCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class ReaderFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(ReaderFailures, RaiseExactlyAndKeepWhatWasReadBefore) {
  const FailureCase& C = GetParam();
  Watched W;
  // Nothing of a previous picture survives a failed load.
  Load(W.Image, GifBuilder()
                    .Screen(2, 2, Four)
                    .Loop(3)
                    .Frame(2, 2, 2, {0, 0, 0, 0})
                    .Comment({"old"})
                    .Trailer());
  // The first load set this flag and counted a change. Both are reset so that the checks at the
  // end see only what the failed load does.
  W.Image.SetPaletteModified(false);
  W.Changes = 0;

  TMemoryStream Stream;
  if (C.AsDataValue) {
    // ReadData expects a 32-bit length before the GIF. The cases write a wrong one on purpose: 500
    // is more than follows, and -2 is negative.
    const std::int32_t Length = C.Length;
    Stream.WriteBuffer(&Length, 4);
  }
  Stream.WriteBuffer(C.Data.data(), static_cast<std::int64_t>(C.Data.size()));
  Stream.SetPosition(0);
  try {
    if (C.AsDataValue)
      W.Image.ReadData(Stream);
    else
      W.Image.LoadFromStream(Stream);
    // Records a failure without throwing, so the handler below does not catch it.
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    // E is caught by reference, which keeps the object's real type for typeid.
    EXPECT_EQ(typeid(E), *C.Type);
    EXPECT_EQ(E.Message(), C.Error);
    EXPECT_EQ(GIFErrorCode(E), C.Code);
  }
  EXPECT_EQ(W.Image.FrameCount(), C.FramesAfter);
  EXPECT_EQ(W.Image.CurrentIndex(), C.CurrentIndexAfter);
  // The earlier picture had a loop count of 3 and the comment "old"; both must be gone, although
  // the new data failed to load.
  EXPECT_FALSE(W.Image.LoopPresent());
  EXPECT_EQ(W.Image.SharedData()->CommentLines.IndexOf("old"), -1);
  EXPECT_FALSE(W.Image.PaletteModified());
  EXPECT_EQ(W.Changes, 0);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(GifReader, ReaderFailures, testing::ValuesIn(Failures),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(GifReader, SkipsZeroBytesAndEndsQuietlyWhereThePictureStops) {
  GifBuilder TwoFrames = OneFrame();
  TwoFrames.Frame(2, 2, 2, {3, 2, 1, 0});
  struct Case {
    const char* Name;
    Bytes Data;
    int Frames;
    bool LastDamaged;
  };
  Bytes CutOff = TwoFrames.Data();
  // Takes away the closing zero and the last two code bytes, so the sub-block's length byte
  // promises more than is left.
  CutOff.resize(CutOff.size() - 3); // into the last frame's only sub-block
  // A stray byte after a complete frame ends the picture without an error and the bytes behind it
  // are ignored. The same 0x99 before any frame is an error in the failure cases above. Zero bytes
  // between blocks are skipped.
  const Case Cases[] = {
      {"NoTrailer", TwoFrames.Data(), 2, false},
      {"EndsAfterAnExtension", Join(TwoFrames, {0x21, 0xF9, 4, 0, 0, 0, 0, 0}), 2, false},
      {"ZeroBytesBetweenFrames", OneFrame().Byte(0).Byte(0).Frame(2, 2, 2, {1, 1, 1, 1}).Data(), 2,
       false},
      {"StrayByteAfterAFrame", Join(OneFrame(), {0, 0, 0x99, 0x2C, 1, 2, 3}), 1, false},
      {"CutOffSubBlock", CutOff, 2, true},
  };
  for (const Case& C : Cases) {
    TGIFImage Image;
    TMemoryStream Stream;
    Stream.WriteBuffer(C.Data.data(), static_cast<std::int64_t>(C.Data.size()));
    Stream.SetPosition(0);
    EXPECT_NO_THROW(Image.LoadFromStream(Stream)) << C.Name;
    ASSERT_EQ(Image.FrameCount(), C.Frames) << C.Name;
    // The tolerant mode keeps the cut-off frame and marks it as damaged instead of raising an
    // error.
    EXPECT_EQ(Image.FrameAt(C.Frames - 1)->Damaged(), C.LastDamaged) << C.Name;
  }
  // Strict decoding refuses the cut-off sub-block.
  DecodingMode Strict(false);
  TGIFImage Image;
  TMemoryStream Stream;
  Stream.WriteBuffer(CutOff.data(), static_cast<std::int64_t>(CutOff.size()));
  Stream.SetPosition(0);
  try {
    Image.LoadFromStream(Stream);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidGraphicOperation& E) {
    EXPECT_EQ(E.Message(), "Stream read error");
  }
  // The intact first frame stays; the cut-off second one is not kept.
  EXPECT_EQ(Image.FrameCount(), 1);
}

TEST(GifReader, ClipboardPathLoadsFramesItCannotDecode) {
  // With neither a global nor a local table the frame's indices have no colours, so the frame can
  // be stored but not decoded.
  const GifBuilder NoTable = std::move(GifBuilder().Screen(2, 2).Frame(2, 2, 2, {0, 1, 1, 0}));
  Watched W;
  LoadUndecoded(W.Image, NoTable);
  EXPECT_EQ(W.Image.FrameCount(), 1);
  EXPECT_EQ(W.Image.CurrentIndex(), 0);
  EXPECT_EQ(W.Image.FrameAt(0)->CachedBitmap(), nullptr);
  EXPECT_EQ(W.Changes, 1);

  // The same data through LoadFromStream loses its only frame.
  EXPECT_THROW(Load(W.Image, NoTable), EInvalidGraphicOperation);
  EXPECT_TRUE(W.Image.Empty());
  TBitmap Target;
  // The failed load removed the frame but left the current index at 0, which now points past the
  // empty list. A new picture has index -1 and draws nothing instead.
  EXPECT_THROW(W.Image.Draw(*Target.Canvas(), Rect(0, 0, 2, 2)), EListError);
}

TEST(GifReader, DataValueOfLengthZeroIsAnEmptyPicture) {
  Watched W;
  TMemoryStream Stream;
  const std::int32_t Zero = 0;
  Stream.WriteBuffer(&Zero, 4);
  Stream.SetPosition(0);
  W.Image.ReadData(Stream);
  EXPECT_TRUE(W.Image.Empty());
  EXPECT_EQ(W.Image.FormatVersion(), fvNone);
  // A zero length counts as a successful load: the palette is marked as modified and one change is
  // announced, neither of which happens after a failure.
  EXPECT_TRUE(W.Image.PaletteModified());
  EXPECT_EQ(W.Changes, 1);
}

// A stream of another type than the plain memory stream, which the loader
// copies rather than reads in place.
class TOtherStream : public TMemoryStream {};

TEST(GifReader, DataValueTakesExactlyItsLength) {
  for (const bool Plain : {true, false}) {
    // The second builder has an invalid signature, so the position is checked for a failing load
    // as well.
    for (const GifBuilder& Gif : {OneFrame(), GifBuilder("XXXXXX")}) {
      TMemoryStream PlainStream;
      TOtherStream OtherStream;
      TMemoryStream& Stream = Plain ? PlainStream : OtherStream;
      const auto Length = static_cast<std::int32_t>(Gif.Data().size());
      Stream.WriteBuffer(&Length, 4);
      Gif.WriteTo(Stream);
      // Moves to the end explicitly, so that the tail lands behind the GIF wherever WriteTo left
      // the position.
      Stream.SetPosition(Stream.Size());
      Stream.WriteBuffer("tail", 4);
      Stream.SetPosition(0);
      TGIFImage Image;
      const std::string Error = ErrorText([&] { Image.ReadData(Stream); });
      // Four bytes of length word plus the GIF itself are consumed, whether or not the load
      // succeeded. The tail stays for whatever reads next.
      EXPECT_EQ(Stream.Position(), 4 + Length) << Plain;
      EXPECT_EQ(Image.FrameCount(), Error.empty() ? 1 : 0) << Plain << " " << Error;
    }
  }
}

// A stream of FSize bytes, all zero but for a GIF at FBase; nothing is held
// but the GIF, so sizes beyond 32 bits cost no memory.
class SparseStream : public TStream {
public:
  SparseStream(std::int64_t Size, std::int64_t Base, Bytes Gif)
      : FSize(Size), FBase(Base), FGif(std::move(Gif)) {}
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    // A position beyond the end makes the difference negative, which the clamp turns into a read
    // of 0 bytes. Count must not be negative, since it is the clamp's upper bound.
    const std::int64_t N = std::clamp<std::int64_t>(FSize - FPosition, 0, Count);
    auto* Out = static_cast<std::uint8_t*>(Buffer);
    for (std::int64_t I = 0; I < N; ++I) {
      // Offset within the GIF: with FBase at 4 GiB, stream position 4 GiB + 2 gives 2 and so the
      // third byte of the signature. Offsets outside the GIF read as zero.
      const std::int64_t At = FPosition + I - FBase;
      Out[I] = At >= 0 && At < static_cast<std::int64_t>(FGif.size()) ? FGif[At] : 0;
    }
    FPosition += N;
    return N;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    // The size is passed along because a seek from the end needs it; the result becomes the new
    // position as it is.
    return FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  }
  void SetSize(std::int64_t) override {}

private:
  std::int64_t FSize, FBase, FPosition = 0;
  Bytes FGif;
};

// Sizes and positions beyond 32 bits: what remains of the stream is the count,
// and a count the loader cannot take fails instead of wrapping to a small one.
TEST(GifReader, StreamSizesBeyond32Bits) {
  const Bytes Gif = OneFrame().Trailer().Data();
  const auto Length = static_cast<std::int64_t>(Gif.size());
  constexpr std::int64_t G4 = std::int64_t{1} << 32;
  // Cut to 32 bits, 4 GiB + 100 would become 100, and the loader would take a small, plausible
  // count. 2 GiB is one more than the largest signed 32-bit value and would turn negative. In the
  // last case only the position is large: what remains is the GIF's length, so the load must
  // succeed.
  const struct {
    const char* Name;
    std::int64_t Size, Start;
    bool Loads;
  } Cases[] = {
      {"GIF at the start of 4 GiB and 100 bytes", G4 + 100, 0, false},
      {"2 GiB exactly", std::int64_t{1} << 31, 0, false},
      {"GIF at 4 GiB, the rest of the stream", G4 + Length, G4, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Watched W;
    Load(W.Image, OneFrame().Comment({"old"}).Trailer());
    W.Changes = 0;
    SparseStream Stream(C.Size, C.Start, Gif);
    Stream.SetPosition(C.Start);
    std::string Error;
    try {
      W.Image.LoadFromStream(Stream);
    } catch (const EReadError& E) {
      Error = E.Message();
    }
    if (C.Loads) {
      EXPECT_EQ(Error, "");
      EXPECT_EQ(W.Image.FrameCount(), 1);
      EXPECT_EQ(FrameIndices(*W.Image.FrameAt(0)), (std::vector<std::vector<int>>{{0, 1}, {2, 3}}));
      EXPECT_EQ(Stream.Position(), C.Size);
    } else {
      EXPECT_EQ(Error, "Stream read error");
      EXPECT_EQ(W.Image.FrameCount(), 0);
      // The old picture is dropped even when the count is refused.
      EXPECT_EQ(W.Image.SharedData()->CommentLines.IndexOf("old"), -1);
      EXPECT_EQ(W.Changes, 0);
      // The refusal comes before anything is consumed, so the stream still stands where the load
      // began.
      EXPECT_EQ(Stream.Position(), C.Start);
    }
  }
}

} // namespace
} // namespace rx::test
