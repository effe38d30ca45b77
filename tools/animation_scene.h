// The built-in animation's scene: a striped torus tumbling over a starry sky,
// its colours cycling once round the colour wheel per loop. Each frame comes as
// the GIF wants it: frame 0 whole with the global table, every later frame the
// rectangle that changed, with a table of its own and index 0 (black) left
// see-through where the picture already shows the right colour.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rx::scene {

inline constexpr int ScreenSize = 512;
inline constexpr int FrameCount = 60;

struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct SceneFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::array<Rgb, 256> Table{};
  std::vector<std::uint8_t> Indices; // Width x Height, top row first
  int Disposal = 1;
};

// Disposal of frame N: restore-to-previous on a few frames, leave in place elsewhere.
int DisposalOf(int Frame);

// All frames, ready to be encoded.
std::vector<SceneFrame> RenderAnimation();

} // namespace rx::scene
