// Writes an endless raw stream of 32-bit outputs taken from zazavid's generators to standard
// output, for dieharder's raw input (-g 200). Built and run by scripts/rngquality.sh.
//
//   zazavid_rngstream xs64ss   one xoroshiro64** stream from seed 1
//   zazavid_rngstream dbuff    successive device fills of 16777216 elements, in buffer order
//   zazavid_rngstream hbuff    successive threaded host fills of 16777216 elements
//   zazavid_rngstream counter  successive counter-based device fills of 16777216 words (key 1,
//                              stream 0, each fill from where the last ended), in buffer order
//
// The fills use the double draws, which hold each 32-bit output exactly (r * 2^-32), and so give
// the raw outputs in the layout of dbuff_randf and hbuff_randf of the same size.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zazavid/random/counter_fills.hpp"
#include "zazavid/random/zolcurandom1.hpp"
#include "zazavid/random/zolcurandom1_dbuff.hpp"
#include "zazavid/random/zolcurandom1_hbuff.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace {

constexpr int kN = 16777216;

bool put(const std::vector<uint32_t>& words) {
  return std::fwrite(words.data(), 4, words.size(), stdout) == words.size();
}

void to_words(const std::vector<double>& d, std::vector<uint32_t>* w) {
  for (size_t i = 0; i < d.size(); ++i) (*w)[i] = static_cast<uint32_t>(d[i] * 4294967296.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s xs64ss|dbuff|hbuff|counter\n", argv[0]);
    return 2;
  }
  zazavid::random::xs64ss_state s(1u);
  std::vector<uint32_t> words(kN);
  std::vector<double> d(kN);
  if (std::strcmp(argv[1], "xs64ss") == 0) {
    do {
      for (uint32_t& w : words) w = zazavid::random::randui32(&s);
    } while (put(words));
  } else if (std::strcmp(argv[1], "dbuff") == 0) {
    double* dev = nullptr;
    if (cudaMalloc(&dev, sizeof(double) * kN) != cudaSuccess) return 1;
    do {
      if (zazavid::random::dbuff_rand(dev, kN, &s) != zazavid::veroz_success) return 1;
      cudaMemcpy(d.data(), dev, sizeof(double) * kN, cudaMemcpyDeviceToHost);
      to_words(d, &words);
    } while (put(words));
    cudaFree(dev);
  } else if (std::strcmp(argv[1], "hbuff") == 0) {
    do {
      if (zazavid::random::hbuff_rand(d.data(), kN, &s) != zazavid::veroz_success) return 1;
      to_words(d, &words);
    } while (put(words));
  } else if (std::strcmp(argv[1], "counter") == 0) {
    uint32_t* dev = nullptr;
    if (cudaMalloc(&dev, sizeof(uint32_t) * kN) != cudaSuccess) return 1;
    uint64_t first = 0;
    do {
      if (zazavid::random::dbuff_counter_randui32(dev, kN, 1u, 0u, first) !=
          zazavid::veroz_success) {
        return 1;
      }
      first += kN;
      cudaMemcpy(words.data(), dev, sizeof(uint32_t) * kN, cudaMemcpyDeviceToHost);
    } while (put(words));
    cudaFree(dev);
  } else {
    std::fprintf(stderr, "unknown stream '%s'\n", argv[1]);
    return 2;
  }
  return 0;
}
