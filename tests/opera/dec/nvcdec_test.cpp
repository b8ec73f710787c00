// OPERA soft decoding: group metrics, hard decision and list, the check of
// listed frames, the row scorer and the CRC-twin table and margin.
#include "opera/nvcdec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "common/nvcall.h"
#include "opera/nvcenc.h"

namespace {

// Soft vector +1 where the frame's transmission bit is 1, -1 where 0.
std::vector<float> ideal_soft(uint32_t value) {
  unsigned char chips[239];
  nvc_encode_value(value, chips);
  std::vector<float> s(119);
  // Transmission bit i is read from chip 2i + 2, the second of its chip pair; i = 118 reads chip
  // 238, the last.
  for (int i = 0; i < 119; ++i) s[i] = chips[2 * i + 2] ? 1.0f : -1.0f;
  return s;
}

// Walsh indices of the frame of `value`.
nvc_frame frame_of(uint32_t value) {
  unsigned char v[51];
  nvc_build_vector(value, v);
  nvc_frame f{};
  for (int g = 0; g < 17; ++g) {
    int k = 0;
    // Three vector bits form one index, first bit highest, after the pseudo-random sequence is
    // taken off by XOR: bits 1, 0, 1 give 5.
    for (int b = 0; b < 3; ++b) k = 2 * k + (v[3 * g + b] ^ NVC_PSEUDO[3 * g + b]);
    f.groups[g] = static_cast<unsigned char>(k);
  }
  return f;
}

// Does the frame's code vector (before the checker) carry a replaced byte?
bool has_replaced_byte(uint32_t value) {
  unsigned char v[51];
  nvc_build_vector(value, v);
  unsigned char text[44];
  for (int i = 0; i < 44; ++i) text[i] = v[4 + i] ? '1' : '0';
  // The check runs over the characters '0' and '1', not over packed bits. The first covers the 28
  // value bits, the second those and the 16 bits after them.
  const unsigned a = nvc_crc16(text, 28), b = nvc_crc16(text, 44);
  // A zero byte is what marks a replacement. The low byte of the second check is left out of the
  // test.
  return (a & 0xFF) == 0 || (a >> 8) == 0 || (b >> 8) == 0;
}

// The same test for the high byte of the second check alone, which is what the two special twin
// rows depend on.
bool crc_b_replaced(uint32_t value) {
  unsigned char v[51];
  nvc_build_vector(value, v);
  unsigned char text[44];
  for (int i = 0; i < 44; ++i) text[i] = v[4 + i] ? '1' : '0';
  return (nvc_crc16(text, 44) >> 8) == 0;
}

// Values of well-formed callsigns, spread over the whole range.
std::vector<uint32_t> valid_values(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> out;
  while (static_cast<int>(out.size()) < n) {
    // Draws that do not unpack to a callsign are thrown away and drawn again. The fixed seed makes
    // the list repeatable; duplicates are not removed.
    const uint32_t v = rng() % (NV_CALL_PACKED_MAX + 1u);
    char call[7];
    if (nv_unpack_call(static_cast<int32_t>(v), call) == 0) out.push_back(v);
  }
  return out;
}

TEST(ListDecoding, IdealSoftVectorGivesItsFrame) {
  for (uint32_t value : valid_values(50, 1)) {
    const std::vector<float> soft = ideal_soft(value);
    // Each of the 17 * 7 = 119 soft values agrees with its chip and adds 1.
    EXPECT_DOUBLE_EQ(nvc_frame_metric(soft.data()), 119.0);
    nvc_frame list[NVC_LIST_MAX];
    ASSERT_GE(nvc_list_frames(soft.data(), 1, list), 1);
    const nvc_frame want = frame_of(value);
    EXPECT_EQ(std::memcmp(list[0].groups, want.groups, 17), 0);
    EXPECT_EQ(list[0].deficit, 0.0);
    EXPECT_DOUBLE_EQ(list[0].metric, 119.0);
    char call[7], expect[7];
    uint32_t got = 0;
    ASSERT_EQ(nvc_check_frame(&list[0], call, &got), 0);
    EXPECT_EQ(got, value);
    nv_unpack_call(static_cast<int32_t>(value), expect);
    EXPECT_STREQ(call, expect);

    nvc_decode_info info{};
    EXPECT_EQ(nvc_decode_soft(soft.data(), 32, call, &got, &info), 0);
    // The hard decision already passes the check, so one frame is tried and it has rank 0,
    // although 32 were allowed.
    EXPECT_EQ(info.tried, 1);
    EXPECT_EQ(info.rank, 0);
    EXPECT_DOUBLE_EQ(info.metric, 119.0);
  }
}

TEST(ListDecoding, Groups0And1KeepTheirFixedIndices) {
  // Soft values that favour index 3 in group 0 and index 6 in group 1.
  std::vector<float> soft = ideal_soft(12345);
  for (int j = 0; j < 7; ++j) {
    // Chip j of group g sits at soft[17 * j + g], and the Walsh word of index k starts at
    // NVC_WALSH[7 * k]. Overwriting all seven chips makes the forbidden index the best match for
    // its group.
    soft[17 * j + 0] = NVC_WALSH[7 * 3 + j] ? 5.0f : -5.0f;
    soft[17 * j + 1] = NVC_WALSH[7 * 6 + j] ? 5.0f : -5.0f;
  }
  nvc_frame list[NVC_LIST_MAX];
  const int n = nvc_list_frames(soft.data(), NVC_LIST_MAX, list);
  ASSERT_GT(n, 109);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(list[i].groups[0], 7);
    // Group 1 holds vector bits 3 to 5, and the value begins at bit 4. Its highest bit is
    // therefore fixed, which leaves indices 0 to 3.
    EXPECT_LE(list[i].groups[1], 3);
  }
}

TEST(ListDecoding, ListShapeAndSizes) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<float> soft = ideal_soft(valid_values(1, trial)[0]);
    for (float& s : soft) s = 2.0f * s + noise(rng);
    nvc_frame one[1], list[NVC_LIST_MAX + 5];
    EXPECT_EQ(nvc_list_frames(soft.data(), 0, list), 0);
    ASSERT_EQ(nvc_list_frames(soft.data(), 1, one), 1);
    // Asking for more than NVC_LIST_MAX must still return no more than that; the five spare
    // entries keep a longer list inside the array.
    const int n = nvc_list_frames(soft.data(), NVC_LIST_MAX + 5, list);
    EXPECT_GE(n, 109);
    EXPECT_LE(n, NVC_LIST_MAX);
    EXPECT_EQ(std::memcmp(one[0].groups, list[0].groups, 17), 0);
    const double top = list[0].metric;
    EXPECT_NEAR(top, nvc_frame_metric(soft.data()), 1e-9);
    std::set<std::vector<unsigned char>> seen;
    int singles = 0;
    for (int i = 0; i < n; ++i) {
      if (i) {
        EXPECT_LE(list[i - 1].deficit, list[i].deficit);
      }
      EXPECT_GE(list[i].deficit, 0.0);
      EXPECT_NEAR(list[i].metric, top - list[i].deficit, 1e-9);
      int changed = 0;
      for (int g = 0; g < 17; ++g) changed += list[i].groups[g] != list[0].groups[g];
      // An entry departs from the hard decision in three groups at most.
      EXPECT_LE(changed, 3);
      singles += changed == 1;
      // insert reports false in `second` when the same 17 indices are already in the set.
      EXPECT_TRUE(seen.insert({list[i].groups, list[i].groups + 17}).second) << "duplicate " << i;
    }
    // Every single change is listed: group 0 has no alternative, group 1 has 3, and the other 15
    // groups have 7 each, so 3 + 105 = 108. With the hard decision itself that explains the
    // minimum of 109.
    EXPECT_EQ(singles, 108);
  }
}

TEST(ListDecoding, TiedAlternativeIsListedAtZeroDeficit) {
  std::vector<float> soft = ideal_soft(777);
  for (int j = 0; j < 7; ++j) soft[17 * j + 5] = 0.0f;  // group 5 carries nothing
  nvc_frame list[NVC_LIST_MAX];
  const int n = nvc_list_frames(soft.data(), NVC_LIST_MAX, list);
  EXPECT_EQ(list[0].groups[5], 0);  // ties keep the lower index
  int zero = 0;
  for (int i = 0; i < n; ++i) zero += list[i].deficit == 0.0;
  // With seven zero chips all 8 indices of group 5 score 0: the hard decision and its 7
  // alternatives tie. A change in any other group costs something.
  EXPECT_EQ(zero, 8);
}

TEST(ListDecoding, CheckRejectsCorruptedFrames) {
  nvc_frame f = frame_of(4242);
  EXPECT_EQ(nvc_check_frame(&f, nullptr, nullptr), 0);
  for (int g = 0; g < 17; ++g) {
    nvc_frame b = f;
    // Flipping the last bit of one index keeps it within 0 to 7, so the rejection comes from the
    // check fields and not from the range.
    b.groups[g] ^= 1;
    EXPECT_EQ(nvc_check_frame(&b, nullptr, nullptr), -1) << g;
  }
  nvc_frame big = f;
  big.groups[3] = 9;
  EXPECT_EQ(nvc_check_frame(&big, nullptr, nullptr), -1);
  // A value above the callsign range passes the check fields but not unpacking.
  nvc_frame hi = frame_of(NV_CALL_PACKED_MAX + 1u);
  uint32_t v = 0;
  EXPECT_EQ(nvc_check_frame(&hi, nullptr, &v), -1);
  // The value is handed out even though the call fails, because the check fields were right.
  EXPECT_EQ(v, NV_CALL_PACKED_MAX + 1u);
}

TEST(ListDecoding, DecodeSoftReportsFailure) {
  std::vector<float> soft(119, 0.0f);
  for (int i = 0; i < 119; ++i) soft[i] = (i * 37 % 11) < 5 ? 0.3f : -0.2f;
  nvc_decode_info info{};
  char call[7] = "same!";
  const int rc = nvc_decode_soft(soft.data(), 0, call, nullptr, &info);
  if (rc != 0) {
    // With a list size of 0 the hard decision is still tried. Rank -1 says that no frame passed,
    // and the caller's callsign buffer keeps its old text.
    EXPECT_EQ(info.tried, 1);
    EXPECT_EQ(info.rank, -1);
    EXPECT_EQ(info.deficit, 0.0);
    EXPECT_STREQ(call, "same!");
  }
}

TEST(RowScorer, MatchesFrameMetricPerColumn) {
  const int width = 13;
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> diffs(119 * width), row(width, 0.0f), s1(width), s2(width);
  for (float& d : diffs) d = noise(rng);
  nvc_code_ops.score_row(diffs.data(), width, row.data(), s1.data(), s2.data());
  for (int c = 0; c < width; ++c) {
    std::vector<float> soft(119);
    // `diffs` has one row per transmission bit and one column per position, so a column read
    // downwards is one soft vector.
    for (int i = 0; i < 119; ++i) soft[i] = diffs[i * width + c];
    EXPECT_NEAR(row[c], nvc_code_ops.frame_metric(soft.data()), 1e-3) << c;
  }
  // It adds to the row rather than overwriting it.
  std::vector<float> again(width, 100.0f);
  nvc_code_ops.score_row(diffs.data(), width, again.data(), s1.data(), s2.data());
  for (int c = 0; c < width; ++c) EXPECT_NEAR(again[c], row[c] + 100.0f, 1e-3);
}

TEST(TwinTable, FirstAndLastRows) {
  // A row is a count n, four group numbers and four XOR masks, with unused places 0. The first row
  // changes two groups: group 1 by 3 and group 6 by 5.
  const unsigned char first[8][9] = {
      {2, 1, 6, 0, 0, 3, 5, 0, 0}, {2, 2, 7, 0, 0, 3, 5, 0, 0},   {2, 3, 8, 0, 0, 3, 5, 0, 0},
      {2, 4, 9, 0, 0, 3, 5, 0, 0}, {3, 1, 12, 13, 0, 2, 1, 6, 0}, {3, 2, 6, 7, 0, 6, 1, 2, 0},
      {3, 2, 6, 7, 0, 5, 1, 7, 0}, {3, 3, 7, 8, 0, 6, 1, 2, 0},
  };
  for (int r = 0; r < 8; ++r) EXPECT_EQ(std::memcmp(NVC_TWINS[r], first[r], 9), 0) << r;
  const unsigned char last[9] = {4, 10, 11, 13, 16, 3, 4, 7, 4};
  EXPECT_EQ(std::memcmp(NVC_TWINS[152], last, 9), 0);
  int per_n[5] = {};
  for (int r = 0; r < 153; ++r) {
    ASSERT_GE(NVC_TWINS[r][0], 2);
    ASSERT_LE(NVC_TWINS[r][0], 4);
    ++per_n[NVC_TWINS[r][0]];
  }
  EXPECT_EQ(per_n[2], 4);
  EXPECT_EQ(per_n[3], 14);
  EXPECT_EQ(per_n[4], 135);
}

nvc_frame apply_row(const nvc_frame& f, const unsigned char* row) {
  nvc_frame t = f;
  // XOR makes the relation mutual: applying the same row to the twin gives the first frame back.
  for (int c = 0; c < row[0]; ++c) t.groups[row[1 + c]] ^= row[5 + c];
  return t;
}

bool is_special(const unsigned char* row) {
  const unsigned char a[9] = {4, 5, 10, 11, 16, 6, 1, 1, 6};
  const unsigned char b[9] = {4, 9, 10, 11, 16, 1, 3, 1, 6};
  return !std::memcmp(row, a, 9) || !std::memcmp(row, b, 9);
}

// Every regular row turns every valid frame without replaced bytes into a
// valid frame (when the twin has none either); the two special rows do so
// only when one of the two frames has its second field's high byte replaced.
TEST(TwinTable, RowsTurnValidFramesIntoValidFrames) {
  int checked = 0;
  for (uint32_t value : valid_values(400, 11)) {
    // The rows rely on the check fields being plain CRC values, which a replaced byte breaks.
    if (has_replaced_byte(value)) continue;
    const nvc_frame f = frame_of(value);
    for (int r = 0; r < 153; ++r) {
      const nvc_frame t = apply_row(f, NVC_TWINS[r]);
      unsigned char vec[51];
      for (int g = 0; g < 17; ++g)
        for (int b = 0; b < 3; ++b)
          vec[3 * g + b] = ((t.groups[g] >> (2 - b)) & 1) ^ NVC_PSEUDO[3 * g + b];
      // The vector is checked rather than the frame, since nvc_check_frame would also reject twins
      // whose value is no callsign.
      const int ok = nvc_check_vector(vec, nullptr);
      uint32_t tv = 0;
      for (int i = 0; i < 28; ++i) tv = (tv << 1) | vec[4 + i];
      if (is_special(NVC_TWINS[r])) {
        // Valid only when the twin carries the replaced byte.
        if (ok == 0) {
          EXPECT_TRUE(crc_b_replaced(tv)) << value << " row " << r;
        }
      } else if (!has_replaced_byte(tv)) {
        // Only a replaced byte in the twin may break the rule.
        EXPECT_EQ(ok, 0) << value << " row " << r;
        ++checked;
      }
    }
  }
  // Guards against a pass by skipping: 400 values times 151 regular rows give at most 60400
  // checks.
  EXPECT_GT(checked, 50000);

  int special_valid = 0;
  // Values are taken in order without asking for a callsign, as only the check fields matter here.
  // The scan stops after the value that brings the count to 4 or more.
  for (uint32_t value = 0; value < 300000 && special_valid < 4; ++value) {
    if (!crc_b_replaced(value)) continue;
    const nvc_frame f = frame_of(value);
    for (int r = 0; r < 153; ++r) {
      if (!is_special(NVC_TWINS[r])) continue;
      nvc_frame t = apply_row(f, NVC_TWINS[r]);
      unsigned char vec[51];
      for (int g = 0; g < 17; ++g)
        for (int b = 0; b < 3; ++b)
          vec[3 * g + b] = ((t.groups[g] >> (2 - b)) & 1) ^ NVC_PSEUDO[3 * g + b];
      special_valid += nvc_check_vector(vec, nullptr) == 0;
    }
  }
  EXPECT_GE(special_valid, 4);
}

TEST(TwinMargin, IdealFramesLeadByWholeWalshDistances) {
  int with_twin = 0;
  for (uint32_t value : valid_values(40, 5)) {
    const std::vector<float> soft = ideal_soft(value);
    const nvc_frame f = frame_of(value);
    // The filler shows whether the function really empties the string when there is no twin.
    char twin[7] = "xxxxxx";
    const double lead = nvc_twin_margin(soft.data(), &f, 0, twin);
    if (lead >= 1e29) {
      EXPECT_STREQ(twin, "");
      continue;
    }
    ++with_twin;
    // Each changed group moves to a Walsh word 4 chips away: 8 per group.
    EXPECT_GE(lead, 16.0);
    EXPECT_EQ(std::fmod(lead, 8.0), 0.0);
    char own[7];
    nv_unpack_call(static_cast<int32_t>(value), own);
    EXPECT_STRNE(twin, own);
    // The plausible-only lead is never smaller.
    EXPECT_GE(nvc_twin_margin(soft.data(), &f, 1, nullptr), lead);
  }
  EXPECT_GT(with_twin, 30);
}

TEST(TwinMargin, InvalidFrameHasNoTwin) {
  const std::vector<float> soft = ideal_soft(99);
  nvc_frame f = frame_of(99);
  f.groups[7] ^= 5;  // no longer a valid frame, nor are its twins
  char twin[7] = "xxxxxx";
  EXPECT_EQ(nvc_twin_margin(soft.data(), &f, 0, twin), 1e30);
  EXPECT_STREQ(twin, "");
}

TEST(TwinMargin, NegativeLeadIsReturned) {
  // Soft values that favour a twin over the frame itself.
  const std::vector<uint32_t> values = valid_values(200, 9);
  for (uint32_t value : values) {
    const nvc_frame f = frame_of(value);
    const nvc_frame t = apply_row(f, NVC_TWINS[0]);
    // Row 0 may lead to a replaced byte or to a value that is no callsign; such frames are passed
    // over until one has a valid twin.
    if (nvc_check_frame(&t, nullptr, nullptr) != 0) continue;
    uint32_t tv = 0;
    nvc_check_frame(&t, nullptr, &tv);
    const std::vector<float> soft = ideal_soft(tv);
    // The soft values are the twin's own, so it scores 119 and the frame, two groups away, 119 - 2
    // * 8 = 103. No other twin can score above 119, so the lead is exactly -16.
    EXPECT_EQ(nvc_twin_margin(soft.data(), &f, 0, nullptr), -16.0);
    return;
  }
  // Reached only when none of the 200 values had a usable twin, so the test cannot pass without
  // its comparison.
  FAIL() << "no frame with a valid first-row twin";
}

}  // namespace
