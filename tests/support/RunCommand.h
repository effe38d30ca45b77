// Runs a shell command as a user would, for the tests of programs.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace rx::test {

struct CommandResult {
  int Status = -1; // the exit status; -1 when the command did not exit
  std::string Output;
};

// Runs Command through the shell with its standard error joined to its output.
inline CommandResult RunCommand(const std::string& Command) {
  CommandResult R;
  FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (!Pipe) return R;
  char Buffer[4096];
  for (std::size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
    R.Output.append(Buffer, N);
  const int Code = pclose(Pipe);
  R.Status = WIFEXITED(Code) ? WEXITSTATUS(Code) : -1;
  return R;
}

} // namespace rx::test
