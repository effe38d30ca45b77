// Lookup tables from 8-bit channel values to the nearest palette level.
#include "reduce/RxGraph.h"

namespace rx {

namespace {

template <std::size_t N>
std::array<std::uint8_t, 256> Nearest(const std::array<std::uint8_t, N>& L) {
  std::array<std::uint8_t, 256> Table{};
  for (int Value = 0; Value < 256; ++Value)
    Table[static_cast<std::size_t>(Value)] = static_cast<std::uint8_t>(NearestLevel(Value, L));
  return Table;
}

} // namespace

const TLevelLookup& LevelLookup() {
  // Built by the first caller, whichever thread it is on; read-only afterwards.
  static const TLevelLookup Tables{Nearest(Levels4), Nearest(Levels6), Nearest(Levels7),
                                   Nearest(Levels8)};
  return Tables;
}

void RxGraphStartup() {
  LevelLookup();
}

} // namespace rx
