// The extension blocks of a GIF stream as the core keeps them: the bytes
// read, records made on demand.
#pragma once

#include "gifcore/GIFBasics.h"

#include <array>
#include <iterator>
#include <memory>
#include <vector>

namespace rx {

// ---------------------------------------------------------------- extensions

enum TExtensionKind : std::uint8_t {
  ekGraphicControl = 0,
  ekPlainText = 1,
  ekApplication = 2,
  ekComment = 3
};

// The extension label of each kind, indexed by TExtensionKind.
inline constexpr std::uint8_t ExtensionLabels[4] = {0xF9, 0x01, 0xFF, 0xFE};
// Identifier and authentication code of the looping application extensions.
inline constexpr const char* LoopSignatures[2] = {"NETSCAPE2.0", "ANIMEXTS1.0"};

// One extension block as read: its kind, the block size byte with the fixed
// data after it, and its data sub-blocks (one string each; nullptr for a graphic
// control extension).
class TExtension : public TPersistent {
public:
  TExtension() = default;
  ~TExtension() override;
  void Assign(TPersistent* Source) override;
  // A "NETSCAPE2.0" or "ANIMEXTS1.0" block whose first sub-block starts with 1.
  bool IsRepeatExtension() const;

  std::uint8_t BlockKind = ekGraphicControl;
  std::unique_ptr<TStringList> SubBlocks;
  std::array<std::uint8_t, 13> HeaderBytes = {};
};

// The extensions before one block, in file order. Extensions read from a
// stream cost little more than their bytes: records are made only when
// somebody asks for one.
//
// A plain text extension is a block of its own: the extensions before it in
// the list belong to it, and only those after the last one are the following
// image's. Its entries stay in the list so that a re-saved stream has them in
// place, but they say nothing about the image (FirstOwnEntry).
class TExtensionList {
public:
  class const_iterator;

  TExtensionList();
  ~TExtensionList();
  TExtensionList(const TExtensionList&) = delete;
  TExtensionList& operator=(const TExtensionList&) = delete;

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Entry Index as a record, made from its bytes at the first call and owned
  // by the list from then on; nullptr for an entry added as nullptr.
  TExtension* operator[](std::size_t Index) const;
  TExtension* back() const { return (*this)[size() - 1]; }
  const_iterator begin() const;
  const_iterator end() const;
  // Appends a record; the list owns it from then on.
  void push_back(std::unique_ptr<TExtension> Extension);
  // Drops the last entry.
  void pop_back();
  void clear();
  // Appends a copy of entry Index of Source, as bytes when it is stored so.
  void AppendCopy(const TExtensionList& Source, std::size_t Index);

  // The index after the last plain text extension (0 without one): the
  // entries from there on are the image's own.
  std::size_t FirstOwnEntry() const;

  // Reading without making records: the kind of entry Index (-1 for nullptr)
  // and its 13 header bytes, as TExtension has them.
  int KindAt(std::size_t Index) const;
  std::array<std::uint8_t, 13> HeaderAt(std::size_t Index) const;
  // Reads one extension of that kind as its label leaves it (the fixed bytes
  // of the kind, then the data sub-blocks up to the terminator or the end of
  // the data) and appends it.
  void AppendRead(std::uint8_t Kind, TStream& Stream);
  // Adds the data sub-blocks of entry Index to Lines, one string each.
  void AppendSubBlocksTo(std::size_t Index, TStringList& Lines) const;
  // Writes entry Index as a GIF extension block: introducer, label, fixed
  // bytes, sub-blocks (empty ones left out) and terminator. Nothing for a
  // kind without a label.
  void WriteEntry(std::size_t Index, TStream& Stream) const;
  // Drops the image's own comment extensions without sub-blocks; those of a
  // plain text extension are kept as read.
  void RemoveEmptyComments();

private:
  struct TStore;
  bool IsRecord(std::size_t Index) const;
  std::size_t EntryEnd(std::size_t Index) const;

  std::unique_ptr<TStore> FStore;
};

class TExtensionList::const_iterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = TExtension*;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = TExtension*;

  const_iterator() = default;
  const_iterator(const TExtensionList* List, std::size_t Index) : FList(List), FIndex(Index) {}
  TExtension* operator*() const { return (*FList)[FIndex]; }
  const_iterator& operator++() {
    ++FIndex;
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator Before = *this;
    ++FIndex;
    return Before;
  }
  bool operator==(const const_iterator& Other) const { return FIndex == Other.FIndex; }

private:
  const TExtensionList* FList = nullptr;
  std::size_t FIndex = 0;
};

inline TExtensionList::const_iterator TExtensionList::begin() const {
  return {this, 0};
}
inline TExtensionList::const_iterator TExtensionList::end() const {
  return {this, size()};
}

// Frees every extension of List and the list itself; nothing for nullptr.
void DisposeExtensions(std::unique_ptr<TExtensionList>& List);
// The last extension of List of that kind among the image's own (after the
// last plain text extension; a plain text extension itself is looked for in the
// whole list); nullptr when there is none.
TExtension* LastExtensionOfKind(const TExtensionList* List, std::uint8_t Kind);

} // namespace rx
