// Core classes: streams, the string table, lists, assignment and components.
#include "platform/core/Core.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace rx;

namespace {

// The caller names E, and F is deduced. An exception of another type is not caught and fails the
// test, and the text returned when nothing is raised cannot be confused with an empty message.
template <class E, class F> std::string MessageOf(F&& Call) {
  try {
    Call();
  } catch (const E& Error) {
    return Error.Message();
  }
  return "(nothing raised)";
}

TEST(Streams, ExactReadRaisesWhenShortAndPlainReadReturnsWhatThereIs) {
  TMemoryStream Stream;
  const char Data[] = "abcdef";
  // Six bytes leave out the terminating zero of the literal.
  Stream.WriteBuffer(Data, 6);
  EXPECT_EQ(Stream.Size(), 6);
  Stream.SetPosition(4);
  char Buffer[8] = {};
  EXPECT_EQ(Stream.Read(Buffer, 8), 2);
  EXPECT_EQ(std::string(Buffer, 2), "ef");
  EXPECT_EQ(Stream.Read(Buffer, 8), 0);
  // A negative position is accepted when it is set and shows its effect in the read, which returns
  // 0 and does not raise.
  Stream.SetPosition(-2);
  EXPECT_EQ(Stream.Read(Buffer, 8), 0) << "nothing before the start";
  Stream.SetPosition(3);
  EXPECT_EQ(MessageOf<EReadError>([&] { Stream.ReadBuffer(Buffer, 4); }), "Stream read error");
  // Set again so that the exact read does not depend on where the failed one left the position.
  // Three bytes remain from here, one fewer than was asked for above.
  Stream.SetPosition(3);
  Stream.ReadBuffer(Buffer, 3);
  EXPECT_EQ(std::string(Buffer, 3), "def");
}

TEST(Streams, WritesPastTheEndGrowAndSetSizeTruncatesThePosition) {
  TMemoryStream Stream;
  // Moving past the end does not grow the stream; the write does. One byte at position 3 gives a
  // size of 4 with three zeros in front.
  Stream.SetPosition(3);
  Stream.WriteBuffer("x", 1);
  ASSERT_EQ(Stream.Size(), 4);
  EXPECT_EQ(std::memcmp(Stream.Memory(), "\0\0\0x", 4), 0);
  // The position was 4 after the write and is pulled back to the new end.
  Stream.SetSize(2);
  EXPECT_EQ(Stream.Position(), 2);
  EXPECT_THROW(Stream.SetSize(-1), EOutOfMemory);
  // Growing again zero-fills, also over bytes that were there before; the
  // unfilled form keeps what is there.
  Stream.SetPosition(0);
  Stream.WriteBuffer("ab", 2);
  // Cutting to one byte drops the b, and growing to three must not bring it back.
  Stream.SetSize(1);
  Stream.SetSize(3);
  EXPECT_EQ(std::memcmp(Stream.Memory(), "a\0\0", 3), 0);
  Stream.SetSizeUnfilled(2);
  EXPECT_EQ(Stream.Memory()[0], 'a');
  EXPECT_THROW(Stream.SetSizeUnfilled(-1), EOutOfMemory);
  // A write past the end zero-fills the gap before it, over old bytes too.
  Stream.SetPosition(0);
  Stream.WriteBuffer("abcdef", 6);
  // Offsets 1 to 3 held b, c and d before this cut. The write at 4 has to clear them, although it
  // touches just 4 and 5 itself.
  Stream.SetSize(1);
  Stream.SetPosition(4);
  Stream.WriteBuffer("xy", 2);
  ASSERT_EQ(Stream.Size(), 6);
  EXPECT_EQ(std::memcmp(Stream.Memory(), "a\0\0\0xy", 6), 0);
}

TEST(Streams, CopyFromZeroCopiesTheWholeSourceFromItsStart) {
  TMemoryStream Source, Dest;
  Source.WriteBuffer("hello", 5);
  // A count of 0 stands for the whole source and rewinds it first. The source is at its end after
  // the write, so copying from the current position would give nothing.
  EXPECT_EQ(Dest.CopyFrom(Source, 0), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Dest.Memory()), 5), "hello");
  Source.SetPosition(3);
  // Any other count starts at the current position. Two bytes are left there, so asking for three
  // raises.
  EXPECT_THROW(Dest.CopyFrom(Source, 3), EReadError);
}

TEST(LittleEndian, NumbersGoLowByteFirstAndHighBitsSurvive) {
  std::uint8_t Bytes[6] = {};
  // Each call returns the address behind what it wrote, so calls can be nested: the inner one
  // fills bytes 0 and 1, the outer one bytes 2 to 5.
  EXPECT_EQ(PutLE32(PutLE16(Bytes, 0xBEEF), 0x80FF0102u), Bytes + 6);
  const std::uint8_t Expected[6] = {0xEF, 0xBE, 0x02, 0x01, 0xFF, 0x80};
  EXPECT_EQ(std::memcmp(Bytes, Expected, 6), 0);
  EXPECT_EQ(GetLE16(Bytes), 0xBEEF);
  // The top byte is 0x80, so a sign bit carried along while the bytes are put together would show
  // up here.
  EXPECT_EQ(GetLE32(Bytes + 2), 0x80FF0102u);

  TMemoryStream Stream;
  WriteLE16(Stream, 0x0201);
  ASSERT_EQ(Stream.Size(), 2);
  EXPECT_EQ(GetLE16(Stream.Memory()), 0x0201);
}

TEST(StringTable, HoldsTheCodecMessages) {
  EXPECT_EQ(LoadStr(61092), "Unknown GIF version");
  EXPECT_EQ(LoadStr(61093), "GIF image encoding error");
  EXPECT_EQ(LoadStr(61094), "GIF encoded data is corrupt");
  EXPECT_EQ(LoadStr(61095), "GIF code size not in range 2 to 9");
  EXPECT_EQ(LoadStr(61096), "Wrong number of colors; must be a power of 2");
  EXPECT_EQ(LoadStr(61097), "Unrecognized extension block: %.2x");
  EXPECT_EQ(LoadStr(61098), "No GIF Data to write");
  EXPECT_EQ(LoadStr(61099), "Cannot change the Size of a GIF image");
  EXPECT_EQ(LoadStr(61100), "CompuServe GIF Image");
  // An unknown number gives an empty string and raises nothing.
  EXPECT_EQ(LoadStr(1), "");
  // The precision is a minimum: 0x0A gets a leading zero, while 0x1FF keeps its three digits.
  // Format writes hex digits in capitals even for a small x, unlike printf.
  EXPECT_EQ(Format(LoadStr(61097).c_str(), 0x0A), "Unrecognized extension block: 0A");
  EXPECT_EQ(Format(LoadStr(61097).c_str(), 0x1FF), "Unrecognized extension block: 1FF");
}

TEST(Lists, IndexErrorsCarryTheIndex) {
  TList<int> List;
  int A = 1, B = 2;
  List.Add(&A);
  List.Insert(0, &B);
  EXPECT_EQ(List.Items(0), &B);
  // Inserting at 0 moved A to index 1. Remove returns the index the item had, and one item stays
  // behind, so index 1 is now just past the end.
  EXPECT_EQ(List.Remove(&B), 0);
  EXPECT_EQ(MessageOf<EListError>([&] { List.Items(1); }), "List index out of bounds (1)");
  EXPECT_EQ(MessageOf<EListError>([&] { List.Items(-1); }), "List index out of bounds (-1)");

  TStringList Strings;
  // The explicit length keeps the zero inside the string; built from the literal alone it would
  // end after the a.
  Strings.Add(std::string("a\0b", 3));
  EXPECT_EQ(Strings.Strings(0).size(), 3u);
  EXPECT_THROW(Strings.Strings(1), EStringListError);
  TStringList Copy;
  Copy.Assign(&Strings);
  EXPECT_EQ(Copy.Strings(0), Strings.Strings(0));
}

class TWidget : public TPersistent {};
class TGadget : public TPersistent {
public:
  int Assigned = 0;
  // Accepts a TWidget and passes everything else to the base class, which raises. A null source
  // fails the cast as well and takes the same way.
  void Assign(TPersistent* Source) override {
    if (dynamic_cast<TWidget*>(Source))
      ++Assigned;
    else
      TPersistent::Assign(Source);
  }
};

TEST(Persistent, UnsupportedAssignmentRaisesTheConversionError) {
  TWidget Widget;
  TGadget Gadget;
  Gadget.Assign(&Widget);
  EXPECT_EQ(Gadget.Assigned, 1);
  // The other direction fails because TWidget does not override Assign. The message gives the
  // source class first and uses bare class names, so renaming these classes changes the expected
  // text.
  EXPECT_EQ(MessageOf<EConvertError>([&] { Widget.Assign(&Gadget); }),
            "Cannot assign a TGadget to a TWidget");
  EXPECT_EQ(MessageOf<EConvertError>([&] { Widget.Assign(nullptr); }),
            "Cannot assign a nil to a TWidget");
}

// Records the moment of its destruction and the state it finds then. It keeps a reference to Log,
// so the log must be declared before the components and outlive them.
class TProbe : public TComponent {
public:
  TProbe(TComponent* Owner, std::vector<std::string>& Log, std::string Tag)
      : TComponent(Owner), FLog(Log), FTag(std::move(Tag)) {}
  // The base class part still exists while this body runs, so the state and the owner can be read
  // here. A root component has no owner, hence the test for null.
  ~TProbe() override {
    FLog.push_back(FTag + (HasState(csDestroying) ? " destroying" : " live") +
                   (Owner() && Owner()->HasState(csDestroying) ? " owner-destroying" : ""));
  }

private:
  std::vector<std::string>& FLog;
  std::string FTag;
};

TEST(Components, OwnerFreesOwnedLastFirstAndMarksThemDestroying) {
  std::vector<std::string> Log;
  auto* Root = new TProbe(nullptr, Log, "root");
  auto* A = new TProbe(Root, Log, "a");
  // No pointer is kept because the owner frees it.
  new TProbe(Root, Log, "b");
  auto* C = new TProbe(A, Log, "c");
  // Direct children are counted, so c, which belongs to A, is not included.
  EXPECT_EQ(Root->ComponentCount(), 2);
  EXPECT_EQ(A->Components(0), C);
  Free(Root);
  // Each owner logs before its children, so they are freed after the body of its destructor has
  // run. No entry ends in owner-destroying although the root is marked, which means a child is
  // already detached when its destructor runs.
  EXPECT_EQ(Log, (std::vector<std::string>{"root destroying", "b destroying", "a destroying",
                                           "c destroying"}));
}

TEST(Components, FreedComponentLeavesItsOwnerAndLoadingStatesBracket) {
  std::vector<std::string> Log;
  TComponent Root(nullptr);
  auto* A = new TProbe(&Root, Log, "a");
  A->BeginLoading();
  EXPECT_TRUE(A->HasState(csLoading) && A->HasState(csReading));
  // Ends both states that BeginLoading set, so the whole state word is back to 0.
  A->Loaded();
  EXPECT_EQ(A->ComponentState(), 0u);
  // Freeing a child must take it out of its owner's list, or Root would free it a second time at
  // the end of the test.
  Free(A);
  EXPECT_EQ(Root.ComponentCount(), 0);
  EXPECT_EQ(Log, std::vector<std::string>{"a destroying"});
}

} // namespace
