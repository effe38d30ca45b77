// Extension records and the extension lists of frames.
#include "gifcore/core_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace rx {

TExtension::~TExtension() = default;

void TExtension::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TExtension*>(Source);
  if (!Other) {
    TPersistent::Assign(Source);
    return;
  }
  if (Other == this) return;
  BlockKind = Other->BlockKind;
  HeaderBytes = Other->HeaderBytes;
  if (Other->SubBlocks) {
    if (!SubBlocks) SubBlocks = std::make_unique<TStringList>();
    SubBlocks->Assign(Other->SubBlocks.get());
  }
}

bool TExtension::IsRepeatExtension() const {
  if (BlockKind != ekApplication || !SubBlocks || SubBlocks->Count() < 1) return false;
  // The block size byte says how much identifier to compare; the record keeps
  // 11 bytes of it, so a larger size compares those.
  const std::size_t Compared = std::min<std::size_t>(HeaderBytes[0], 11);
  const bool Known =
      std::any_of(std::begin(LoopSignatures), std::end(LoopSignatures), [&](const char* Signature) {
        return std::memcmp(&HeaderBytes[1], Signature, Compared) == 0;
      });
  const std::string& First = SubBlocks->Strings(0);
  return Known && First.size() >= 3 && First[0] == 1;
}

// ---------------------------------------------------------------- extension lists

namespace {

// How many fixed bytes follow the label of each kind, as HeaderBytes holds them.
constexpr std::size_t FixedSizes[4] = {6, 13, 12, 0};

std::size_t FixedSize(std::uint8_t Kind) {
  return Kind <= ekComment ? FixedSizes[Kind] : 0;
}

void PutByte(TStream& Stream, std::uint8_t Value) {
  Stream.WriteBuffer(&Value, 1);
}

} // namespace

std::size_t gif::ExtensionFixedSize(std::uint8_t Kind) {
  return FixedSize(Kind);
}

// Extensions read from a stream are kept as their bytes in one buffer and
// become records only when somebody asks for one, so that a run of many small
// blocks costs little more than the blocks themselves.
struct TExtensionList::TStore {
  // Where each entry's bytes start in Bytes; an entry added as a record has
  // none (it starts where the next one does).
  std::vector<std::uint32_t> Entries;
  // Each stored entry: its kind, the fixed bytes of that kind and its
  // sub-blocks, each a length byte and that many bytes.
  std::vector<std::uint8_t> Bytes;
  // Empty until the first record; then one slot per entry, set for entries
  // that are records.
  std::vector<std::unique_ptr<TExtension>> Records;
};

RXGIF_DECODE_PATH TExtensionList::TExtensionList() : FStore(std::make_unique<TStore>()) {}

RXGIF_DECODE_PATH TExtensionList::~TExtensionList() = default;

RXGIF_DECODE_PATH std::size_t TExtensionList::size() const {
  return FStore->Entries.size();
}

std::size_t TExtensionList::EntryEnd(std::size_t Index) const {
  return Index + 1 < FStore->Entries.size() ? FStore->Entries[Index + 1] : FStore->Bytes.size();
}

bool TExtensionList::IsRecord(std::size_t Index) const {
  return EntryEnd(Index) == FStore->Entries[Index] ||
         (!FStore->Records.empty() && FStore->Records[Index]);
}

TExtension* TExtensionList::operator[](std::size_t Index) const {
  if (Index >= FStore->Entries.size())
    throw EListError(Format(msg::ListIndex, static_cast<int>(Index)));
  if (IsRecord(Index)) return FStore->Records.empty() ? nullptr : FStore->Records[Index].get();
  // Records are made one at a time, as they are asked for; the bytes stay
  // where they are, unused from then on.
  const std::uint8_t* P = FStore->Bytes.data() + FStore->Entries[Index];
  const std::uint8_t* const End = FStore->Bytes.data() + EntryEnd(Index);
  auto Record = std::make_unique<TExtension>();
  Record->BlockKind = *P++;
  const std::size_t Fixed = FixedSize(Record->BlockKind);
  std::memcpy(Record->HeaderBytes.data(), P, Fixed);
  P += Fixed;
  if (Record->BlockKind != ekGraphicControl) {
    Record->SubBlocks = std::make_unique<TStringList>();
    while (P < End) {
      const std::size_t Length = *P++;
      Record->SubBlocks->Add(std::string(reinterpret_cast<const char*>(P), Length));
      P += Length;
    }
  }
  if (FStore->Records.empty()) FStore->Records.resize(FStore->Entries.size());
  FStore->Records[Index] = std::move(Record);
  return FStore->Records[Index].get();
}

void TExtensionList::push_back(std::unique_ptr<TExtension> Extension) {
  FStore->Entries.push_back(static_cast<std::uint32_t>(FStore->Bytes.size()));
  if (Extension || !FStore->Records.empty()) FStore->Records.resize(FStore->Entries.size());
  if (Extension) FStore->Records.back() = std::move(Extension);
}

void TExtensionList::pop_back() {
  if (FStore->Entries.empty()) return;
  FStore->Bytes.resize(FStore->Entries.back()); // an entry's bytes run to the end of the buffer
  FStore->Entries.pop_back();
  if (!FStore->Records.empty()) FStore->Records.pop_back();
}

void TExtensionList::AppendCopy(const TExtensionList& Source, std::size_t Index) {
  if (Index >= Source.FStore->Entries.size())
    throw EListError(Format(msg::ListIndex, static_cast<int>(Index)));
  if (Source.IsRecord(Index)) {
    std::unique_ptr<TExtension> Copy;
    if (const TExtension* Record =
            Source.FStore->Records.empty() ? nullptr : Source.FStore->Records[Index].get()) {
      Copy = std::make_unique<TExtension>();
      Copy->BlockKind = Record->BlockKind;
      Copy->HeaderBytes = Record->HeaderBytes;
      if (Record->SubBlocks) {
        Copy->SubBlocks = std::make_unique<TStringList>();
        for (const std::string& Line : *Record->SubBlocks)
          Copy->SubBlocks->Add(Line);
      }
    }
    push_back(std::move(Copy));
    return;
  }
  const std::size_t Start = FStore->Bytes.size();
  if (Start > 0x7FFFFFFF) throw EOutOfMemory(msg::OutOfMemory);
  FStore->Bytes.insert(
      FStore->Bytes.end(), Source.FStore->Bytes.begin() + Source.FStore->Entries[Index],
      Source.FStore->Bytes.begin() + static_cast<std::ptrdiff_t>(Source.EntryEnd(Index)));
  FStore->Entries.push_back(static_cast<std::uint32_t>(Start));
  if (!FStore->Records.empty()) FStore->Records.resize(FStore->Entries.size());
}

RXGIF_DECODE_PATH std::size_t TExtensionList::FirstOwnEntry() const {
  for (std::size_t I = FStore->Entries.size(); I-- > 0;)
    if (KindAt(I) == ekPlainText) return I + 1;
  return 0;
}

void TExtensionList::clear() {
  FStore->Entries.clear();
  FStore->Bytes.clear();
  FStore->Records.clear();
}

RXGIF_DECODE_PATH int TExtensionList::KindAt(std::size_t Index) const {
  if (!IsRecord(Index)) return FStore->Bytes[FStore->Entries[Index]];
  const TExtension* Record = FStore->Records.empty() ? nullptr : FStore->Records[Index].get();
  return Record ? Record->BlockKind : -1;
}

RXGIF_DECODE_PATH std::array<std::uint8_t, 13> TExtensionList::HeaderAt(std::size_t Index) const {
  std::array<std::uint8_t, 13> Header = {};
  if (IsRecord(Index)) {
    if (const TExtension* Record = FStore->Records.empty() ? nullptr : FStore->Records[Index].get())
      Header = Record->HeaderBytes;
  } else {
    const std::uint8_t* P = FStore->Bytes.data() + FStore->Entries[Index];
    std::memcpy(Header.data(), P + 1, FixedSize(*P));
  }
  return Header;
}

RXGIF_DECODE_PATH void TExtensionList::AppendRead(std::uint8_t Kind, TStream& Stream) {
  const std::size_t Start = FStore->Bytes.size();
  // Offsets are 32-bit: more than that in one list is more than any stream
  // the reader takes.
  if (Start > 0x7FFFFFFF) throw EOutOfMemory(msg::OutOfMemory);
  const std::size_t Fixed = FixedSize(Kind);
  std::uint8_t Block[256];
  try {
    FStore->Bytes.push_back(Kind);
    const std::int64_t Got = std::max<std::int64_t>(Stream.Read(Block, Fixed), 0);
    std::memset(Block + Got, 0, Fixed - static_cast<std::size_t>(Got));
    FStore->Bytes.insert(FStore->Bytes.end(), Block, Block + Fixed);
    if (Kind != ekGraphicControl) {
      const std::int64_t End = Stream.Size();
      for (;;) {
        std::uint8_t Length = 0;
        Stream.Read(&Length, 1);
        if (Length > 0) {
          // A sub-block cut off by the end keeps the bytes that are there.
          const auto Kept =
              static_cast<std::uint8_t>(std::max<std::int64_t>(Stream.Read(Block, Length), 0));
          FStore->Bytes.push_back(Kept);
          FStore->Bytes.insert(FStore->Bytes.end(), Block, Block + Kept);
        }
        if (Length == 0 || Stream.Position() >= End) break;
      }
    }
    FStore->Entries.push_back(static_cast<std::uint32_t>(Start));
    if (!FStore->Records.empty()) FStore->Records.resize(FStore->Entries.size());
  } catch (...) {
    FStore->Bytes.resize(Start);
    throw;
  }
}

void TExtensionList::AppendSubBlocksTo(std::size_t Index, TStringList& Lines) const {
  if (IsRecord(Index)) {
    const TExtension* Record = FStore->Records.empty() ? nullptr : FStore->Records[Index].get();
    if (Record && Record->SubBlocks)
      for (const std::string& Line : *Record->SubBlocks)
        Lines.Add(Line);
    return;
  }
  const std::uint8_t* P = FStore->Bytes.data() + FStore->Entries[Index];
  const std::uint8_t* const End = FStore->Bytes.data() + EntryEnd(Index);
  if (*P == ekGraphicControl) return;
  P += 1 + FixedSize(*P);
  while (P < End) {
    const std::size_t Length = *P++;
    Lines.Add(std::string(reinterpret_cast<const char*>(P), Length));
    P += Length;
  }
}

void TExtensionList::WriteEntry(std::size_t Index, TStream& Stream) const {
  const int Kind = KindAt(Index);
  if (Kind < 0 || Kind > ekComment) return; // no label to write it under
  PutByte(Stream, 0x21);
  PutByte(Stream, ExtensionLabels[Kind]);
  const std::size_t Fixed = FixedSize(static_cast<std::uint8_t>(Kind));
  if (IsRecord(Index)) {
    const TExtension& Record = *FStore->Records[Index];
    Stream.WriteBuffer(Record.HeaderBytes.data(), static_cast<std::int64_t>(Fixed));
    if (Kind == ekGraphicControl) return;
    // A line is cut at 255 characters, and an empty line is skipped, since a
    // zero length would end the block.
    if (Record.SubBlocks) {
      for (const std::string& Line : *Record.SubBlocks) {
        const auto Length = static_cast<std::uint8_t>(std::min<std::size_t>(Line.size(), 255));
        if (Length == 0) continue;
        PutByte(Stream, Length);
        Stream.WriteBuffer(Line.data(), Length);
      }
    }
  } else {
    const std::uint8_t* P = FStore->Bytes.data() + FStore->Entries[Index] + 1;
    const std::uint8_t* const End = FStore->Bytes.data() + EntryEnd(Index);
    Stream.WriteBuffer(P, static_cast<std::int64_t>(Fixed));
    if (Kind == ekGraphicControl) return;
    P += Fixed;
    // Runs of sub-blocks go out in one write; only the empty ones are left out.
    while (P < End) {
      const std::uint8_t* Run = P;
      while (P < End && *P != 0)
        P += 1 + *P;
      if (P > Run) Stream.WriteBuffer(Run, P - Run);
      if (P < End) ++P; // an empty sub-block
    }
  }
  PutByte(Stream, 0);
}

void TExtensionList::RemoveEmptyComments() {
  auto IsEmptyComment = [&](std::size_t Index) {
    if (KindAt(Index) != ekComment) return false;
    if (!IsRecord(Index)) return EntryEnd(Index) == FStore->Entries[Index] + 1;
    const TExtension& Record = *FStore->Records[Index];
    return !Record.SubBlocks || Record.SubBlocks->Count() == 0;
  };
  std::size_t First = FirstOwnEntry();
  while (First < FStore->Entries.size() && !IsEmptyComment(First))
    ++First;
  if (First == FStore->Entries.size()) return;

  // One pass that builds the list again without them.
  TExtensionList Kept;
  Kept.FStore->Entries.reserve(FStore->Entries.size());
  Kept.FStore->Bytes.reserve(FStore->Bytes.size());
  for (std::size_t I = 0; I < FStore->Entries.size(); ++I) {
    if (I >= First && IsEmptyComment(I)) continue;
    Kept.FStore->Entries.push_back(static_cast<std::uint32_t>(Kept.FStore->Bytes.size()));
    if (IsRecord(I)) {
      if (Kept.FStore->Records.empty()) Kept.FStore->Records.resize(FStore->Entries.size());
      Kept.FStore->Records[Kept.FStore->Entries.size() - 1] = std::move(FStore->Records[I]);
    } else {
      Kept.FStore->Bytes.insert(Kept.FStore->Bytes.end(),
                                FStore->Bytes.begin() + FStore->Entries[I],
                                FStore->Bytes.begin() + static_cast<std::ptrdiff_t>(EntryEnd(I)));
    }
  }
  if (!Kept.FStore->Records.empty()) Kept.FStore->Records.resize(Kept.FStore->Entries.size());
  FStore->Entries = std::move(Kept.FStore->Entries);
  FStore->Bytes = std::move(Kept.FStore->Bytes);
  FStore->Records = std::move(Kept.FStore->Records);
}

void DisposeExtensions(std::unique_ptr<TExtensionList>& List) {
  List.reset();
}

namespace {

// The index of the last entry of that kind, looking back no further than a
// plain text extension, which ends the image's own entries; -1 for none.
std::ptrdiff_t LastIndexOfKind(const TExtensionList& List, std::uint8_t Kind) {
  for (std::size_t I = List.size(); I-- > 0;) {
    const int Found = List.KindAt(I);
    if (Found == Kind) return static_cast<std::ptrdiff_t>(I);
    if (Found == ekPlainText) break;
  }
  return -1;
}

} // namespace

TExtension* LastExtensionOfKind(const TExtensionList* List, std::uint8_t Kind) {
  if (!List) return nullptr;
  const std::ptrdiff_t I = LastIndexOfKind(*List, Kind);
  return I < 0 ? nullptr : (*List)[static_cast<std::size_t>(I)];
}

bool gif::LastHeaderOfKind(const TExtensionList* List, std::uint8_t Kind,
                           std::array<std::uint8_t, 13>& Header) {
  if (!List) return false;
  const std::ptrdiff_t I = LastIndexOfKind(*List, Kind);
  if (I < 0) return false;
  Header = List->HeaderAt(static_cast<std::size_t>(I));
  return true;
}

} // namespace rx
