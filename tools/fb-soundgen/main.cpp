// fb-soundgen OUTDIR [NAME...]: writes the landscape's sounds and music (all, or the named ones)
// as Ogg Vorbis files. Each file is made on its own thread; they share nothing, so the bytes do
// not depend on the schedule.

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Ambience.h"
#include "Music.h"
#include "OggWriter.h"
#include "common/Seed.h"

namespace {

struct Recipe {
  const char* name;
  fbsound::Loop (*make)();
  float quality;
};

const Recipe kRecipes[] = {
    {"River_07_01_mono.ogg", fbsound::MakeRiver, 0.2f},
    {"Waterfall_03_mono.ogg", fbsound::MakeWaterfall, 0.2f},
    {"train.ogg", fbsound::MakeTrain, 0.2f},
    {"Birds_compressed.ogg", fbsound::MakeBirds, 0.25f},
    {"Fellbrook_2.ogg", fbsound::MakeMusic, 0.3f},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fb-soundgen OUTDIR [NAME...]\n");
    return 2;
  }
  std::string dir = argv[1];
  std::vector<const Recipe*> chosen;
  for (const Recipe& r : kRecipes) {
    bool wanted = argc == 2;
    for (int i = 2; i < argc; ++i) wanted = wanted || r.name == std::string(argv[i]);
    if (wanted) chosen.push_back(&r);
  }
  std::vector<std::string> errors(chosen.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < chosen.size(); ++k)
    threads.emplace_back([&, k] {
      try {
        const Recipe& r = *chosen[k];
        // A fixed, per-file stream serial keeps the files reproducible.
        int serial = static_cast<int>(fbgen::SeedFor(r.name) & 0x7fffffff);
        fbsound::WriteOgg(dir + "/" + r.name, r.make(), r.quality, serial);
      } catch (const std::exception& e) {
        errors[k] = e.what();
      }
    });
  for (std::thread& t : threads) t.join();
  int status = 0;
  for (const std::string& e : errors)
    if (!e.empty()) {
      std::fprintf(stderr, "fb-soundgen: %s\n", e.c_str());
      status = 1;
    }
  return status;
}
