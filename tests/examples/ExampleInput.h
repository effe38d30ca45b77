// The three-frame GIF the example programs are run on, written to a file.
#pragma once

#include "support/LetterAnimation.h"

#include <filesystem>
#include <fstream>

namespace rx::test {

// 3 x 1: "KRR" with K see-through (disposal 1, 100 ms), "G" at 1 (restored to
// background, 200 ms), "B" at 2 (300 ms); backdrop W.
inline void WriteExampleGif(const std::filesystem::path& Path) {
  TMemoryStream Stream;
  AnimationGif(
      {3, 1, {{0, 0, {"KRR"}, 1, 'K', 10}, {1, 0, {"G"}, 2, 0, 20}, {2, 0, {"B"}, 1, 0, 30}}, 'W'})
      .WriteTo(Stream);
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Stream.Memory()), Stream.Size());
}

} // namespace rx::test
