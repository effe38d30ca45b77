// Memory that loading takes for files made of many small blocks, counted by
// every allocation of this program: the model keeps close to what the blocks
// take in the file, so that a picture stays within a few times its size.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

namespace {

std::atomic<std::int64_t> LiveBytes{0};
std::atomic<std::int64_t> PeakBytes{0};

void* Counted(void* P) {
  if (!P) throw std::bad_alloc();
  const std::int64_t Live = LiveBytes += static_cast<std::int64_t>(malloc_usable_size(P));
  std::int64_t Peak = PeakBytes.load();
  while (Live > Peak && !PeakBytes.compare_exchange_weak(Peak, Live)) {
  }
  return P;
}

} // namespace

// These replace the global allocation functions, so that new and free meet on
// purpose; GCC sees them meet after inlining and would warn.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t Size) {
  return Counted(std::malloc(Size ? Size : 1));
}
void operator delete(void* P) noexcept {
  if (!P) return;
  LiveBytes -= static_cast<std::int64_t>(malloc_usable_size(P));
  std::free(P);
}
void operator delete(void* P, std::size_t) noexcept {
  operator delete(P);
}

namespace rx::test {
namespace {

// The most that loading may hold at once, on top of the caller's stream.
constexpr double MaxRatio = 4;
const std::vector<Rgb> BlackWhite = {{0, 0, 0}, {255, 255, 255}};

GifBuilder Repeated(const std::function<void(GifBuilder&)>& Block, int Count) {
  GifBuilder Gif;
  Gif.Screen(1, 1, BlackWhite);
  for (int I = 0; I < Count; ++I)
    Block(Gif);
  return Gif;
}

TEST(GifMemory, ManySmallBlocksStayWithinAFewTimesTheFileSize) {
  struct Case {
    const char* Name;
    GifBuilder Gif;
    std::size_t Extensions; // of frame 0
  };
  constexpr int Count = 40000;
  std::vector<Rgb> Full(256);
  for (int I = 0; I < 256; ++I)
    Full[I] = {static_cast<std::uint8_t>(I), 0, 0};
  const Case Cases[] = {
      {"one-byte comments before a frame",
       std::move(
           Repeated([](GifBuilder& G) { G.Comment({"x"}); }, Count).Frame(1, 1, 2, {0}).Trailer()),
       Count},
      {"graphic controls before a frame",
       std::move(Repeated([](GifBuilder& G) { G.GraphicControl(0, 1, 0); }, Count)
                     .Frame(1, 1, 2, {0})
                     .Trailer()),
       Count},
      {"application blocks before a frame",
       std::move(Repeated([](GifBuilder& G) { G.Application("MAKERxxxAUTH", {"x"}); }, Count)
                     .Frame(1, 1, 2, {0})
                     .Trailer()),
       Count},
      {"plain text blocks before a frame",
       std::move(Repeated([](GifBuilder& G) { G.PlainText({"x"}); }, Count)
                     .Frame(1, 1, 2, {0})
                     .Trailer()),
       Count},
      {"frames of one pixel with full local tables",
       std::move(Repeated([&](GifBuilder& G) { G.Frame(1, 1, 8, {0}, Full); }, 1024).Trailer()), 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemoryStream Stream;
    C.Gif.WriteTo(Stream);
    const auto Size = static_cast<std::int64_t>(C.Gif.Data().size());
    {
      TGIFImage Image;
      const std::int64_t Before = LiveBytes.load();
      PeakBytes = Before;
      Image.LoadFromStream(Stream);
      const std::int64_t Peak = PeakBytes.load() - Before;
      EXPECT_LE(Peak, static_cast<std::int64_t>(MaxRatio * static_cast<double>(Size)))
          << "peak " << Peak << " for " << Size << " bytes";
      ASSERT_GE(Image.FrameCount(), 1);
      const TExtensionList* List = Image.FrameAt(0)->ExtensionList();
      EXPECT_EQ(List ? List->size() : 0u, C.Extensions);
    }
  }
}

} // namespace
} // namespace rx::test
