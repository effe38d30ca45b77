// Files and programs outside the process, for tests that hand pictures to other
// decoders: a private scratch directory, whole-file reads and tool lookup.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace rx::test {

// The first of the candidate paths that exists; empty when none does.
inline std::string FindTool(std::initializer_list<const char*> Candidates) {
  for (const char* Path : Candidates)
    if (std::filesystem::exists(Path)) return Path;
  return "";
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A private scratch directory, removed with everything in it.
class ScratchDir {
public:
  ScratchDir() {
    std::string Template = (std::filesystem::temp_directory_path() / "rxgif-XXXXXX").string();
    if (mkdtemp(Template.data())) FPath = Template;
  }
  ~ScratchDir() {
    std::error_code Ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, Ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

} // namespace rx::test
