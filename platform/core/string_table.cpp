// The string table: the messages the codec and the platform raise.
#include "platform/core/Core.h"

#include <map>

namespace rx {

// The table is built once, on the first call, and an unknown number gives an empty string rather
// than an error. The %.2x in 61097 is left for Format to fill: 44 gives "Unrecognized extension
// block: 2C".
std::string LoadStr(int Ident) {
  static const std::map<int, std::string> Table = {
      {61092, "Unknown GIF version"},
      {61093, "GIF image encoding error"},
      {61094, "GIF encoded data is corrupt"},
      {61095, "GIF code size not in range 2 to 9"},
      {61096, "Wrong number of colors; must be a power of 2"},
      {61097, "Unrecognized extension block: %.2x"},
      {61098, "No GIF Data to write"},
      {61099, "Cannot change the Size of a GIF image"},
      {61100, "CompuServe GIF Image"},
      {65377, "Not enough timers available"},
  };
  const auto It = Table.find(Ident);
  return It == Table.end() ? std::string() : It->second;
}

} // namespace rx
