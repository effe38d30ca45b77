// The URI list of a drop is another program's text: only local files come out
// of it, and only when their escapes are sound.
#include "platform/x11/X11Display.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Files = std::vector<std::string>;

// Runs a table of URI lists through FilesFromUriList and compares the paths it returns with the
// expected ones. The machine's own name is fetched first, since one row builds a URI from it, and
// a failure there ends the test. The zeroed buffer is offered one byte short, so even a truncated
// name stays terminated.
TEST(DroppedUriList, GivesTheLocalFilesItNames) {
  char Host[256] = {};
  ASSERT_EQ(gethostname(Host, sizeof Host - 1), 0);
  const struct {
    const char* Name;
    std::string List;
    Files Expected;
  } Cases[] = {
      {"one file, CRLF", "file:///tmp/a.gif\r\n", {"/tmp/a.gif"}},
      {"several, LF and no final end", "file:///a.gif\nfile:///b.bmp", {"/a.gif", "/b.bmp"}},
      {"escapes decoded", "file:///tmp/my%20pic%2Egif\r\n", {"/tmp/my pic.gif"}},
      {"UTF-8 escapes", "file:///tmp/%C3%A9t%C3%A9.gif\r\n", {"/tmp/\xC3\xA9t\xC3\xA9.gif"}},
      {"localhost and this host",
       "file://localhost/a.gif\r\nfile://" + std::string(Host) + "/b.gif\r\n",
       {"/a.gif", "/b.gif"}},
      {"comments and other schemes skipped",
       "# from a file manager\r\nhttp://example.com/a.gif\r\nsmb://server/b.gif\r\nfile:///c.gif",
       {"/c.gif"}},
      {"another host is no local file", "file://elsewhere.example/a.gif\r\n", {}},
      {"broken escapes", "file:///a%2.gif\r\nfile:///b%zz.gif\r\nfile:///c%", {}},
      {"an escaped NUL would cut the name", "file:///a.gif%00.png\r\n", {}},
      {"query or fragment", "file:///a.gif?x=1\r\nfile:///b.gif#top\r\n", {}},
      {"no path", "file://\r\nfile://localhost\r\n", {}},
      {"nothing", "", {}},
  };
  // A mismatch doesn't stop the loop, and the row's name tells which one failed. Vector equality
  // also checks count and order: the row with a comment, http and smb passes only if those three
  // lines give nothing and the fourth still gives /c.gif.
  for (const auto& C : Cases)
    EXPECT_EQ(rx::x11::FilesFromUriList(C.List), C.Expected) << C.Name;
}

} // namespace
