// The CLIPBOARD selection. Owning: the targets on offer are answered from memory,
// large ones in pieces (INCR). Reading: one conversion at a time, with a cap on
// the size and a time limit on every step, since the owner is another program.
#include "platform/x11/x11_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace rx::x11 {

namespace {

constexpr std::size_t MaxTargets = 4096;
// A reader that stops asking for the next piece is dropped after this long.
constexpr auto TransferPatience = std::chrono::seconds(10);

// Xlib hands out 16-bit items as shorts and 32-bit items as longs.
void AppendItems(std::vector<std::uint8_t>& Out, const unsigned char* Data, unsigned long Count,
                 int Format) {
  const auto Append = [&Out](const auto Value) {
    const auto* Bytes = reinterpret_cast<const std::uint8_t*>(&Value);
    Out.insert(Out.end(), Bytes, Bytes + sizeof(Value));
  };
  for (unsigned long I = 0; I < Count; ++I) {
    if (Format == 8) {
      Out.push_back(Data[I]);
    } else if (Format == 16) {
      short V;
      std::memcpy(&V, Data + I * sizeof(short), sizeof V);
      Append(static_cast<std::uint16_t>(V));
    } else {
      long V;
      std::memcpy(&V, Data + I * sizeof(long), sizeof V);
      Append(static_cast<std::uint32_t>(V));
    }
  }
}

std::vector<std::uint32_t> Words(const PropertyData& P) {
  std::vector<std::uint32_t> Out(P.Bytes.size() / 4);
  if (!Out.empty()) std::memcpy(Out.data(), P.Bytes.data(), Out.size() * 4);
  return Out;
}

PropertyData FromWords(Atom Type, const std::vector<std::uint32_t>& Values) {
  PropertyData P;
  P.Type = Type;
  P.Format = 32;
  P.Bytes.resize(Values.size() * 4);
  if (!Values.empty()) std::memcpy(P.Bytes.data(), Values.data(), P.Bytes.size());
  return P;
}

} // namespace

// ---------------------------------------------------------------- owning

void Display::Impl::Serve(const XSelectionRequestEvent& Request) {
  XEvent Reply{};
  XSelectionEvent& N = Reply.xselection;
  N.type = SelectionNotify;
  N.display = D;
  N.requestor = Request.requestor;
  N.selection = Request.selection;
  N.target = Request.target;
  N.time = Request.time;
  N.property = None;
  // Obsolete clients name no property; the target then serves as one.
  const Atom Property = Request.property ? Request.property : Request.target;
  const bool Ours = Owned && Request.owner == Utility && Request.selection == A.Clipboard &&
                    (Request.time == CurrentTime || Request.time >= OwnTime);
  if (Ours && Answer(Request, Property)) N.property = Property;
  XSendEvent(D, Request.requestor, False, NoEventMask, &Reply);
}

bool Display::Impl::Answer(const XSelectionRequestEvent& Request, Atom Property) {
  const Window To = Request.requestor;
  if (Request.target == A.Targets || Request.target == A.Timestamp) {
    const auto P = FromOffer(Request.target);
    std::vector<long> Values;
    for (std::uint32_t V : Words(*P))
      Values.push_back(static_cast<long>(V));
    XChangeProperty(D, To, Property, P->Type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(Values.data()),
                    static_cast<int>(Values.size()));
    return true;
  }
  const auto It = Offer.find(Request.target);
  if (It == Offer.end()) return false;
  const Blob& Data = It->second;
  if (Data->size() <= ChunkBytes) {
    XChangeProperty(D, To, Property, Request.target, 8, PropModeReplace, Data->data(),
                    static_cast<int>(Data->size()));
    return true;
  }
  // Watching a window of our own would change what we hear from it.
  if (To == Utility || Windows.count(To)) return false;
  // In pieces: the requestor deletes the property to ask for the next one. A
  // transfer is known by requestor and property; a new request for the same
  // pair starts it over.
  ExpireTransfers();
  for (std::size_t I = 0; I < Outgoings.size(); ++I)
    if (Outgoings[I].Requestor == To && Outgoings[I].Property == Property) {
      Outgoings.erase(Outgoings.begin() + static_cast<std::ptrdiff_t>(I));
      break;
    }
  Outgoings.push_back({To, Property, Request.target, Data, 0, Clock::now()});
  // Selected anew every time: the window may be a new one under the id of a
  // reader that has gone, and the server dropped what was selected on that
  // one. Its destruction ends its transfers.
  Watch(To);
  const long Size = static_cast<long>(std::min<std::size_t>(Data->size(), INT_MAX));
  XChangeProperty(D, To, Property, A.Incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&Size), 1);
  return true;
}

void Display::Impl::Continue(Window Requestor, Atom Property) {
  for (std::size_t I = 0; I < Outgoings.size(); ++I) {
    Outgoing& T = Outgoings[I];
    if (T.Requestor != Requestor || T.Property != Property) continue;
    const std::size_t N = std::min(ChunkBytes, T.Data->size() - T.Offset);
    XChangeProperty(D, T.Requestor, T.Property, T.Type, 8, PropModeReplace,
                    T.Data->data() + T.Offset, static_cast<int>(N));
    T.Last = Clock::now();
    T.Offset += N;
    if (N == 0) EndTransfer(I); // the empty piece was the last
    return;
  }
}

void Display::Impl::EndTransfer(std::size_t Index) {
  const Window Requestor = Outgoings[Index].Requestor;
  Outgoings.erase(Outgoings.begin() + static_cast<std::ptrdiff_t>(Index));
  Watch(Requestor);
}

// Another program's window is watched for what this side needs of it now: the
// requestor of a transfer for its property deletions and its end, the
// clipboard's owner for its end. One mask serves both.
void Display::Impl::Watch(Window W) {
  if (Dead) return;
  long Mask = NoEventMask;
  if (std::any_of(Outgoings.begin(), Outgoings.end(),
                  [W](const Outgoing& T) { return T.Requestor == W; }))
    Mask |= PropertyChangeMask | StructureNotifyMask;
  if (W == OwnerSeen) Mask |= StructureNotifyMask;
  XSelectInput(D, W, Mask);
}

void Display::Impl::ForeignWindowGone(Window W) {
  // Nothing to deselect: the server forgot the window with everything on it.
  std::erase_if(Outgoings, [W](const Outgoing& T) { return T.Requestor == W; });
  if (W == OwnerSeen) OwnerSeen = 0;
}

void Display::Impl::ExpireTransfers() {
  const auto Now = Clock::now();
  for (std::size_t I = Outgoings.size(); I-- > 0;)
    if (Now - Outgoings[I].Last > TransferPatience) EndTransfer(I);
}

std::optional<PropertyData> Display::Impl::FromOffer(Atom Target) const {
  if (Target == A.Targets) {
    std::vector<std::uint32_t> List{static_cast<std::uint32_t>(A.Targets),
                                    static_cast<std::uint32_t>(A.Timestamp)};
    for (const auto& Entry : Offer)
      List.push_back(static_cast<std::uint32_t>(Entry.first));
    return FromWords(XA_ATOM, List);
  }
  if (Target == A.Timestamp) return FromWords(XA_INTEGER, {static_cast<std::uint32_t>(OwnTime)});
  const auto It = Offer.find(Target);
  if (It == Offer.end()) return std::nullopt;
  PropertyData P;
  P.Type = Target;
  P.Bytes = *It->second;
  return P;
}

bool Display::Own(const std::map<std::string, std::vector<std::uint8_t>>& Targets) {
  Impl& I = *FImpl;
  if (Targets.empty()) {
    Disown();
    return true;
  }
  if (I.Dead) return false;
  std::map<Atom, Blob> Offer;
  for (const auto& [Name, Bytes] : Targets) {
    const Atom Target = I.Intern(Name);
    if (!Target) return false;
    Offer[Target] = std::make_shared<const std::vector<std::uint8_t>>(Bytes);
  }
  // The server orders selection changes by time; a real time stamp keeps a late
  // request from taking the clipboard back from a newer owner.
  const auto Time = I.ServerTime();
  if (!Time) return false;
  XSetSelectionOwner(I.D, I.A.Clipboard, I.Utility, *Time);
  if (XGetSelectionOwner(I.D, I.A.Clipboard) != I.Utility) {
    I.Owned = false;
    I.Offer.clear();
    return false;
  }
  I.Offer = std::move(Offer);
  I.OwnTime = *Time;
  I.Owned = true;
  return true;
}

void Display::Disown() {
  Impl& I = *FImpl;
  if (!I.Owned) return;
  I.Owned = false;
  I.Offer.clear();
  if (!I.Dead) XSetSelectionOwner(I.D, I.A.Clipboard, None, I.OwnTime);
}

bool Display::Owns() const {
  return FImpl->Owned;
}

void Display::SetClipboardLimits(const ClipboardLimits& Limits) {
  FImpl->Limits = Limits;
}

// ---------------------------------------------------------------- reading

Display::Impl::Take Display::Impl::TakeProperty(Window W, Atom Property, std::size_t Cap,
                                                PropertyData& Out) {
  Atom Type = 0;
  int Format = 0;
  unsigned long Count = 0, After = 0;
  unsigned char* Data = nullptr;
  // First only the size, so that nothing larger than the cap is fetched.
  if (XGetWindowProperty(D, W, Property, 0, 0, False, AnyPropertyType, &Type, &Format, &Count,
                         &After, &Data) != Success)
    return Take::Absent;
  if (Data) XFree(Data), Data = nullptr;
  if (Type == None) return Take::Absent;
  if (After > Cap) {
    XDeleteProperty(D, W, Property);
    return Take::TooLarge;
  }
  const auto Length = static_cast<long>((After + 3) / 4);
  if (XGetWindowProperty(D, W, Property, 0, Length, True, AnyPropertyType, &Type, &Format, &Count,
                         &After, &Data) != Success)
    return Take::Absent;
  Take Result = Take::Absent;
  if (Type != None && After != 0) {
    // It grew between the two looks: dropped whole rather than cut.
    XDeleteProperty(D, W, Property);
    Result = Take::TooLarge;
  } else if (Type != None && (Format == 8 || Format == 16 || Format == 32)) {
    Out.Type = Type;
    Out.Format = Format;
    Out.Bytes.clear();
    AppendItems(Out.Bytes, Data, Count, Format);
    Result = Take::Taken;
  }
  if (Data) XFree(Data);
  return Result;
}

void Display::Impl::Notified(const XSelectionEvent& Notify) {
  if (!In.Active || In.Incr || In.Done || In.Failed || Notify.selection != A.Clipboard ||
      Notify.target != In.Target)
    return;
  // None means the owner refused; another property is not where we asked.
  if (Notify.property != In.Property) {
    In.Failed = true;
    return;
  }
  PropertyData P;
  if (TakeProperty(Utility, In.Property, Limits.MaxBytes, P) != Take::Taken) {
    In.Failed = true;
    return;
  }
  if (P.Type == A.Incr) {
    // Deleting the property (done above) asks the owner for the first piece.
    const auto Size = Words(P);
    if (!Size.empty() && Size[0] > Limits.MaxBytes) {
      In.Failed = true;
      return;
    }
    In.Incr = true;
    In.Last = Clock::now();
    return;
  }
  In.Data = std::move(P);
  In.Done = true;
}

void Display::Impl::ChunkArrived() {
  if (!In.Active || !In.Incr || In.Done || In.Failed) return;
  PropertyData P;
  const Take Result = TakeProperty(Utility, In.Property, Limits.MaxBytes - In.Data.Bytes.size(), P);
  if (Result == Take::Absent) return; // our own deletion, or noise
  if (Result == Take::TooLarge) {
    In.Failed = true;
    return;
  }
  In.Last = Clock::now();
  if (P.Bytes.empty()) {
    In.Done = true;
    return;
  }
  if (In.Data.Bytes.empty()) In.Data.Type = P.Type, In.Data.Format = P.Format;
  In.Data.Bytes.insert(In.Data.Bytes.end(), P.Bytes.begin(), P.Bytes.end());
}

std::optional<PropertyData> Display::Impl::Convert(Atom Target, Deadline Until) {
  In = Incoming{};
  In.Active = true;
  In.Target = Target;
  In.Property = UseAltProperty ? A.ReadPropertyAlt : A.ReadProperty;
  In.Last = Clock::now();
  XDeleteProperty(D, Utility, In.Property);
  XConvertSelection(D, A.Clipboard, Target, In.Property, Utility, CurrentTime);
  const bool Finished =
      WaitFor([this] { return In.Done || In.Failed; },
              [this, Until] { return std::min(In.Last + Limits.Timeout, Until); });
  In.Active = false;
  if (Finished && In.Done) return std::move(In.Data);
  // An owner cut off halfway may still write into that property; the next
  // conversion uses the other one.
  UseAltProperty = !UseAltProperty;
  In.Data = {};
  return std::nullopt;
}

std::optional<PropertyData> Display::Impl::ReadSelection(Atom Target, Deadline Until) {
  if (Dead || !Target || Clock::now() >= Until) return std::nullopt;
  const Window Owner = XGetSelectionOwner(D, A.Clipboard);
  if (Owner == None) return std::nullopt;
  if (Owner == Utility) return Owned ? FromOffer(Target) : std::nullopt;
  return Convert(Target, Until);
}

std::vector<std::string> Display::ListTargets(Deadline Until) {
  Impl& I = *FImpl;
  const auto P = I.ReadSelection(I.A.Targets, Until);
  if (!P || P->Format != 32) return {};
  std::vector<Atom> Atoms;
  for (std::uint32_t V : Words(*P))
    if (V != 0 && Atoms.size() < MaxTargets) Atoms.push_back(V);
  std::vector<char*> Names(Atoms.size(), nullptr);
  std::vector<std::string> Out;
  if (Atoms.empty() || I.Dead) return Out;
  // Unknown atoms from a careless owner come back as null names.
  XGetAtomNames(I.D, Atoms.data(), static_cast<int>(Atoms.size()), Names.data());
  for (char* Name : Names)
    if (Name) {
      Out.emplace_back(Name);
      XFree(Name);
    }
  return Out;
}

std::optional<std::vector<std::uint8_t>> Display::Read(const std::string& Target, Deadline Until) {
  Impl& I = *FImpl;
  auto P = I.ReadSelection(I.Intern(Target), Until);
  if (!P) return std::nullopt;
  return std::move(P->Bytes);
}

std::uint64_t Display::ClipboardOwner() {
  Impl& I = *FImpl;
  if (I.Dead) return 0;
  const Window Owner = XGetSelectionOwner(I.D, I.A.Clipboard);
  // The end of the window seen before comes ahead of the reply: handled now,
  // a new window under the same id counts as a new owner.
  I.Drain();
  if (I.Dead || Owner == None || Owner == I.Utility || I.Windows.count(Owner)) return 0;
  if (Owner == I.OwnerSeen) return I.OwnerMark;
  const Window Former = I.OwnerSeen;
  I.OwnerSeen = Owner;
  if (Former) I.Watch(Former);
  bool Gone = false;
  {
    ErrorTrap Trap(I.D);
    I.Watch(Owner);
    Gone = Trap.Failed();
  }
  if (Gone) {
    I.OwnerSeen = 0;
    return 0;
  }
  return I.OwnerMark = ++I.OwnerMarks;
}

} // namespace rx::x11
