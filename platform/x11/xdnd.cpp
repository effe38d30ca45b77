// Files dropped on our windows by other programs (the XDND protocol, version
// 5): the window announces itself with XdndAware, answers the source's
// XdndPosition with XdndStatus, asks for the text/uri-list on XdndDrop and
// ends with XdndFinished. The list is another program's text and is read as
// such (FilesFromUriList).
#include "platform/x11/x11_internal.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace rx::x11 {

namespace {

constexpr long ProtocolVersion = 5;
// Longer lists are refused rather than fetched.
constexpr std::size_t MaxUriList = std::size_t{1} << 20;
constexpr unsigned long MaxTypes = 1024;

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The percent-decoded text, or nothing for a broken escape or a NUL.
std::optional<std::string> PercentDecoded(const std::string& Text) {
  std::string Out;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '%') {
      Out += Text[I];
      continue;
    }
    if (I + 2 >= Text.size()) return std::nullopt;
    const int High = HexValue(Text[I + 1]), Low = HexValue(Text[I + 2]);
    if (High < 0 || Low < 0 || (High == 0 && Low == 0)) return std::nullopt;
    Out += static_cast<char>(High * 16 + Low);
    I += 2;
  }
  return Out;
}

bool ThisHost(const std::string& Host) {
  if (Host.empty() || Host == "localhost") return true;
  char Name[256] = {};
  return gethostname(Name, sizeof Name - 1) == 0 && Host == Name;
}

} // namespace

std::vector<std::string> FilesFromUriList(const std::string& Text) {
  std::vector<std::string> Files;
  std::size_t Start = 0;
  while (Start < Text.size()) {
    std::size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    Start = End + 1;
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    // Comments are part of the format; other schemes name no local file.
    constexpr std::string_view Scheme = "file://";
    if (Line.size() <= Scheme.size() || Line.compare(0, Scheme.size(), Scheme) != 0) continue;
    const std::string Rest = Line.substr(Scheme.size());
    const std::size_t Slash = Rest.find('/');
    if (Slash == std::string::npos || !ThisHost(Rest.substr(0, Slash))) continue;
    // A query or fragment has no place in a file name.
    if (Rest.find_first_of("?#") != std::string::npos) continue;
    auto Path = PercentDecoded(Rest.substr(Slash));
    if (Path) Files.push_back(std::move(*Path));
  }
  return Files;
}

void Display::Impl::AcceptDrops(Window W) {
  const Atom Aware = Intern("XdndAware");
  const long Version = ProtocolVersion;
  if (Aware)
    XChangeProperty(D, W, Aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&Version), 1);
}

void Display::Impl::SendDropMessage(Window To, const char* Type, long Accepted, long Action) {
  XEvent E{};
  E.xclient.type = ClientMessage;
  E.xclient.window = To;
  E.xclient.message_type = Intern(Type);
  E.xclient.format = 32;
  E.xclient.data.l[0] = static_cast<long>(Dnd.Target);
  E.xclient.data.l[1] = Accepted;
  E.xclient.data.l[2] = 0;
  E.xclient.data.l[3] = 0;
  E.xclient.data.l[4] = Action;
  // The source may be gone already.
  XSendEvent(D, To, False, NoEventMask, &E);
}

bool Display::Impl::DropMessage(const XClientMessageEvent& Message) {
  const Atom Type = Message.message_type;
  if (Message.format != 32) return false;
  const Window Source = static_cast<Window>(Message.data.l[0]);
  const Atom UriList = Intern("text/uri-list");
  const auto Copy = [this] { return static_cast<long>(Intern("XdndActionCopy")); };

  if (Type == Intern("XdndEnter")) {
    Dnd = {};
    Dnd.Source = Source;
    Dnd.Target = Message.window;
    std::vector<Atom> Types;
    if (Message.data.l[1] & 1) {
      // More than three types: the source lists them on its window.
      Atom Actual = 0;
      int Format = 0;
      unsigned long Count = 0, After = 0;
      unsigned char* Data = nullptr;
      if (XGetWindowProperty(D, Source, Intern("XdndTypeList"), 0, MaxTypes, False, XA_ATOM,
                             &Actual, &Format, &Count, &After, &Data) == Success &&
          Actual == XA_ATOM && Format == 32 && Data) {
        const auto* Items = reinterpret_cast<const long*>(Data);
        for (unsigned long I = 0; I < Count; ++I)
          Types.push_back(static_cast<Atom>(Items[I]));
      }
      if (Data) XFree(Data);
    } else {
      for (int I = 2; I <= 4; ++I)
        Types.push_back(static_cast<Atom>(Message.data.l[I]));
    }
    Dnd.UriList = UriList && std::find(Types.begin(), Types.end(), UriList) != Types.end();
    return true;
  }
  if (Type == Intern("XdndPosition")) {
    const bool Ours = Source == Dnd.Source && Message.window == Dnd.Target;
    if (!Ours) return true;
    // The whole window takes the drop; the empty rectangle lets the source
    // send positions as it likes.
    SendDropMessage(Source, "XdndStatus", Dnd.UriList ? 1 : 0, Dnd.UriList ? Copy() : 0);
    return true;
  }
  if (Type == Intern("XdndLeave")) {
    if (Source == Dnd.Source) Dnd = {};
    return true;
  }
  if (Type == Intern("XdndDrop")) {
    if (Source != Dnd.Source || Message.window != Dnd.Target || Dnd.Fetching) return true;
    if (!Dnd.UriList) {
      SendDropMessage(Source, "XdndFinished", 0, 0);
      Dnd = {};
      return true;
    }
    const Atom Property = Intern("RXGIF_DROP");
    XDeleteProperty(D, Dnd.Target, Property);
    XConvertSelection(D, Intern("XdndSelection"), UriList, Property, Dnd.Target,
                      static_cast<Time>(Message.data.l[2]));
    Dnd.Fetching = true;
    return true;
  }
  return false;
}

void Display::Impl::DropData(const XSelectionEvent& Notify) {
  if (!Dnd.Fetching || Notify.requestor != Dnd.Target ||
      Notify.selection != Intern("XdndSelection"))
    return;
  PropertyData Data;
  const bool Taken = Notify.property != None &&
                     TakeProperty(Dnd.Target, Notify.property, MaxUriList, Data) == Take::Taken &&
                     Data.Format == 8 && Data.Type != A.Incr;
  std::vector<std::string> Files;
  if (Taken) Files = FilesFromUriList(std::string(Data.Bytes.begin(), Data.Bytes.end()));
  SendDropMessage(Dnd.Source, "XdndFinished", Files.empty() ? 0 : 1,
                  Files.empty() ? 0 : static_cast<long>(Intern("XdndActionCopy")));
  if (!Files.empty()) {
    Event Out;
    Out.Kind = EventKind::Drop;
    Out.Window = Dnd.Target;
    Out.Files = std::move(Files);
    Queue.push_back(std::move(Out));
  }
  Dnd = {};
}

} // namespace rx::x11
