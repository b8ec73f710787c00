// Several decoder handles of both builds, each decoding its own block on its
// own thread at the same time, give the spots they give one after another.
// Built against the two builds' namespaces in one program, as a host
// decoding both families would be; scripts/test.sh also runs it under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/nvdec/nvdec_blocks.h"
#include "pipeline/nvfamily.h"

namespace {

using nvdec_test::frame;
using nvdec_test::kRate;

struct job {
  bool opera;                 // which build decodes it
  std::vector<float> block;   // 40 s
  std::vector<nvdec_spot> spots;
  int n = -2;
};

// One block per job: two OPERA blocks, three NOLVA blocks (S and L frames,
// at different starts and carriers, so that each decode differs).
std::vector<job> jobs() {
  const std::vector<std::vector<frame>> opera = {
      {{1, "DL1ABC", 2, 1450, -16}},
      {{1, "K1ABC", 6, 1520, -16}, {1, "G4XYZ", 8, 1380, -17}},
  };
  const std::vector<std::vector<frame>> nolva = {
      {{2, "DL1ABC", 3, 1480, -17}},
      {{4, "K1ABC", -1, 1550, -16}},
      {{2, "VK2AB", 1, 1400, -17}, {4, "JA1XX", 0, 1600, -16}},
  };
  std::vector<job> out;
  std::uint64_t seed = 40;
  for (const auto& f : opera) out.push_back({true, nvdec_test::to_float(nvdec_test::block(40, f, ++seed)), {}});
  for (const auto& f : nolva) out.push_back({false, nvdec_test::to_float(nvdec_test::block(40, f, ++seed)), {}});
  return out;
}

template <typename H>
void decode_into(H* h, job& j, int (*decode)(H*, const float*, int, int, const nvdec_settings*,
                                               nvdec_spot*, int)) {
  nvdec_settings s;
  nvdec_settings_default(&s);
  j.spots.assign(16, nvdec_spot{});
  j.n = decode(h, j.block.data(), static_cast<int>(j.block.size()), kRate, &s, j.spots.data(), 16);
}

// Decodes the job with a new handle of its build.
void run(job& j) {
  if (j.opera) {
    nv_opera::nvdec* h = nv_opera::nvdec_create(7);
    nv_opera::nvdec_set_known(h, "G4XYZ");
    decode_into(h, j, nv_opera::nvdec_decode);
    nv_opera::nvdec_destroy(h);
  } else {
    nv_nolva::nvdec* h = nv_nolva::nvdec_create(7);
    decode_into(h, j, nv_nolva::nvdec_decode);
    nv_nolva::nvdec_destroy(h);
  }
}

TEST(NvdecThreads, ParallelHandlesGiveTheSequentialSpots) {
  std::vector<job> one_by_one = jobs();
  for (job& j : one_by_one) run(j);
  for (const job& j : one_by_one) ASSERT_GE(j.n, 1);

  std::vector<job> parallel = jobs();
  std::vector<std::thread> threads;
  for (job& j : parallel) threads.emplace_back([&j] { run(j); });
  for (std::thread& t : threads) t.join();

  for (size_t k = 0; k < parallel.size(); ++k) {
    ASSERT_EQ(parallel[k].n, one_by_one[k].n) << "block " << k;
    EXPECT_EQ(std::memcmp(parallel[k].spots.data(), one_by_one[k].spots.data(),
                          sizeof(nvdec_spot) * static_cast<size_t>(parallel[k].n)),
              0)
        << "block " << k;
  }
}

}  // namespace
