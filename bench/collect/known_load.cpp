// Loads an output file as a job with skipKnown does at its start and prints,
// as one JSON line, how long that took, how many distinct links it holds,
// the file's size and the process's peak resident memory.
//
//   known_load FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "job/known_links.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: known_load FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  keldwick::KnownLinks known;
  const auto start = std::chrono::steady_clock::now();
  const std::string problem = known.Load(path, false);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!problem.empty()) {
    std::fprintf(stderr, "known_load: %s: %s\n", path.c_str(), problem.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"seconds\": %.6f, \"links\": %zu, \"bytes\": %ju, \"peak_rss_kib\": %ld}\n",
              seconds, known.Count(), static_cast<std::uintmax_t>(std::filesystem::file_size(path)),
              usage.ru_maxrss);
  return 0;
}
