// PI4 message chain: transmit symbols, interleaver, metric table, Fano decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pi4/fano.h"
#include "pi4/pi4dec.h"
#include "pi4/pi4enc.h"
#include "pi4/pi4mettab.h"
#include "pi4/pi4sync.h"
#include "pi4/tab.h"

namespace {

// Ideal metrics of a tone sequence: +1 for data bit 1, -1 for data bit 0.
std::vector<float> ideal_metrics(const unsigned char* tones) {
  std::vector<float> m(146);
  for (int i = 0; i < 146; i++) m[i] = tones[i] >= 2 ? 1.0f : -1.0f;
  return m;
}

TEST(Pi4Encode, Q9ZZWFollowsSyncAndDecodesBack) {
  unsigned char tones[146];
  pi4_make_symbols("Q9ZZW", tones);
  for (int i = 0; i < 146; i++) {
    ASSERT_LE(tones[i], 3) << i;
    EXPECT_EQ(tones[i] & 1, PI4_SYNCVEC[i]) << i;
  }
  std::vector<float> m = ideal_metrics(tones);
  char msg[9] = "xxxxxxxx";
  int metric = -1;
  ASSERT_EQ(pi4_decode_message(m.data(), msg, &metric), 0);
  EXPECT_STREQ(msg, "Q9ZZW   ");
  EXPECT_GT(metric, 0);
}

}  // namespace
