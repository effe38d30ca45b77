// Popularity colour reduction: the most frequent colours, masks lowered to fit.
#include "reduce/reduce_internal.h"

#include <algorithm>
#include <type_traits>

namespace rx {

using reduce::MapPixels;
using reduce::TZeroedBlock;

namespace {

constexpr int MaxEntries = 2049;
constexpr int HashSlots = 5191;
constexpr std::uint16_t EmptySlot = 0xFFFF;
// Larger than any squared distance between two colours (3 x 255^2).
constexpr int FarthestDistance = 196608;

struct TTallyEntry {
  std::uint8_t Blue, Green, Red;
  std::uint8_t PaletteIndex;
  std::int32_t Count;
};

// The colours of the picture counted under the current masks.
struct TColorTally {
  std::uint8_t RedMask, GreenMask, BlueMask;
  std::int32_t EntryCount;
  TTallyEntry Entries[MaxEntries];
  std::uint16_t Slots[HashSlots];

  void Reset(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
    RedMask = R;
    GreenMask = G;
    BlueMask = B;
    EntryCount = 0;
    std::fill(std::begin(Slots), std::end(Slots), EmptySlot);
  }

  // The slot that holds the colour, or the empty slot where it would go.
  int Probe(std::uint8_t R, std::uint8_t G, std::uint8_t B) const {
    int Slot = ((R + G) * (G + B) * (B + R)) % HashSlots;
    for (;;) {
      const std::uint16_t Entry = Slots[Slot];
      if (Entry == EmptySlot) return Slot;
      const TTallyEntry& E = Entries[Entry];
      if (E.Red == R && E.Green == G && E.Blue == B) return Slot;
      Slot = Slot == HashSlots - 1 ? 0 : Slot + 1;
    }
  }

  // Counts every pixel; false when the picture has more colours than entries.
  bool Count(const BITMAPINFOHEADER& Header, const std::uint8_t* Source) {
    const reduce::TPictureSize Size = reduce::SizeOf(Header);
    for (int Y = 0; Y < Size.Height; ++Y) {
      const std::uint8_t* In = Source + static_cast<std::size_t>(Y) * Size.SourceRow;
      for (int X = 0; X < Size.Width; ++X, In += 3) {
        const std::uint8_t B = In[0] & BlueMask, G = In[1] & GreenMask, R = In[2] & RedMask;
        const int Slot = Probe(R, G, B);
        if (Slots[Slot] != EmptySlot) {
          ++Entries[Slots[Slot]].Count;
          continue;
        }
        if (EntryCount == MaxEntries) return false;
        Entries[EntryCount] = {B, G, R, 0, 1};
        Slots[Slot] = static_cast<std::uint16_t>(EntryCount++);
      }
    }
    return true;
  }

  // Drops the lowest remaining bit of one mask: green when red keeps more bits,
  // else red when blue has lost more, else blue.
  void LowerMasks() {
    const auto Lower = [](std::uint8_t& Mask) { Mask = static_cast<std::uint8_t>(Mask << 1); };
    if (RedMask < GreenMask)
      Lower(GreenMask);
    else if (RedMask > BlueMask)
      Lower(RedMask);
    else
      Lower(BlueMask);
  }

  // The most frequent entries become table entries 0.., the others point at the
  // nearest of those.
  void PickPopular(RGBQUAD* Table, int Colours) {
    int Picked = 0;
    for (; Picked < Colours && Picked < EntryCount; ++Picked) {
      int Best = 0;
      for (int i = 1; i < EntryCount; ++i)
        if (Entries[i].Count > Entries[Best].Count) Best = i;
      TTallyEntry& E = Entries[Best];
      Table[Picked] = {E.Blue, E.Green, E.Red, 0};
      E.PaletteIndex = static_cast<std::uint8_t>(Picked);
      E.Count = 0;
    }
    for (int i = Picked; i < 256; ++i)
      Table[i] = {128, 128, 128, 0};
    for (int i = 0; i < EntryCount; ++i) {
      TTallyEntry& E = Entries[i];
      if (E.Count == 0) continue;
      int BestDistance = FarthestDistance;
      for (int k = 0; k < Colours; ++k) {
        const int DR = E.Red - Table[k].rgbRed, DG = E.Green - Table[k].rgbGreen,
                  DB = E.Blue - Table[k].rgbBlue;
        const int Distance = DR * DR + DG * DG + DB * DB;
        if (Distance < BestDistance) {
          BestDistance = Distance;
          E.PaletteIndex = static_cast<std::uint8_t>(k);
        }
      }
    }
  }
};

static_assert(std::is_trivial_v<TColorTally>, "the tally lives in a zero-filled block");

} // namespace

void PopularityReduce(const BITMAPINFOHEADER& Header, RGBQUAD* Table, const std::uint8_t* Source,
                      std::uint8_t* Destination, int Colours, std::uint8_t RedMask,
                      std::uint8_t GreenMask, std::uint8_t BlueMask) {
  Colours = std::clamp(Colours, 0, 256);
  TZeroedBlock Block(sizeof(TColorTally));
  auto& Tally = *reinterpret_cast<TColorTally*>(Block.Bytes());
  Tally.Reset(RedMask, GreenMask, BlueMask);
  while (!Tally.Count(Header, Source)) {
    Tally.LowerMasks();
    Tally.Reset(Tally.RedMask, Tally.GreenMask, Tally.BlueMask);
  }
  Tally.PickPopular(Table, Colours);
  MapPixels(Header, Source, Destination,
            [&](int, int, std::uint8_t R, std::uint8_t G, std::uint8_t B) {
              R &= Tally.RedMask;
              G &= Tally.GreenMask;
              B &= Tally.BlueMask;
              return Tally.Entries[Tally.Slots[Tally.Probe(R, G, B)]].PaletteIndex;
            });
}

} // namespace rx
