// Compares a made GIF's frames with the frames it was made from:
//
//   clip_metrics SOURCE_DIR MADE_DIR SAMPLE_DIR EVERY
//
// SOURCE_DIR and MADE_DIR hold one PNG per frame (the made ones coalesced, as a
// viewer shows them), matched in name order. Both are laid over mid grey, so
// that see-through pixels count as what a viewer shows on such a page. Prints
// the mean PSNR over all frames (99 for an identical frame) and the number of
// identical frames; writes every EVERY-th pair of laid-over frames into
// SAMPLE_DIR as sNNN.png and dNNN.png for the perceptual scorers.
#include "tools/PngReader.h"
#include "tools/PngWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Pngs(const fs::path& Dir) {
  std::vector<fs::path> Files;
  for (const auto& Entry : fs::directory_iterator(Dir))
    if (Entry.path().extension() == ".png") Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  return Files;
}

// RGBA laid over grey 128, as RGBA with alpha 255.
rx::tools::TRgbaPicture Flattened(const fs::path& Path) {
  std::ifstream File(Path, std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  rx::tools::TRgbaPicture Picture = rx::tools::DecodePng(Bytes);
  for (std::size_t I = 0; I < Picture.Pixels.size(); I += 4) {
    const int A = Picture.Pixels[I + 3];
    for (int C = 0; C < 3; ++C)
      Picture.Pixels[I + C] =
          static_cast<std::uint8_t>((Picture.Pixels[I + C] * A + 128 * (255 - A) + 127) / 255);
    Picture.Pixels[I + 3] = 255;
  }
  return Picture;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: clip_metrics SOURCE_DIR MADE_DIR SAMPLE_DIR EVERY\n";
    return 1;
  }
  try {
    const auto Sources = Pngs(argv[1]), Made = Pngs(argv[2]);
    if (Sources.size() != Made.size() || Sources.empty()) {
      std::cerr << "clip_metrics: " << Sources.size() << " source frames, " << Made.size()
                << " made\n";
      return 1;
    }
    const int Every = std::max(1, std::atoi(argv[4]));
    fs::create_directories(argv[3]);
    double Sum = 0;
    int Exact = 0;
    for (std::size_t F = 0; F < Sources.size(); ++F) {
      const auto S = Flattened(Sources[F]), D = Flattened(Made[F]);
      if (S.Width != D.Width || S.Height != D.Height) {
        std::cerr << "clip_metrics: frame " << F << " differs in size\n";
        return 1;
      }
      double Squares = 0;
      for (std::size_t I = 0; I < S.Pixels.size(); I += 4)
        for (int C = 0; C < 3; ++C) {
          const double E = S.Pixels[I + C] - D.Pixels[I + C];
          Squares += E * E;
        }
      const double Mse = Squares / (static_cast<double>(S.Width) * S.Height * 3);
      Exact += Mse == 0;
      Sum += Mse == 0 ? 99 : std::min(99.0, 10 * std::log10(255.0 * 255.0 / Mse));
      if (F % static_cast<std::size_t>(Every) == 0) {
        char Name[32];
        std::snprintf(Name, sizeof Name, "s%03zu.png", F);
        rx::tools::WritePng((fs::path(argv[3]) / Name).string(), S.Width, S.Height, S.Pixels);
        std::snprintf(Name, sizeof Name, "d%03zu.png", F);
        rx::tools::WritePng((fs::path(argv[3]) / Name).string(), D.Width, D.Height, D.Pixels);
      }
    }
    std::printf("%.2f %d %zu\n", Sum / static_cast<double>(Sources.size()), Exact, Sources.size());
  } catch (const std::exception& Error) {
    std::cerr << "clip_metrics: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
