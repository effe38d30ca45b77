// A palette fitted to the colours of many pictures: exact when they hold few
// enough colours, otherwise split by variance and refined by k-means in Oklab,
// where equal distances look about equally different.
#include "reduce/RxGraph.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace rx {
namespace {

// Six bits a channel give 64 steps of four levels each, so the grid has 2^18 = 262144 cells.
// CellOf must stay below CellCount, as its result indexes the grid without a check.
constexpr int CellBits = 6;
constexpr std::size_t CellCount = std::size_t{1} << (3 * CellBits);

// Keeps the top six bits of each channel and packs them red, green, blue: (255, 128, 3) gives 63,
// 32, 0 and so cell 63 * 4096 + 32 * 64 = 260096.
std::uint32_t CellOf(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  constexpr int Drop = 8 - CellBits;
  return static_cast<std::uint32_t>(R >> Drop) << (2 * CellBits) |
         static_cast<std::uint32_t>(G >> Drop) << CellBits | static_cast<std::uint32_t>(B >> Drop);
}

struct TLab {
  float L = 0, A = 0, B = 0;
};

// The sRGB decoding curve for whole byte values, computed once on the first call. It must follow
// the same curve as LinearOfValue, since palette entries and cell means are compared in the same
// space.
const std::array<float, 256>& LinearOf() {
  static const std::array<float, 256> Table = [] {
    std::array<float, 256> T{};
    for (int I = 0; I < 256; ++I) {
      const double V = I / 255.0;
      T[static_cast<std::size_t>(I)] =
          static_cast<float>(V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4));
    }
    return T;
  }();
  return Table;
}

// Takes a channel on the 0..255 scale that may have a fraction, as cell means do, which is why the
// byte table cannot serve here.
double LinearOfValue(double V) {
  V = std::clamp(V / 255.0, 0.0, 1.0);
  return V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4);
}

// Linear RGB to Oklab: a mix into three cone-like responses, their cube roots, then a second mix.
// The first weights add up to about 1 in each row, so greys end with A and B near 0 and white with
// L near 1.
TLab LabOfLinear(double R, double G, double B) {
  const double L = std::cbrt(0.4122214708 * R + 0.5363325363 * G + 0.0514459929 * B);
  const double M = std::cbrt(0.2119034982 * R + 0.6806995451 * G + 0.1073969566 * B);
  const double S = std::cbrt(0.0883024619 * R + 0.2817188376 * G + 0.6299787005 * B);
  return {static_cast<float>(0.2104542553 * L + 0.7936177850 * M - 0.0040720468 * S),
          static_cast<float>(1.9779984951 * L - 2.4285922050 * M + 0.4505937099 * S),
          static_cast<float>(0.0259040371 * L + 0.7827717662 * M - 0.8086757660 * S)};
}

TLab LabOf(double R, double G, double B) {
  return LabOfLinear(LinearOfValue(R), LinearOfValue(G), LinearOfValue(B));
}

// A mean taken in Oklab can convert to a value slightly outside 0..1; the clamps keep the cast
// within a byte.
std::uint8_t ByteOfLinear(double V) {
  V = std::clamp(V, 0.0, 1.0);
  const double S = V <= 0.0031308 ? V * 12.92 : 1.055 * std::pow(V, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(std::clamp(S, 0.0, 1.0) * 255));
}

// The inverse of LabOfLinear followed by the sRGB encoding: cubing undoes the cube roots, and the
// integer exponent keeps the sign of a negative response.
TRGBTriple RgbOf(const TLab& Lab) {
  const double L = std::pow(Lab.L + 0.3963377774 * Lab.A + 0.2158037573 * Lab.B, 3);
  const double M = std::pow(Lab.L - 0.1055613458 * Lab.A - 0.0638541728 * Lab.B, 3);
  const double S = std::pow(Lab.L - 0.0894841775 * Lab.A - 1.2914855480 * Lab.B, 3);
  return {ByteOfLinear(4.0767416621 * L - 3.3077115913 * M + 0.2309699292 * S),
          ByteOfLinear(-1.2684380046 * L + 2.6097574011 * M - 0.3413193965 * S),
          ByteOfLinear(-0.0041960863 * L - 0.7034186147 * M + 1.7076147010 * S)};
}

// The squared distance, enough for comparing. Whoever needs a real distance takes the root, as
// LargestError does; Find compares it with a squared lightness difference.
float Distance(const TLab& P, const TLab& Q) {
  const float DL = P.L - Q.L, DA = P.A - Q.A, DB = P.B - Q.B;
  return DL * DL + DA * DA + DB * DB;
}

// One histogram cell in the fitting: its mean colour and how many pixels.
struct TSample {
  TLab Lab;
  double Weight;
};

// A range of points, with what the split needs.
struct TSplitBox {
  // The boxes together cover the points without overlap. A split reorders points only inside its
  // own range, so the ranges of the other boxes stay valid.
  std::size_t First = 0, Last = 0; // [First, Last)
  double Error = 0;                // weighted squared distance from the mean
};

// Uses sum(w * p^2) - (sum(w * p))^2 / sum(w), which needs one pass and no mean beforehand. Two
// points of weight 1 at L = 0 and L = 1 give 1 - 1 / 2 = 0.5, that is 0.25 from each. An empty
// range gives 0.
double SumOfSquares(const std::vector<TSample>& Points, std::size_t First, std::size_t Last) {
  double W = 0, SL = 0, SA = 0, SB = 0, QQ = 0;
  for (std::size_t I = First; I < Last; ++I) {
    const TSample& P = Points[I];
    W += P.Weight;
    SL += P.Weight * P.Lab.L, SA += P.Weight * P.Lab.A, SB += P.Weight * P.Lab.B;
    QQ += P.Weight * (P.Lab.L * P.Lab.L + P.Lab.A * P.Lab.A + P.Lab.B * P.Lab.B);
  }
  return W > 0 ? QQ - (SL * SL + SA * SA + SB * SB) / W : 0;
}

// Splits the box of the largest error, along its widest axis, where the two
// halves' errors add up least. False when no box can be split.
bool SplitWorst(std::vector<TSample>& Points, std::vector<TSplitBox>& Boxes) {
  // The size of the list stands for "none found yet". A box of one point or without error is
  // passed over, as a cut would gain nothing.
  std::size_t Worst = Boxes.size();
  for (std::size_t I = 0; I < Boxes.size(); ++I)
    if (Boxes[I].Last - Boxes[I].First > 1 && Boxes[I].Error > 0 &&
        (Worst == Boxes.size() || Boxes[I].Error > Boxes[Worst].Error))
      Worst = I;
  if (Worst == Boxes.size()) return false;
  // This reference points into Boxes, so the push_back at the end, which may move the elements,
  // has to come after the last use of Box.
  TSplitBox& Box = Boxes[Worst];
  const auto Begin = Points.begin() + static_cast<std::ptrdiff_t>(Box.First);
  const auto End = Points.begin() + static_cast<std::ptrdiff_t>(Box.Last);

  // The axis of the largest weighted variance.
  std::array<double, 3> Sum{}, Square{};
  double Weight = 0;
  for (auto P = Begin; P != End; ++P) {
    const float V[3] = {P->Lab.L, P->Lab.A, P->Lab.B};
    for (int C = 0; C < 3; ++C)
      Sum[C] += P->Weight * V[C], Square[C] += P->Weight * V[C] * V[C];
    Weight += P->Weight;
  }
  int Axis = 0;
  double Widest = -1;
  for (int C = 0; C < 3; ++C) {
    const double Variance = Square[C] - Sum[C] * Sum[C] / Weight;
    if (Variance > Widest) Widest = Variance, Axis = C;
  }
  const auto Along = [Axis](const TSample& P) {
    return Axis == 0 ? P.Lab.L : Axis == 1 ? P.Lab.A : P.Lab.B;
  };
  // Once sorted along the axis, every candidate cut is a prefix of the range, and running sums can
  // price them all in one pass.
  std::sort(Begin, End, [&](const TSample& P, const TSample& Q) { return Along(P) < Along(Q); });

  // The cut that leaves the least error on both sides (sums from the left).
  const std::size_t N = Box.Last - Box.First;
  double W = 0, SL = 0, SA = 0, SB = 0, QQ = 0;
  double TW = 0, TL = 0, TA = 0, TB = 0, TQ = 0;
  for (auto P = Begin; P != End; ++P) {
    TW += P->Weight, TL += P->Weight * P->Lab.L, TA += P->Weight * P->Lab.A;
    TB += P->Weight * P->Lab.B;
    TQ += P->Weight * (P->Lab.L * P->Lab.L + P->Lab.A * P->Lab.A + P->Lab.B * P->Lab.B);
  }
  // Cut is the number of points on the left. The loop stops one short of the end, so it lies in
  // 1..N-1: neither half is empty, and RW stays above zero.
  std::size_t Cut = 1;
  double Best = -1;
  for (std::size_t I = 0; I + 1 < N; ++I) {
    const TSample& P = *(Begin + static_cast<std::ptrdiff_t>(I));
    W += P.Weight, SL += P.Weight * P.Lab.L, SA += P.Weight * P.Lab.A, SB += P.Weight * P.Lab.B;
    QQ += P.Weight * (P.Lab.L * P.Lab.L + P.Lab.A * P.Lab.A + P.Lab.B * P.Lab.B);
    const double RW = TW - W;
    const double Left = QQ - (SL * SL + SA * SA + SB * SB) / W;
    const double Right =
        (TQ - QQ) - ((TL - SL) * (TL - SL) + (TA - SA) * (TA - SA) + (TB - SB) * (TB - SB)) / RW;
    if (Best < 0 || Left + Right < Best) Best = Left + Right, Cut = I + 1;
  }
  // Built while Box.Last still holds the old end; the next statement shortens Box to the left
  // half.
  const TSplitBox Second{Box.First + Cut, Box.Last,
                         SumOfSquares(Points, Box.First + Cut, Box.Last)};
  Box.Last = Box.First + Cut;
  Box.Error = SumOfSquares(Points, Box.First, Box.Last);
  Boxes.push_back(Second);
  return true;
}

} // namespace

TColorCensus::TColorCensus() : FCells(CellCount) {}

// Counts each pixel in the coarse grid and, up to 256 distinct colours, in an exact list too. Both
// carry over between calls, so several pictures can be added one after another.
void TColorCensus::Add(const std::uint8_t* Rgb, std::size_t Count, const std::uint8_t* Skip) {
  // No 24-bit colour has this value, so the first pixel takes the full search. After that a run of
  // one colour skips the search through LastAt.
  std::uint32_t Last = 0xFFFFFFFF;
  std::size_t LastAt = 0;
  for (std::size_t I = 0; I < Count; ++I) {
    if (Skip && Skip[I]) continue;
    const std::uint8_t R = Rgb[I * 3], G = Rgb[I * 3 + 1], B = Rgb[I * 3 + 2];
    TCell& Cell = FCells[CellOf(R, G, B)];
    // Done before the overflow test, because the fitted palette is built from the cells whether or
    // not the exact list survives.
    Cell.Red += R, Cell.Green += G, Cell.Blue += B, Cell.Count += 1;
    if (FOverflow) continue;
    const std::uint32_t Color = static_cast<std::uint32_t>(R) << 16 | G << 8 | B;
    if (Color == Last) {
      ++FExact[LastAt].second;
      continue;
    }
    const auto Found = std::find_if(FExact.begin(), FExact.end(),
                                    [Color](const auto& E) { return E.first == Color; });
    if (Found != FExact.end()) {
      ++Found->second;
      LastAt = static_cast<std::size_t>(Found - FExact.begin());
    } else if (FExact.size() == 256) {
      // The 257th distinct colour ends exact counting for good. No pixel is lost, as this one is
      // already in its cell.
      FOverflow = true;
      FExact.clear();
      continue;
    } else {
      FExact.emplace_back(Color, 1);
      LastAt = FExact.size() - 1;
    }
    Last = Color;
  }
}

// May return fewer than MaxColors entries, and none if no pixel was counted. The exact list is
// used only if it fits MaxColors: 200 colours with a limit of 64 go through the fitting.
std::vector<TRGBTriple> TColorCensus::Palette(int MaxColors) const {
  MaxColors = std::clamp(MaxColors, 1, 256);
  std::vector<TRGBTriple> Result;
  if (!FOverflow && FExact.size() <= static_cast<std::size_t>(MaxColors)) {
    auto Exact = FExact;
    // Most frequent colour first; the stable sort leaves equal counts in the order they were first
    // met.
    std::stable_sort(Exact.begin(), Exact.end(),
                     [](const auto& P, const auto& Q) { return P.second > Q.second; });
    for (const auto& [Color, Count] : Exact)
      Result.push_back({static_cast<std::uint8_t>(Color >> 16),
                        static_cast<std::uint8_t>(Color >> 8), static_cast<std::uint8_t>(Color)});
    return Result;
  }

  // Each cell stands for its pixels at their mean colour.
  std::vector<TSample> Points;
  for (const TCell& Cell : FCells)
    if (Cell.Count > 0)
      Points.push_back(
          {LabOf(Cell.Red / Cell.Count, Cell.Green / Cell.Count, Cell.Blue / Cell.Count),
           Cell.Count});
  if (Points.empty()) return Result;

  std::vector<TSplitBox> Boxes{{0, Points.size(), SumOfSquares(Points, 0, Points.size())}};
  // The condition does the work: each successful call adds one box, until the limit is reached or
  // nothing is left to split.
  while (Boxes.size() < static_cast<std::size_t>(MaxColors) && SplitWorst(Points, Boxes)) {
  }
  std::vector<TLab> Centres;
  for (const TSplitBox& Box : Boxes) {
    // W cannot be zero: every box holds at least one point, and only cells with pixels became
    // points.
    double W = 0, L = 0, A = 0, B = 0;
    for (std::size_t I = Box.First; I < Box.Last; ++I)
      W += Points[I].Weight, L += Points[I].Weight * Points[I].Lab.L,
          A += Points[I].Weight * Points[I].Lab.A, B += Points[I].Weight * Points[I].Lab.B;
    Centres.push_back(
        {static_cast<float>(L / W), static_cast<float>(A / W), static_cast<float>(B / W)});
  }

  // Lloyd's iterations: each point to its nearest centre, each centre to the
  // weighted mean of its points. A centre left without points stays.
  std::vector<std::size_t> Owner(Points.size());
  for (int Round = 0; Round < 8; ++Round) {
    std::vector<std::array<double, 4>> Sums(Centres.size(), {0, 0, 0, 0});
    std::size_t Moved = 0;
    for (std::size_t I = 0; I < Points.size(); ++I) {
      // Starting from the present owner with a strict comparison keeps a point where it is on a
      // tie, so ties do not count as moves.
      std::size_t Best = Owner[I];
      float BestDistance = Distance(Points[I].Lab, Centres[Best]);
      for (std::size_t C = 0; C < Centres.size(); ++C) {
        const float D = Distance(Points[I].Lab, Centres[C]);
        if (D < BestDistance) BestDistance = D, Best = C;
      }
      Moved += Best != Owner[I];
      Owner[I] = Best;
      auto& S = Sums[Best];
      S[0] += Points[I].Weight, S[1] += Points[I].Weight * Points[I].Lab.L;
      S[2] += Points[I].Weight * Points[I].Lab.A, S[3] += Points[I].Weight * Points[I].Lab.B;
    }
    for (std::size_t C = 0; C < Centres.size(); ++C)
      if (Sums[C][0] > 0)
        Centres[C] = {static_cast<float>(Sums[C][1] / Sums[C][0]),
                      static_cast<float>(Sums[C][2] / Sums[C][0]),
                      static_cast<float>(Sums[C][3] / Sums[C][0])};
    // Owner starts as all zeros rather than as a real assignment, so Moved says nothing about
    // settling in the first round.
    if (Round > 0 && Moved == 0) break;
  }
  for (const TLab& Centre : Centres) {
    const TRGBTriple Rgb = RgbOf(Centre);
    // Two centres may round to one colour; the table needs it only once.
    if (std::none_of(Result.begin(), Result.end(), [&](const TRGBTriple& T) {
          return T.Red == Rgb.Red && T.Green == Rgb.Green && T.Blue == Rgb.Blue;
        }))
      Result.push_back(Rgb);
  }
  return Result;
}

// The distance in Oklab from the worst-served cell mean to its nearest entry. Pixel counts play no
// part: a cell with one pixel weighs as much as a cell with thousands.
double TColorCensus::LargestError(const std::vector<TRGBTriple>& Palette) const {
  if (Palette.empty()) return 0;
  std::vector<TLab> Entries;
  for (const TRGBTriple& T : Palette)
    Entries.push_back(LabOf(T.Red, T.Green, T.Blue));
  float Largest = 0;
  for (const TCell& Cell : FCells) {
    if (Cell.Count == 0) continue;
    const TLab Lab = LabOf(Cell.Red / Cell.Count, Cell.Green / Cell.Count, Cell.Blue / Cell.Count);
    float Nearest = 1e30f;
    for (const TLab& Entry : Entries)
      Nearest = std::min(Nearest, Distance(Lab, Entry));
    Largest = std::max(Largest, Nearest);
  }
  return std::sqrt(static_cast<double>(Largest));
}

// ---------------------------------------------------------------- nearest entry

TNearestEntry::TNearestEntry(const std::vector<TRGBTriple>& Palette)
    : FPalette(Palette),
      FMemo(static_cast<std::uint16_t*>(std::calloc(std::size_t{1} << 24, sizeof(std::uint16_t)))) {
  // calloc reports failure by null. The memo has a 16-bit slot for each of the 2^24 colours, 32
  // MiB in all, and relies on starting zeroed.
  if (!FMemo) throw std::bad_alloc();
  const auto& Linear = LinearOf();
  for (std::size_t I = 0; I < FPalette.size(); ++I) {
    const TLab Lab =
        LabOfLinear(Linear[FPalette[I].Red], Linear[FPalette[I].Green], Linear[FPalette[I].Blue]);
    // The index into FPalette travels with the entry, since the sort by lightness changes the
    // order.
    FSorted.push_back({Lab.L, Lab.A, Lab.B, static_cast<int>(I)});
  }
  std::sort(FSorted.begin(), FSorted.end(),
            [](const TEntryLab& P, const TEntryLab& Q) { return P.L < Q.L; });
}

int TNearestEntry::Find(std::uint8_t Red, std::uint8_t Green, std::uint8_t Blue) {
  if (FSorted.empty()) return 0;
  const std::size_t Key = static_cast<std::size_t>(Red) << 16 | Green << 8 | Blue;
  // Zero means not looked up yet, so results are stored one higher: index 0 as 1, and index 255 as
  // 256, which is why a slot is wider than a byte.
  if (FMemo[Key] != 0) return FMemo[Key] - 1;
  const auto& Linear = LinearOf();
  const TLab Lab = LabOfLinear(Linear[Red], Linear[Green], Linear[Blue]);
  // From the entry of nearest lightness outwards, both ways, until lightness
  // alone is farther than the best found.
  const auto Start = std::lower_bound(FSorted.begin(), FSorted.end(), Lab.L,
                                      [](const TEntryLab& P, float L) { return P.L < L; });
  float Best = 1e30f;
  int BestIndex = 0;
  const auto Try = [&](const TEntryLab& P) {
    const float D = Distance(Lab, {P.L, P.A, P.B});
    // On equal distance the lower index wins, so the answer does not depend on the order of the
    // scan.
    if (D < Best || (D == Best && P.Index < BestIndex)) Best = D, BestIndex = P.Index;
  };
  // Lightness is one term of the distance, so it bounds it from below: with Best at 0.01, entries
  // more than 0.1 lighter cannot win. Equality still goes on, for the sake of the tie rule.
  for (auto P = Start; P != FSorted.end() && (P->L - Lab.L) * (P->L - Lab.L) <= Best; ++P)
    Try(*P);
  // Steps down before reading, as Start was left to the upward scan and is the end of the list
  // when the colour is lighter than every entry.
  for (auto P = Start; P != FSorted.begin();) {
    --P;
    if ((Lab.L - P->L) * (Lab.L - P->L) > Best) break;
    Try(*P);
  }
  FMemo[Key] = static_cast<std::uint16_t>(BestIndex + 1);
  return BestIndex;
}

} // namespace rx
