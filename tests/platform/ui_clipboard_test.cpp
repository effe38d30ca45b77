// The clipboard and global memory blocks.
#include "support/Headless.h"

#include "platform/ui/Clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace rx;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The handle of a moveable block is not an address, so the text is copied in through the pointer
// GlobalLock gives. The block holds just the characters with no terminating null: "payload" makes
// 7 bytes. The caller has to free the block unless the clipboard accepts it.
HGLOBAL BlockOf(const std::string& Text) {
  const HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Text.size());
  std::memcpy(GlobalLock(Block), Text.data(), Text.size());
  GlobalUnlock(Block);
  return Block;
}

// Takes the length from GlobalSize rather than from a terminating null, so it gives back what
// BlockOf stored. The block is only unlocked, not freed, which suits handles that the clipboard
// still owns.
std::string TextOf(HANDLE Block) {
  const std::size_t Size = GlobalSize(Block);
  const auto* Data = static_cast<const char*>(GlobalLock(Block));
  std::string Text(Data, Data + Size);
  GlobalUnlock(Block);
  return Text;
}

// Opens the clipboard for a test and closes it on every path.
struct TOpenClipboard {
  // A failed opening is recorded as a test failure but does not stop the test.
  TOpenClipboard() { EXPECT_TRUE(OpenClipboard(0)); }
  ~TOpenClipboard() { CloseClipboard(); }
};

class ClipboardTest : public test::HeadlessTest {};

TEST(GlobalMemory, BlocksAreZeroFilledOfTheirSizeAndGoneWhenFreed) {
  const HGLOBAL Block = GlobalAlloc(GHND, 100);
  ASSERT_NE(Block, 0u);
  EXPECT_EQ(GlobalSize(Block), 100u);
  const auto* Data = static_cast<const std::uint8_t*>(GlobalLock(Block));
  ASSERT_NE(Data, nullptr);
  for (int I = 0; I < 100; ++I)
    ASSERT_EQ(Data[I], 0);
  EXPECT_FALSE(GlobalUnlock(Block)); // no lock left
  EXPECT_EQ(GlobalFree(Block), 0u);
  EXPECT_EQ(GlobalSize(Block), 0u);
  EXPECT_EQ(GlobalLock(Block), nullptr);
  // GlobalFree returns 0 on success and the handle itself on failure, so a second free hands Block
  // back.
  EXPECT_EQ(GlobalFree(Block), Block);
  EXPECT_EQ(GlobalAlloc(GHND, MaxGlobalBlock + 1), 0u);
}

TEST_F(ClipboardTest, RegisteredFormatsAreNumberedByNameInAnyCase) {
  const UINT Gif = RegisterClipboardFormat("GIF Image");
  // Registered formats are numbered from 0xC000 up, apart from predefined ones such as CF_BITMAP.
  EXPECT_GE(Gif, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormat("gif image"), Gif);
  EXPECT_NE(RegisterClipboardFormat("Another Format"), Gif);
  // The name keeps the spelling of its first registration, although the lookup ignores case.
  EXPECT_EQ(GetClipboardFormatName(Gif), "GIF Image");
  EXPECT_EQ(RegisterClipboardFormat(""), 0u);
  EXPECT_EQ(GetClipboardFormatName(CF_BITMAP), "");
}

TEST_F(ClipboardTest, OwnContentIsReadBackAndOfferedToOtherPrograms) {
  const UINT Format = RegisterClipboardFormat("Test Bytes");
  {
    // The inner scope matters: its end closes the clipboard, and only then are the formats
    // published.
    TOpenClipboard Open;
    EXPECT_FALSE(OpenClipboard(0)); // open already
    ASSERT_TRUE(EmptyClipboard());
    const HGLOBAL Block = BlockOf("payload");
    // Once accepted, the block belongs to the clipboard, so the test does not free it.
    EXPECT_EQ(SetClipboardData(Format, Block), Block);
    const HBITMAP Handle = CreateBitmap(3, 2, 1, 32, nullptr);
    ASSERT_NE(SetClipboardData(CF_BITMAP, Handle), 0u);
  }
  // Closing offered both formats to the backend.
  EXPECT_EQ(Backend->Published(), (std::vector<UINT>{CF_BITMAP, Format}));
  EXPECT_TRUE(IsClipboardFormatAvailable(Format));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
  EXPECT_EQ(OwnClipboardData(Format), (Bytes{'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
  const auto BitmapFile = OwnClipboardData(CF_BITMAP);
  ASSERT_TRUE(BitmapFile.has_value());
  // A bitmap is offered as the bytes of a bitmap file, which begins with the letters BM.
  EXPECT_EQ((*BitmapFile)[0], 'B');
  EXPECT_EQ((*BitmapFile)[1], 'M');

  // Opened a second time, now to read the content back through handles.
  TOpenClipboard Open;
  EXPECT_EQ(TextOf(GetClipboardData(Format)), "payload");
  BITMAP Info{};
  ASSERT_TRUE(GetObject(GetClipboardData(CF_BITMAP), Info));
  EXPECT_EQ(Info.bmWidth, 3);
  EXPECT_EQ(GetClipboardData(RegisterClipboardFormat("Not There")), 0u);
}

TEST_F(ClipboardTest, DataNeedsAnOpenClipboardAndAHandleOfItsKind) {
  const UINT Format = RegisterClipboardFormat("Test Bytes");
  const HGLOBAL Block = BlockOf("x");
  EXPECT_EQ(SetClipboardData(Format, Block), 0u); // not open
  EXPECT_EQ(GetClipboardData(Format), 0u);
  TOpenClipboard Open;
  EXPECT_EQ(SetClipboardData(CF_BITMAP, Block), 0u);   // not a bitmap
  EXPECT_EQ(SetClipboardData(Format, 0x7FFFFFFF), 0u); // not a block
  // Both attempts to set it were refused, so the block still belongs to the test.
  GlobalFree(Block);
}

TEST_F(ClipboardTest, AnotherProgramsBytesArriveWhateverTheirSize) {
  const UINT Format = RegisterClipboardFormat("Test Bytes");
  const Bytes Large(300000, 0xAB);
  // Three cases: a large block, five bytes that start like a bitmap file but are not a whole one,
  // and a format that is present with no bytes.
  Backend->SetForeignClipboard(std::map<UINT, Bytes>{
      {Format, Large}, {CF_BITMAP, Bytes{'B', 'M', 1, 2, 3}}, {CF_TEXT, Bytes{}}});
  EXPECT_TRUE(IsClipboardFormatAvailable(Format));
  EXPECT_FALSE(IsClipboardFormatAvailable(RegisterClipboardFormat("Not There")));
  TOpenClipboard Open;
  const HANDLE Block = GetClipboardData(Format);
  ASSERT_NE(Block, 0u);
  ASSERT_EQ(GlobalSize(Block), Large.size());
  const auto* Data = static_cast<const std::uint8_t*>(GlobalLock(Block));
  EXPECT_EQ(Data[0], 0xAB);
  // The first and last bytes together show that the data was not cut short.
  EXPECT_EQ(Data[Large.size() - 1], 0xAB);
  GlobalUnlock(Block);
  EXPECT_EQ(GlobalSize(GetClipboardData(CF_TEXT)), 0u); // empty, but there
  EXPECT_EQ(GetClipboardData(CF_BITMAP), 0u);           // not a valid bitmap file
}

} // namespace
