// Arbitrary bytes fed to the stream decoder in pieces of arbitrary sizes: the
// frames (facts, rasters, decoded indices), the stream's facts and the error
// must be those of the whole-file reader on the same bytes.
#include "tests/support/StreamCheck.h"

#include <cstdlib>
#include <random>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::vector<std::uint8_t> Bytes(Data, Data + Size);
  // The piece sizes follow from the input, so that a find replays.
  std::uint32_t Seed = 2166136261u;
  for (const std::uint8_t B : Bytes)
    Seed = (Seed ^ B) * 16777619u;
  std::mt19937 Random(Seed);
  const int Largest = 1 << (Seed % 11);
  rx::TGIFOptions Options;
  Options.Lenient = (Seed & 0x800) != 0;
  // Larger frames only repeat the paths of small ones, at a cost per input.
  Options.MaxFramePixels = std::int64_t{1} << 16;
  const rx::test::Reading Whole = rx::test::ReadWhole(Bytes, Options);
  const rx::test::Reading Pieces = rx::test::ReadInPieces(Bytes, Options, [&] {
    return std::uniform_int_distribution<std::size_t>(1, static_cast<std::size_t>(Largest))(Random);
  });
  if (!rx::test::FirstDifference(Whole, Pieces, Options, true).empty()) std::abort();
  return 0;
}
