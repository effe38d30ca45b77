// The built-in animation's scene: the torus, the sky and the frames' tables.
#include "tools/animation_scene.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace rx::scene {

namespace {

constexpr double Pi = 3.14159265358979323846;

// Layout of the colour tables. Frame 0's global table has no see-through entry;
// every later table keeps index 0 black for it, so no other entry may be black.
constexpr int SkyLevels = 64;
constexpr int StarLevels = 4;
// Each block starts where the one before it ends: 64 + 4 = 68, + 94 = 162, + 94 = 256. The local
// starts are one higher, which leaves 256 - 163 = 93 entries for the last ramp. Changing a level
// count means moving every later start.
constexpr int GlobalSky = 0, GlobalStar = 64, GlobalRampA = 68, GlobalRampB = 162;
constexpr int LocalSky = 1, LocalStar = 65, LocalRampA = 69, LocalRampB = 163;
constexpr int RampALevels = 94, RampBLevels = 93; // the local table's sizes; the global fits both

// Placement of the torus on the screen.
constexpr double CenterX = 256.0, CenterY = 262.0, Scale = 148.0;
// In world units; Scale turns them into pixels, so the outer edge lies at most 1.42 * 148, about
// 210 pixels, from the centre.
constexpr double MajorRadius = 1.0, MinorRadius = 0.42;

// What a screen pixel shows, independent of the frame's colours.
enum class Kind : std::uint8_t { Sky, Star, RampA, RampB };
// Level counts within its kind only. Texels hold no colour, so one background serves all frames
// and Palette colours it per frame.
struct Texel {
  Kind What = Kind::Sky;
  std::uint8_t Level = 0;
};

struct Vec {
  double X = 0, Y = 0, Z = 0;
};
Vec operator+(Vec A, Vec B) {
  return {A.X + B.X, A.Y + B.Y, A.Z + B.Z};
}
Vec operator*(Vec A, double S) {
  return {A.X * S, A.Y * S, A.Z * S};
}
double Dot(Vec A, Vec B) {
  return A.X * B.X + A.Y * B.Y + A.Z * B.Z;
}
// The vector must not be zero, since its length is divided by.
Vec Normalized(Vec A) {
  return A * (1.0 / std::sqrt(Dot(A, A)));
}

Vec RotX(Vec V, double A) {
  return {V.X, V.Y * std::cos(A) - V.Z * std::sin(A), V.Y * std::sin(A) + V.Z * std::cos(A)};
}
Vec RotY(Vec V, double A) {
  return {V.X * std::cos(A) + V.Z * std::sin(A), V.Y, -V.X * std::sin(A) + V.Z * std::cos(A)};
}
Vec RotZ(Vec V, double A) {
  return {V.X * std::cos(A) - V.Y * std::sin(A), V.X * std::sin(A) + V.Y * std::cos(A), V.Z};
}

// T must lie in 0..1, or a channel may leave the range of a byte. T = 0 gives exactly A and T = 1
// exactly B.
Rgb Mix(Rgb A, Rgb B, double T) {
  auto L = [T](int X, int Y) { return static_cast<std::uint8_t>(std::lround(X + (Y - X) * T)); };
  return {L(A.R, B.R), L(A.G, B.G), L(A.B, B.B)};
}

// Any hue is taken modulo one turn, which HueB relies on: frame 45 passes 0.75 + 0.5 = 1.25,
// becoming 0.25, so H = 1.5, sector 1, F = 0.5, and with saturation 0.45 the result is (198, 255,
// 140).
Rgb Hsv(double Hue, double Saturation, double Value) {
  Hue -= std::floor(Hue);
  const double H = Hue * 6.0;
  // A tiny negative hue can round up to exactly 1 after the wrap; the remainder then sends sector
  // 6 back to 0.
  const int Sector = static_cast<int>(H) % 6;
  const double F = H - std::floor(H);
  const double P = Value * (1 - Saturation), Q = Value * (1 - Saturation * F),
               T = Value * (1 - Saturation * (1 - F));
  double R = 0, G = 0, B = 0;
  switch (Sector) {
  case 0:
    R = Value, G = T, B = P;
    break;
  case 1:
    R = Q, G = Value, B = P;
    break;
  case 2:
    R = P, G = Value, B = T;
    break;
  case 3:
    R = P, G = Q, B = Value;
    break;
  case 4:
    R = T, G = P, B = Value;
    break;
  default:
    R = Value, G = P, B = Q;
    break;
  }
  auto C = [](double X) { return static_cast<std::uint8_t>(std::lround(X * 255.0)); };
  return {C(R), C(G), C(B)};
}

Rgb SkyColor(int Level) {
  return Mix({8, 12, 46}, {84, 34, 96}, Level / double(SkyLevels - 1));
}

Rgb StarColor(int Level) {
  const Rgb Levels[StarLevels] = {{90, 96, 140}, {150, 156, 200}, {210, 214, 240}, {255, 252, 235}};
  return Levels[Level];
}

// A shading ramp of one hue: dark to full colour, then towards a white highlight.
Rgb RampColor(Rgb Base, int Level, int Levels) {
  const double S = Level / double(Levels - 1);
  // Both branches meet at Base when S is 0.8. The dark end starts 8% of the way from (10, 10, 16)
  // to Base, so it never reaches black, which later tables reserve for index 0.
  if (S < 0.8) return Mix({10, 10, 16}, Base, 0.08 + 0.92 * S / 0.8);
  return Mix(Base, {255, 255, 255}, (S - 0.8) / 0.2 * 0.85);
}

Rgb HueA(int Frame) {
  return Hsv(Frame / double(FrameCount), 0.80, 1.0);
}
Rgb HueB(int Frame) {
  return Hsv(Frame / double(FrameCount) + 0.5, 0.45, 1.0);
}

// The sky: a vertical gradient in bands with a fixed scattering of stars.
std::vector<Texel> Sky() {
  std::vector<Texel> Screen(ScreenSize * ScreenSize);
  // Each band is 512 / 64 = 8 rows high: row 0 has level 0 and row 511 has level 63.
  for (int Y = 0; Y < ScreenSize; ++Y)
    for (int X = 0; X < ScreenSize; ++X)
      Screen[Y * ScreenSize + X] = {Kind::Sky,
                                    static_cast<std::uint8_t>(Y * SkyLevels / ScreenSize)};
  // A fixed seed puts the stars in the same places on every run. The order of the Next calls below
  // is part of the picture: swapping them moves every star.
  std::uint32_t Seed = 20261215;
  auto Next = [&Seed](int Range) {
    Seed = Seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are dropped
    // before the remainder is taken.
    return static_cast<int>((Seed >> 8) % static_cast<std::uint32_t>(Range));
  };
  for (int I = 0; I < 180; ++I) {
    const int X = Next(ScreenSize), Y = Next(ScreenSize), Level = Next(StarLevels);
    Screen[Y * ScreenSize + X] = {Kind::Star, static_cast<std::uint8_t>(Level)};
    // The brightest stars get four dim arms. Without the edge test an arm could wrap into the
    // neighbouring row or fall outside the vector.
    if (Level == StarLevels - 1 && X > 0 && Y > 0 && X < ScreenSize - 1 && Y < ScreenSize - 1)
      for (int D : {-1, 1}) {
        Screen[Y * ScreenSize + X + D] = {Kind::Star, 1};
        Screen[(Y + D) * ScreenSize + X] = {Kind::Star, 1};
      }
  }
  return Screen;
}

// The torus of one frame over the sky: spinning about its own axis (the
// stripes travel), tilting and precessing so that the loop closes after the
// last frame.
std::vector<Texel> Render(int Frame, const std::vector<Texel>& Background) {
  // Pixels the torus misses keep the sky copied here.
  std::vector<Texel> Screen = Background;
  const double Phase = 2 * Pi * Frame / FrameCount;
  // A third of a turn per loop moves the 12 alternating stripes by 4, that is two pairs, so
  // colours A and B line up again at the end.
  const double Spin = Phase * 2.0 / 6.0; // two stripe pairs per loop
  const double Tilt = 0.95 + 0.35 * std::sin(Phase);
  const double Precession = Phase;
  const Vec Light = Normalized({-0.55, 0.65, -0.6});
  const Vec Half = Normalized(Light + Vec{0, 0, -1});
  // Pixels farther than this from the centre, 1.42 * 148 + 2 or about 212, cannot meet the torus
  // and skip the march.
  const double Reach = (MajorRadius + MinorRadius) * Scale + 2;

  // The exact inverse of ToWorld: the same rotations in reverse order with negated angles. A
  // change to one must be mirrored in the other, or the shading no longer fits the shape.
  auto ToObject = [&](Vec V) { return RotY(RotX(RotZ(V, -Precession), -Tilt), -Spin); };
  auto ToWorld = [&](Vec V) { return RotZ(RotX(RotY(V, Spin), Tilt), Precession); };
  // Distance from P to the surface of an unrotated torus round the Y axis, negative inside. Rays
  // are turned into this frame rather than turning the torus.
  auto Distance = [](Vec P) {
    const double Ring = std::sqrt(P.X * P.X + P.Z * P.Z) - MajorRadius;
    return std::sqrt(Ring * Ring + P.Y * P.Y) - MinorRadius;
  };

  for (int Py = 0; Py < ScreenSize; ++Py) {
    for (int Px = 0; Px < ScreenSize; ++Px) {
      // Samples the pixel's centre; the sign flips because screen rows grow downwards and world Y
      // upwards.
      const double Wx = (Px + 0.5 - CenterX) / Scale, Wy = -(Py + 0.5 - CenterY) / Scale;
      if (std::hypot(Wx, Wy) * Scale > Reach) continue;
      const Vec Origin = ToObject({Wx, Wy, -3.0});
      const Vec Dir = ToObject({0, 0, 1});
      double T = 0;
      bool Hit = false;
      // Each step advances by the distance to the surface, so it cannot jump through it. Starting
      // at Z = -3, a length of 6 passes the whole torus; rays that run out of steps or length show
      // the sky.
      for (int Step = 0; Step < 96 && T < 6.0; ++Step) {
        const double D = Distance(Origin + Dir * T);
        if (D < 1e-4) {
          Hit = true;
          break;
        }
        T += D;
      }
      if (!Hit) continue;
      const Vec P = Origin + Dir * T;
      const double Ring = std::sqrt(P.X * P.X + P.Z * P.Z);
      // The normal points from the nearest point of the ring's centre circle to P. It is turned
      // back to world space because Light and Half are fixed there.
      const Vec Normal = ToWorld(
          Normalized({P.X - P.X / Ring * MajorRadius, P.Y, P.Z - P.Z / Ring * MajorRadius}));
      const double Diffuse = std::max(0.0, Dot(Normal, Light));
      const double Specular = std::pow(std::max(0.0, Dot(Normal, Half)), 36.0);
      // Diffuse light alone spans 0.08 to 0.8, just where RampColor turns towards white, so only
      // the specular part reaches the highlight. Together they can come to 1.12, hence the clamp.
      const double Shade =
          std::clamp(0.8 * (0.10 + 0.90 * Diffuse) + 0.2 * Specular * 1.6, 0.0, 1.0);
      // Shifted to 0..2 Pi so that the cast below counts stripes from 0; negative angles would
      // round towards zero and make a double-width stripe.
      const double Around = std::atan2(P.Z, P.X) + Pi;
      const bool StripeB = static_cast<int>(Around / (2 * Pi) * 12.0) % 2 == 1;
      const int Levels = StripeB ? RampBLevels : RampALevels;
      Screen[Py * ScreenSize + Px] = {StripeB ? Kind::RampB : Kind::RampA,
                                      static_cast<std::uint8_t>(std::lround(Shade * (Levels - 1)))};
    }
  }
  return Screen;
}

// The colour of a texel in frame Frame, and its index in that frame's table.
struct Palette {
  int Frame;
  bool Global;
  Rgb ColorOf(Texel T) const {
    switch (T.What) {
    case Kind::Sky:
      return SkyColor(T.Level);
    case Kind::Star:
      return StarColor(T.Level);
    case Kind::RampA:
      return RampColor(HueA(Frame), T.Level, RampALevels);
    default:
      return RampColor(HueB(Frame), T.Level, Global ? RampALevels : RampBLevels);
    }
  }
  std::uint8_t IndexOf(Texel T) const {
    // Indexed by the value of Kind, so the order must follow the enum. Local RampB level 92 gives
    // 163 + 92 = 255, the last entry.
    const int Base[4] = {Global ? GlobalSky : LocalSky, Global ? GlobalStar : LocalStar,
                         Global ? GlobalRampA : LocalRampA, Global ? GlobalRampB : LocalRampB};
    return static_cast<std::uint8_t>(Base[static_cast<int>(T.What)] + T.Level);
  }
  std::array<Rgb, 256> Table() const {
    std::array<Rgb, 256> Result{};
    auto Fill = [&](Kind What, int Levels) {
      for (int L = 0; L < Levels; ++L) {
        const Texel T{What, static_cast<std::uint8_t>(L)};
        Result[IndexOf(T)] = ColorOf(T);
      }
    };
    Fill(Kind::Sky, SkyLevels);
    Fill(Kind::Star, StarLevels);
    Fill(Kind::RampA, RampALevels);
    Fill(Kind::RampB, Global ? RampALevels : RampBLevels);
    // Entries no Fill reached are still black, so this catches gaps in the layout as well as black
    // colours.
    if (!Global)
      for (int I = 1; I < 256; ++I)
        if (Result[I] == Rgb{}) throw std::logic_error("a see-through colour in the table");
    return Result;
  }
};

// Smallest rectangle within the ranges the animation keeps that covers Box.
void PlaceFrame(SceneFrame& Out, int Left, int Top, int Right, int Bottom, int Frame) {
  const int MinLeft = 26, MaxLeft = 52, MinTop = 32, MaxTop = 81;
  const int MinWidth = 344, MaxWidth = 457, MinHeight = 369, MaxHeight = 456;
  // A box starting right of 52 is widened leftwards: Left 60 and Right 450 give Left 52 and Width
  // 398. One starting before 26 fails the check below, as the clamp would cut it off.
  Out.Left = std::clamp(Left, MinLeft, MaxLeft);
  Out.Top = std::clamp(Top, MinTop, MaxTop);
  Out.Width = std::clamp(Right - Out.Left, MinWidth, MaxWidth);
  Out.Height = std::clamp(Bottom - Out.Top, MinHeight, MaxHeight);
  if (Left < Out.Left || Top < Out.Top || Out.Left + Out.Width < Right ||
      Out.Top + Out.Height < Bottom || Out.Left + Out.Width > ScreenSize ||
      Out.Top + Out.Height > ScreenSize)
    throw std::logic_error("frame " + std::to_string(Frame) + " changes outside its range");
}

} // namespace

int DisposalOf(int Frame) {
  // 55 and 56 follow each other, so frame 57 is drawn over the picture frame 54 left.
  for (int F : {1, 8, 25, 28, 40, 43, 55, 56})
    if (F == Frame) return 3;
  return 1;
}

std::vector<SceneFrame> RenderAnimation() {
  const std::vector<Texel> Background = Sky();
  std::vector<SceneFrame> Frames;

  // Frame 0: the whole screen in the global table.
  const Palette First{0, true};
  const std::vector<Texel> Opening = Render(0, Background);
  SceneFrame Whole;
  Whole.Width = Whole.Height = ScreenSize;
  Whole.Table = First.Table();
  Whole.Disposal = DisposalOf(0);
  std::vector<Rgb> Shown(ScreenSize * ScreenSize);
  for (std::size_t I = 0; I < Opening.size(); ++I) {
    Whole.Indices.push_back(First.IndexOf(Opening[I]));
    Shown[I] = First.ColorOf(Opening[I]);
  }
  Frames.push_back(std::move(Whole));

  // Later frames carry what differs from the picture they are drawn over: the
  // one before them, or the one before that when it was restored away.
  std::vector<Rgb> Before = Shown;
  for (int F = 1; F < FrameCount; ++F) {
    const Palette Colors{F, false};
    const std::vector<Texel> Target = Render(F, Background);
    // Starts as an inverted box. If nothing changes, PlaceFrame turns it into 344 x 369 at (52,
    // 81), filled with index 0.
    int Left = ScreenSize, Top = ScreenSize, Right = 0, Bottom = 0;
    std::vector<bool> Changed(Target.size());
    for (int Y = 0; Y < ScreenSize; ++Y)
      for (int X = 0; X < ScreenSize; ++X) {
        const std::size_t I = static_cast<std::size_t>(Y * ScreenSize + X);
        // Compares colours, not indices, because every frame has its own table. Sky and star
        // colours are the same in all frames, so uncovered sky drops out here.
        if (Colors.ColorOf(Target[I]) == Before[I]) continue;
        Changed[I] = true;
        Left = std::min(Left, X), Top = std::min(Top, Y);
        // Right and Bottom are exclusive, one past the last changed pixel.
        Right = std::max(Right, X + 1), Bottom = std::max(Bottom, Y + 1);
      }
    SceneFrame Out;
    Out.Table = Colors.Table();
    Out.Disposal = DisposalOf(F);
    PlaceFrame(Out, Left, Top, Right, Bottom, F);
    // PlaceFrame has thrown unless the rectangle covers every change, so updating After inside it
    // is enough to match the full picture.
    std::vector<Rgb> After = Before;
    for (int Y = Out.Top; Y < Out.Top + Out.Height; ++Y)
      for (int X = Out.Left; X < Out.Left + Out.Width; ++X) {
        const std::size_t I = static_cast<std::size_t>(Y * ScreenSize + X);
        Out.Indices.push_back(Changed[I] ? Colors.IndexOf(Target[I]) : 0);
        if (Changed[I]) After[I] = Colors.ColorOf(Target[I]);
      }
    // Disposal 3 takes this frame away again, so the next one must be compared with the picture
    // before it; keeping After would leave wrong pixels see-through.
    if (Out.Disposal != 3) Before = std::move(After);
    Frames.push_back(std::move(Out));
  }
  return Frames;
}

} // namespace rx::scene
