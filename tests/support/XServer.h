// Tests against a real X server: a private Xvfb when $DISPLAY is unset, and
// other X clients (xdotool, xclip, ImageMagick) run as child processes.
#pragma once

#include <gtest/gtest.h>

// After GoogleTest, whose names Xlib's macros would replace; Bool, which
// GoogleTest's users need, goes again.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Bool

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace rx::test {

inline bool OnPath(const std::string& Program) {
  const char* Path = std::getenv("PATH");
  std::stringstream Dirs(Path ? Path : "");
  for (std::string Dir; std::getline(Dirs, Dir, ':');)
    if (!Dir.empty() && access((Dir + "/" + Program).c_str(), X_OK) == 0) return true;
  return false;
}

// A child process with its standard output in a pipe and no input.
// This process's environment for a child, with DISPLAY set to DisplayName
// when one is given; Pointers() is the array that exec and spawn take.
class ChildEnvironment {
public:
  explicit ChildEnvironment(const std::string& DisplayName) {
    for (char** E = environ; *E; ++E)
      if (DisplayName.empty() || std::strncmp(*E, "DISPLAY=", 8) != 0) FStrings.emplace_back(*E);
    if (!DisplayName.empty()) FStrings.push_back("DISPLAY=" + DisplayName);
    for (std::string& E : FStrings)
      FPointers.push_back(E.data());
    FPointers.push_back(nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  char* const* Pointers() { return FPointers.data(); }

private:
  std::vector<std::string> FStrings;
  std::vector<char*> FPointers;
};

class Child {
public:
  explicit Child(const std::vector<std::string>& Args, const std::string& DisplayName = {},
                 int KeepFd = -1) {
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    if (KeepFd >= 0) posix_spawn_file_actions_adddup2(&Actions, KeepFd, KeepFd);
    std::vector<char*> Argv;
    for (const std::string& A : Args)
      Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    ChildEnvironment Env(DisplayName);
    if (posix_spawnp(&FPid, Args[0].c_str(), &Actions, nullptr, Argv.data(), Env.Pointers()) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    FOut = Pipe[0];
  }
  ~Child() {
    Stop();
    if (FOut >= 0) close(FOut);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int Out() const { return FOut; }
  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  // Collects the output until the child ends; Idle runs while waiting (to pump
  // a display the child talks to). nullopt on failure or after Timeout.
  std::optional<std::string> Finish(const std::function<void()>& Idle, int IdleFd,
                                    std::chrono::milliseconds Timeout = std::chrono::seconds(10)) {
    std::string Text;
    const auto End = std::chrono::steady_clock::now() + Timeout;
    for (bool Open = FOut >= 0; Open;) {
      if (std::chrono::steady_clock::now() > End) return std::nullopt;
      if (Idle) Idle();
      pollfd P[2] = {{FOut, POLLIN, 0}, {IdleFd, POLLIN, 0}};
      poll(P, IdleFd >= 0 ? 2 : 1, 50);
      if (P[0].revents & (POLLIN | POLLHUP)) {
        char Buffer[65536];
        const ssize_t N = read(FOut, Buffer, sizeof Buffer);
        if (N > 0)
          Text.append(Buffer, static_cast<std::size_t>(N));
        else if (N == 0 || errno != EINTR)
          Open = false;
      }
    }
    int Code = -1;
    waitpid(FPid, &Code, 0);
    FPid = -1;
    if (!WIFEXITED(Code) || WEXITSTATUS(Code) != 0) return std::nullopt;
    return Text;
  }

private:
  pid_t FPid = -1;
  int FOut = -1;
};

// A private Xvfb on a display number it picks itself. It ends when its last
// client leaves, so that a test run that crashes leaves no server behind.
class XServer {
public:
  XServer() {
    if (!OnPath("Xvfb")) return;
    int Pipe[2];
    if (pipe(Pipe) != 0) return;
    fcntl(Pipe[0], F_SETFD, FD_CLOEXEC);
    FServer = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(Pipe[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp", "-terminate"},
        std::string{}, Pipe[1]);
    close(Pipe[1]);
    std::string Number;
    for (const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < End;) {
      pollfd P{Pipe[0], POLLIN, 0};
      if (poll(&P, 1, 100) <= 0) continue;
      char C;
      if (read(Pipe[0], &C, 1) != 1 || C == '\n') break;
      Number += C;
    }
    close(Pipe[0]);
    if (!Number.empty()) FName = ":" + Number;
  }
  const std::string& Name() const { return FName; }
  void Kill() { FServer.reset(); }

private:
  std::unique_ptr<Child> FServer;
  std::string FName;
};

// One server for the whole run unless $DISPLAY names one; register it with
// testing::AddGlobalTestEnvironment. A connection stays open throughout: a
// server resets (ours: ends) when its last client leaves, and the next test
// would find none.
class XServerEnvironment : public testing::Environment {
public:
  void SetUp() override {
    const char* Shown = std::getenv("DISPLAY");
    if (!Shown || !*Shown) {
      FServer = std::make_unique<XServer>();
      if (!FServer->Name().empty()) setenv("DISPLAY", FServer->Name().c_str(), 1);
    }
    XInitThreads();
    FKeeper = XOpenDisplay(nullptr);
  }
  void TearDown() override {
    if (FKeeper) XCloseDisplay(FKeeper);
    FServer.reset();
  }

private:
  std::unique_ptr<XServer> FServer;
  ::Display* FKeeper = nullptr;
};

// A temporary file holding Data, for programs that read files; removed with the object.
class TempFile {
public:
  explicit TempFile(const std::vector<std::uint8_t>& Data) {
    const int Fd = mkstemp(FPath.data());
    if (Fd < 0) return;
    [[maybe_unused]] const auto Written = write(Fd, Data.data(), Data.size());
    close(Fd);
  }
  ~TempFile() { unlink(FPath.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath = "/tmp/rxgif_XXXXXX";
};

// Asks a window to close as a window manager's close box does.
inline void SendCloseRequest(::Display* X, ::Window Id) {
  XEvent E{};
  E.xclient.type = ClientMessage;
  E.xclient.window = Id;
  E.xclient.message_type = XInternAtom(X, "WM_PROTOCOLS", False);
  E.xclient.format = 32;
  E.xclient.data.l[0] = static_cast<long>(XInternAtom(X, "WM_DELETE_WINDOW", False));
  XSendEvent(X, Id, False, NoEventMask, &E);
  XFlush(X);
}

inline bool HaveDisplay() {
  const char* Shown = std::getenv("DISPLAY");
  return Shown && *Shown;
}

} // namespace rx::test
