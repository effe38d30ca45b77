// The message box: a small fixed-size window drawn with the core protocol's
// text, running its own event loop until the user dismisses it.
#include "platform/x11/x11_internal.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace rx::x11 {

namespace {

// Shows a modal message with an OK button and returns once it is dismissed or the connection is
// lost. The text is converted to Latin-1 and wrapped by measured width, and the box is sized from
// the resulting lines. Events for the box go through a handler registered in Private, which sets
// the flags that the loop watches. Events for other windows gather in Queue and are handed to the
// caller's hook, so the rest of the program keeps working meanwhile. A guard removes the handler
// and the window on leaving.
constexpr int Margin = 16;
constexpr int MaxTextWidth = 480;
constexpr int MinWidth = 240;
constexpr int ButtonWidth = 80;
constexpr std::size_t MaxLines = 40;        // keeps the box on the screen
constexpr std::size_t MaxTextBytes = 16384; // more would not fit in MaxLines anyway

// "fixed", which every server has, or else the font of the server's default GC.
class BoxFont {
public:
  // FLoaded takes its value before the fallback below, so it tells a font loaded here from one
  // merely described.
  BoxFont(::Display* D, GC Gc) : FD(D), FInfo(XLoadQueryFont(D, "fixed")), FLoaded(FInfo) {
    if (!FInfo) FInfo = XQueryFont(D, XGContextFromGC(Gc));
  }
  ~BoxFont() {
    // A loaded font is unloaded along with its description; the fallback still belongs to the GC,
    // so just the description is freed.
    if (FLoaded)
      XFreeFont(FD, FInfo);
    else if (FInfo)
      XFreeFontInfo(nullptr, FInfo, 1);
  }
  BoxFont(const BoxFont&) = delete;
  BoxFont& operator=(const BoxFont&) = delete;

  // One byte is one character here, as Wrap has converted the text to Latin-1. Without font data a
  // character counts as 6 pixels.
  int Width(const std::string& S) const {
    return FInfo ? XTextWidth(FInfo, S.data(), static_cast<int>(S.size()))
                 : 6 * static_cast<int>(S.size());
  }
  int Ascent() const { return FInfo ? FInfo->ascent : 11; }
  int Height() const { return FInfo ? FInfo->ascent + FInfo->descent : 13; }
  // For the fallback, fid names the GC rather than a font, so 0 tells the caller to leave the GC's
  // font alone.
  Font Id() const { return FLoaded ? FInfo->fid : 0; }

private:
  ::Display* FD;
  // Must stay declared before FLoaded, which is initialised from it.
  XFontStruct* FInfo;
  bool FLoaded;
};

// Lines of at most MaxTextWidth pixels, broken between words, and inside a
// word only when it is wider than a line.
std::vector<std::string> Wrap(const std::string& Utf8, const BoxFont& Font) {
  // A character cut in half by the byte limit comes out of Latin1 as '?'.
  std::string Text = Latin1(Utf8.substr(0, MaxTextBytes));
  for (char& C : Text)
    if (C != '\n' && static_cast<unsigned char>(C) < 0x20) C = ' ';
  std::vector<std::string> Lines;
  std::size_t Start = 0;
  // With <=, empty text still gives one empty line, and a final line break gives an empty last
  // line. Collecting runs past MaxLines so that the check at the end can tell that text was left
  // over.
  while (Start <= Text.size() && Lines.size() <= MaxLines) {
    std::size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    const std::string Paragraph = Text.substr(Start, End - Start);
    Start = End + 1;
    std::string Line;
    std::size_t At = 0;
    while (At < Paragraph.size()) {
      // Spaces only separate words: leading ones vanish and runs shrink to one.
      if (Paragraph[At] == ' ') {
        ++At;
        continue;
      }
      std::size_t WordEnd = Paragraph.find(' ', At);
      if (WordEnd == std::string::npos) WordEnd = Paragraph.size();
      std::string Word = Paragraph.substr(At, WordEnd - At);
      At = WordEnd;
      const std::string Joined = Line.empty() ? Word : Line + ' ' + Word;
      if (Font.Width(Joined) <= MaxTextWidth) {
        Line = Joined;
        continue;
      }
      if (!Line.empty()) Lines.push_back(Line);
      while (Font.Width(Word) > MaxTextWidth) {
        // Starting at 1 takes at least one character per round, so the loop ends even with a very
        // wide glyph. At 6 pixels a character, a word of 200 is cut into 80, 80 and a remaining
        // 40, which starts the next line.
        std::size_t Fits = 1;
        while (Fits < Word.size() && Font.Width(Word.substr(0, Fits + 1)) <= MaxTextWidth)
          ++Fits;
        Lines.push_back(Word.substr(0, Fits));
        Word.erase(0, Fits);
      }
      Line = Word;
    }
    Lines.push_back(Line);
  }
  if (Lines.size() > MaxLines) {
    // Keeps 39 lines of text and makes the fortieth the ellipsis.
    Lines.resize(MaxLines);
    Lines.back() = "...";
  }
  return Lines;
}

// A GC of the box's own, so its font and colours do not disturb the connection's shared one. Made
// on the Utility window, it also fits the box, which has the same root and depth.
class GcHolder {
public:
  GcHolder(::Display* D, Drawable On) : FD(D), FGc(XCreateGC(D, On, 0, nullptr)) {}
  ~GcHolder() { XFreeGC(FD, FGc); }
  GcHolder(const GcHolder&) = delete;
  GcHolder& operator=(const GcHolder&) = delete;
  GC Get() const { return FGc; }

private:
  ::Display* FD;
  GC FGc;
};

} // namespace

void Display::MessageBox(const std::string& Title, const std::string& Text, WindowId Owner,
                         const ModalHooks& Hooks) {
  Impl& I = *FImpl;
  if (I.Dead) return;
  const GcHolder Gc(I.D, I.Utility);
  const BoxFont Font(I.D, Gc.Get());
  if (Font.Id()) XSetFont(I.D, Gc.Get(), Font.Id());

  const std::vector<std::string> Lines = Wrap(Text, Font);
  int TextWidth = 0;
  for (const std::string& Line : Lines)
    TextWidth = std::max(TextWidth, Font.Width(Line));
  const int LineHeight = Font.Height() + 2;
  const int ButtonHeight = Font.Height() + 12;
  const int Width = std::max({TextWidth + 2 * Margin, ButtonWidth + 2 * Margin, MinWidth});
  // With a font height of 13, two lines give 48 + 2 * 15 + 25 = 103; the button then starts at 103
  // - 16 - 25 = 62, one margin below the text.
  const int Height = 3 * Margin + static_cast<int>(Lines.size()) * LineHeight + ButtonHeight;
  const int ButtonX = (Width - ButtonWidth) / 2, ButtonY = Height - Margin - ButtonHeight;

  Rectangle Over{0, 0, DisplayWidth(I.D, I.Screen), DisplayHeight(I.D, I.Screen)};
  if (Owner)
    if (auto R = ClientRect(Owner)) Over = *R;
  // Centred over the owner, or the screen if there is none; a box larger than that area still
  // keeps its top-left corner on the screen.
  const int X = std::max(0, Over.X + (Over.Width - Width) / 2);
  const int Y = std::max(0, Over.Y + (Over.Height - Height) / 2);

  const auto& L = I.Layout;
  const unsigned long Face = L.Pixel(0xF0, 0xF0, 0xF0), Ink = L.Pixel(0, 0, 0),
                      Button = L.Pixel(0xE1, 0xE1, 0xE1), Pressed = L.Pixel(0xCC, 0xE4, 0xF7),
                      Border = L.Pixel(0x00, 0x78, 0xD7);
  XSetWindowAttributes Attributes{};
  Attributes.background_pixel = Face;
  // Border and colormap are set explicitly: inheriting them from the root fails when the chosen
  // visual or depth differs from the root's.
  Attributes.border_pixel = 0;
  Attributes.colormap = I.Cmap;
  Attributes.event_mask =
      ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  const Window Box = XCreateWindow(
      I.D, I.Root, X, Y, static_cast<unsigned>(Width), static_cast<unsigned>(Height), 0, I.Depth,
      InputOutput, I.Vis, CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &Attributes);
  if (!Box) return;

  bool Done = false, Gone = false, Down = false;
  // Undoes the box on every way out, hooks that throw included.
  struct Guard {
    Impl& I;
    Window Box;
    bool& Gone;
    ~Guard() {
      // The handler refers to locals of this call, so it must not outlive them.
      I.Private.erase(Box);
      if (Gone || I.Dead) return;
      // Gone from the server before the caller goes on, not merely queued.
      XDestroyWindow(I.D, Box);
      XSync(I.D, False);
    }
  } Cleanup{I, Box, Gone};

  I.SetTitle(Box, Title);
  std::string Instance = "rxgif", Class = "RxGif";
  XClassHint ClassHint{Instance.data(), Class.data()};
  XSetClassHint(I.D, Box, &ClassHint);
  Atom Protocols[] = {I.A.WmDeleteWindow};
  // Makes the window manager send a close message, handled below, instead of cutting the
  // connection.
  XSetWMProtocols(I.D, Box, Protocols, 1);
  I.SetPositionHints(Box, X, Y, Width, Height, true);
  XWMHints Hints{};
  Hints.flags = InputHint;
  Hints.input = True;
  XSetWMHints(I.D, Box, &Hints);
  XChangeProperty(I.D, Box, I.A.NetWmWindowType, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&I.A.NetWmWindowTypeDialog), 1);
  if (Owner && I.Known(Owner)) {
    XSetTransientForHint(I.D, Box, Owner);
    XChangeProperty(I.D, Box, I.A.NetWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&I.A.NetWmStateModal), 1);
  }

  const auto Draw = [&] {
    const GC G = Gc.Get();
    XSetForeground(I.D, G, Face);
    XFillRectangle(I.D, Box, G, 0, 0, static_cast<unsigned>(Width), static_cast<unsigned>(Height));
    XSetForeground(I.D, G, Ink);
    // XDrawString places the baseline, hence the added ascent.
    for (std::size_t N = 0; N < Lines.size(); ++N)
      XDrawString(I.D, Box, G, Margin, Margin + static_cast<int>(N) * LineHeight + Font.Ascent(),
                  Lines[N].data(), static_cast<int>(Lines[N].size()));
    XSetForeground(I.D, G, Down ? Pressed : Button);
    XFillRectangle(I.D, Box, G, ButtonX, ButtonY, ButtonWidth, static_cast<unsigned>(ButtonHeight));
    XSetForeground(I.D, G, Border);
    // The outline covers one pixel more than the size given, so 79 spans the button's 80.
    XDrawRectangle(I.D, Box, G, ButtonX, ButtonY, ButtonWidth - 1,
                   static_cast<unsigned>(ButtonHeight - 1));
    XSetForeground(I.D, G, Ink);
    const std::string Label = "OK";
    XDrawString(I.D, Box, G, ButtonX + (ButtonWidth - Font.Width(Label)) / 2,
                ButtonY + (ButtonHeight - Font.Height()) / 2 + Font.Ascent(), Label.data(),
                static_cast<int>(Label.size()));
  };
  const auto OnButton = [&](int Px, int Py) {
    return Px >= ButtonX && Px < ButtonX + ButtonWidth && Py >= ButtonY &&
           Py < ButtonY + ButtonHeight;
  };
  // Registered before the box is mapped, so that its first Expose already arrives here.
  I.Private[Box] = [&](XEvent& E) {
    switch (E.type) {
    case Expose:
      // Waits for the last Expose of a series and repaints everything once.
      if (E.xexpose.count == 0) Draw();
      break;
    case KeyPress: {
      const KeySym Key = XLookupKeysym(&E.xkey, 0);
      if (Key == XK_Return || Key == XK_KP_Enter || Key == XK_Escape || Key == XK_space)
        Done = true;
      break;
    }
    case ButtonPress:
      if (E.xbutton.button == Button1 && OnButton(E.xbutton.x, E.xbutton.y)) Down = true, Draw();
      break;
    case ButtonRelease:
      // A click counts only if it began on the button; letting go elsewhere cancels it and
      // restores the button's colour.
      if (E.xbutton.button != Button1 || !Down) break;
      Down = false;
      if (OnButton(E.xbutton.x, E.xbutton.y))
        Done = true;
      else
        Draw();
      break;
    case ClientMessage:
      if (E.xclient.message_type == I.A.WmProtocols && E.xclient.format == 32 &&
          static_cast<Atom>(E.xclient.data.l[0]) == I.A.WmDeleteWindow)
        Done = true;
      break;
    case DestroyNotify:
      // Someone else destroyed the box, so the guard must not destroy it again.
      if (E.xdestroywindow.window == Box) Gone = Done = true;
      break;
    default:
      break;
    }
  };
  XMapRaised(I.D, Box);

  const bool Extra = Hooks.ExtraFd >= 0 && Hooks.OnExtraFd;
  while (!Done && !I.Dead) {
    I.Drain();
    if (Hooks.OnEvent)
      while (!I.Queue.empty() && !Done) {
        // Copied and removed before the hook runs, so a hook that throws or pumps events itself
        // does not meet the same event twice.
        const Event Next = I.Queue.front();
        I.Queue.pop_front();
        Hooks.OnEvent(Next);
      }
    if (Done || I.Dead) break;
    // Sends what the handler and hooks requested before sleeping; poll has no timeout, so unsent
    // requests could wait indefinitely.
    XFlush(I.D);
    if (XEventsQueued(I.D, QueuedAlready) > 0) continue; // read while the hooks ran
    pollfd Fds[2] = {{ConnectionNumber(I.D), POLLIN, 0}, {Hooks.ExtraFd, POLLIN, 0}};
    // A lost connection wakes poll (hang-up); Drain then marks it lost.
    if (poll(Fds, Extra ? 2 : 1, -1) < 0 && errno != EINTR) break;
    // An invalid descriptor makes poll return at once each time, and the loop would spin.
    if (Fds[0].revents & POLLNVAL) break;
    // Hang-ups and errors reach the hook too, so that it can react to a closed descriptor.
    if (Extra && (Fds[1].revents & (POLLIN | POLLHUP | POLLERR))) Hooks.OnExtraFd();
  }
}

} // namespace rx::x11
