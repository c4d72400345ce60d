// Importing a large preset library into the directory store: 2,000 presets, half
// of them on one name that clashes with a stored preset (so each needs a number),
// half on names of their own, written into a fresh store on the real disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "lattica/editor/library.hpp"
#include "lattica/host/presets.hpp"

namespace {

namespace fs = std::filesystem;

std::string preset_text(const std::string& name) {
  return "# lattica preset\nformat = 1\nproduct = Ombrel\nversion = 0.3.0\nname = " + name +
         "\np1 = 25  # A Amount\np2 = 1  # A Multiplier: 2\np7 = 50  # Width\np14 = 1  # Grid: IRR\n";
}

lattica::Library big_library() {
  std::string text = "# lattica preset library\nlibrary = 1\nproduct = Ombrel\nversion = 0.3.0\n";
  for (int i = 0; i < 2000; ++i) {
    const std::string name = i % 2 ? "Lead" : "Pad " + std::to_string(i);
    const std::string folder = i % 4 == 2 ? "Folder " + std::to_string(i % 20) + "/" : "";
    text += "\n[" + folder + name + "]\n" + preset_text(name);
  }
  return *lattica::parse_library(text);
}

void BM_ImportTwoThousandHalfClashing(benchmark::State& state) {
  const lattica::Library library = big_library();
  const fs::path base = fs::path(getenv("OMBREL_BENCH_DIR") ? getenv("OMBREL_BENCH_DIR") : "/var/tmp");
  for (auto _ : state) {
    state.PauseTiming();
    std::string pattern = (base / "ombrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      state.SkipWithError("no temporary directory");
      break;
    }
    lattica::DirStore store(fs::path(pattern) / "presets");
    (void)store.write(lattica::PresetPath::root("Lead"), preset_text("Lead"));
    state.ResumeTiming();

    const lattica::LibraryImport result = lattica::import_library(store, library, lattica::AppVersion{"Ombrel", "0.3.0"});
    benchmark::DoNotOptimize(result.imported);

    state.PauseTiming();
    if (result.imported != 2000 || result.new_names != 1000) state.SkipWithError("import went wrong");
    fs::remove_all(pattern);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportTwoThousandHalfClashing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
