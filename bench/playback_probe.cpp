// playback_probe: plays the built-in animation in the player's own window, made
// and run as the player makes and runs it, on a virtual X server of its own,
// and reports how evenly the frames change and what playback costs.
//
//   playback_probe [SECONDS]    (30 by default)
//
// The period starts at the first frame change (frame 0 is held about a second
// after start-up) and lasts SECONDS. A frame change is the moment the control
// announces it (OnFrameChanged), just before it paints the frame. Printed: the
// intervals between changes (median, 99th percentile, least, greatest); the
// interval each frame asks for (its delay within the player's 50 .. 10000 ms)
// and how much later than that the next change came; and the processor time
// used over the period by this process and by the X server, in per cent of one
// core. Without Xvfb the display in $DISPLAY is used and the server's time is
// not shown.
#include "app/Resources.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "platform/ui/Forms.h"
#include "platform/x11/X11Backend.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace rx;
using Clock = std::chrono::steady_clock;

namespace {

// A private Xvfb on a display number it picks; ended with the object.
class VirtualServer {
public:
  VirtualServer() {
    int Pipe[2];
    if (pipe(Pipe) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(Pipe[0]);
      const int Null = open("/dev/null", O_RDWR);
      dup2(Null, 0);
      dup2(Null, 1);
      dup2(Null, 2);
      const std::string Fd = std::to_string(Pipe[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(Pipe[1]);
    for (const auto End = Clock::now() + std::chrono::seconds(10); Clock::now() < End;) {
      pollfd P{Pipe[0], POLLIN, 0};
      if (poll(&P, 1, 100) <= 0) continue;
      char C;
      if (read(Pipe[0], &C, 1) != 1 || C == '\n') break;
      FNumber += C;
    }
    close(Pipe[0]);
  }
  ~VirtualServer() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  VirtualServer(const VirtualServer&) = delete;
  VirtualServer& operator=(const VirtualServer&) = delete;

  std::string Name() const { return FNumber.empty() ? std::string() : ":" + FNumber; }
  // The server's processor time so far, in seconds; negative when unknown.
  double CpuSeconds() const {
    std::ifstream Stat("/proc/" + std::to_string(FPid) + "/stat");
    std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
    const auto Close = Text.rfind(')'); // the command name may hold spaces
    if (FNumber.empty() || Close == std::string::npos) return -1;
    std::istringstream Fields(Text.substr(Close + 2));
    std::string Field;
    double User = 0, System = 0;
    for (int I = 3; I <= 15 && Fields >> Field; ++I) {
      if (I == 14) User = std::stod(Field);
      if (I == 15) System = std::stod(Field);
    }
    return (User + System) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

private:
  pid_t FPid = -1;
  std::string FNumber;
};

double ProcessCpuSeconds() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  auto Seconds = [](const timeval& T) { return T.tv_sec + T.tv_usec / 1e6; };
  return Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
}

double Percentile(std::vector<double> Values, double Fraction) {
  std::sort(Values.begin(), Values.end());
  const auto Rank =
      static_cast<std::size_t>(Fraction * static_cast<double>(Values.size() - 1) + 0.5);
  return Values[std::min(Rank, Values.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
  const double Seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  if (Seconds <= 0) {
    std::fprintf(stderr, "usage: playback_probe [SECONDS]\n");
    return 2;
  }
  VirtualServer Server;
  std::string Why;
  if (!InstallX11Backend(&Why, Server.Name())) {
    std::fprintf(stderr, "%s\n", Why.c_str());
    return 1;
  }
  StartProgramModules();

  std::vector<Clock::time_point> Changes;
  std::vector<double> Asked; // the interval of the frame each change shows, ms
  double CpuAtStart = 0, ServerCpuAtStart = 0;
  Application->Initialize();
  Application->Icon()->Assign(LoadMainIcon().get());
  Application->CreateForm(Form1);
  Form1->RxGIFAnimator1->SetOnFrameChanged([&](TObject*) {
    const auto Now = Clock::now();
    if (Changes.empty()) {
      CpuAtStart = ProcessCpuSeconds();
      ServerCpuAtStart = Server.CpuSeconds();
    } else if (Now - Changes.front() >= std::chrono::duration<double>(Seconds)) {
      Application->Terminate();
      return;
    }
    Changes.push_back(Now);
    Asked.push_back(static_cast<double>(Form1->RxGIFAnimator1->CurrentFrameInterval()));
  });
  Application->Run();
  if (Changes.size() < 3) {
    std::fprintf(stderr, "too few frame changes: %zu\n", Changes.size());
    return 1;
  }
  const double Wall = std::chrono::duration<double>(Clock::now() - Changes.front()).count();
  const double Cpu = ProcessCpuSeconds() - CpuAtStart;
  const double ServerCpu = Server.CpuSeconds() - ServerCpuAtStart;
  RxGIFShutdown();
  DoneApplication();

  std::vector<double> Intervals, Lateness;
  for (std::size_t I = 1; I < Changes.size(); ++I) {
    Intervals.push_back(
        std::chrono::duration<double, std::milli>(Changes[I] - Changes[I - 1]).count());
    Lateness.push_back(Intervals.back() - Asked[I - 1]);
  }
  Asked.pop_back(); // the last change's frame was not waited for
  std::printf("period            %.1f s, %zu frame changes\n", Wall, Changes.size());
  std::printf("interval median   %.2f ms\n", Percentile(Intervals, 0.5));
  std::printf("interval p99      %.2f ms\n", Percentile(Intervals, 0.99));
  std::printf("interval min/max  %.2f / %.2f ms\n", Percentile(Intervals, 0),
              Percentile(Intervals, 1));
  std::printf("frames' interval  %.2f ms median\n", Percentile(Asked, 0.5));
  std::printf("late by           %.2f ms median, %.2f ms p99\n", Percentile(Lateness, 0.5),
              Percentile(Lateness, 0.99));
  std::printf("player CPU        %.1f %% of one core\n", 100 * Cpu / Wall);
  if (ServerCpuAtStart >= 0 && ServerCpu >= 0)
    std::printf("X server CPU      %.1f %% of one core\n", 100 * ServerCpu / Wall);
  return 0;
}
