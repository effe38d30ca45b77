// Extension records, extension lists and the frame comment kept in them.
#include "gif/gif_internal.h"

#include <algorithm>
#include <cstring>

namespace rx {

// Copies extension records, recognises the looping one, and finds or creates the comment record of
// a frame. Records live in a list that may itself be null, so the lookups accept that, and
// CommentLookup makes list, record and text lines only when asked to.
TExtension::~TExtension() = default;

void TExtension::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TExtension*>(Source);
  if (!Other) {
    // A null source or one of another class ends up here, as the cast gives null for both.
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
  // The first sub-block must hold at least 3 bytes and start with 1; the size is tested before the
  // byte is read.
  const std::string& First = SubBlocks->Strings(0);
  return Known && First.size() >= 3 && First[0] == 1;
}

// The caller's pointer is null afterwards, so a second call does nothing.
void DisposeExtensions(std::unique_ptr<TExtensionList>& List) {
  if (!List) return;
  for (auto& Extension : *List)
    Extension.reset();
  List.reset();
}

TExtension* LastExtensionOfKind(const TExtensionList* List, std::uint8_t Kind) {
  if (!List) return nullptr;
  // Searched from the back, so the last of several records of a kind wins; empty slots are
  // skipped.
  for (auto It = List->rbegin(); It != List->rend(); ++It)
    if (*It && (*It)->BlockKind == Kind) return It->get();
  return nullptr;
}

TStringList* TGIFFrame::CommentLookup(bool CreateIfMissing) {
  TExtension* Comment = LastExtensionOfKind(FExtensionList.get(), ekComment);
  if (!Comment && CreateIfMissing) {
    auto Created = std::make_unique<TExtension>();
    Created->BlockKind = ekComment;
    if (!FExtensionList) FExtensionList = std::make_unique<TExtensionList>();
    FExtensionList->push_back(std::move(Created));
    // Taken from the list, since Created is null once moved.
    Comment = FExtensionList->back().get();
  }
  if (!Comment) return nullptr;
  // A comment record can exist without lines; unless creation is asked for, the result is then
  // null.
  if (!Comment->SubBlocks && CreateIfMissing) Comment->SubBlocks = std::make_unique<TStringList>();
  return Comment->SubBlocks.get();
}

void TGIFFrame::AssignFrameComment(TStringList* Lines) {
  FrameComment()->Assign(Lines);
}

} // namespace rx
