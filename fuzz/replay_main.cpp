// Runs a fuzz target (named by the first argument) once over every file of its seed folders,
// without libFuzzer: the ordinary build checks that each target still builds and passes its
// seeds, and the coverage-guided runs stay in the clang build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "replay_targets.hpp"

#ifdef AVELIN_REPLAY_ONE
// a target that is a program of its own (see avelin_fuzzer)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
namespace {
const ReplayTarget kOnlyTarget[] = {{AVELIN_REPLAY_ONE, LLVMFuzzerTestOneInput}};
}
const std::span<const ReplayTarget> kReplayTargets(kOnlyTarget);
#endif

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const ReplayTarget* target = nullptr;
  for (const ReplayTarget& t : kReplayTargets)
    if (argc > 1 && std::string_view(argv[1]) == t.name) target = &t;
  if (!target) {
    std::fprintf(stderr, "replay: no fuzz target %s\n", argc > 1 ? argv[1] : "named");
    return 2;
  }
  size_t ran = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& e : fs::recursive_directory_iterator(argv[i], ec))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::is_regular_file(argv[i], ec)) {
      files.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "replay: %s: no such file or folder\n", argv[i]);
      return 2;
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      target->run(bytes.data(), bytes.size());
      ++ran;
    }
  }
  // The empty input is always worth a run.
  target->run(nullptr, 0);
  std::printf("replay: %s: %zu inputs\n", target->name, ran + 1);
  return 0;
}
