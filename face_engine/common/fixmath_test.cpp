// Table maths: the generated tables against their formulas and quoted entries, and every
// function against its worked examples.
#include "fixmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <cstdio>

namespace {

constexpr float kDeg = 3.1415927f / 180.0f;

TEST(FixMathTables, EveryEntryMatchesItsFormula) {
  for (int k = 0; k <= 360; ++k) {
    const double r = k * 0.25 * M_PI / 180.0;
    EXPECT_EQ(g_wSin1024[k], static_cast<int>(std::floor(1024.0 * std::sin(r)))) << "sin k=" << k;
    EXPECT_EQ(g_wCOS1024[k], static_cast<int>(std::floor(1024.0 * std::cos(r)))) << "cos k=" << k;
  }
  for (int i = 0; i <= 4096; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::log(1.0 + i / 4096.0));
    EXPECT_EQ(g_pLOG[i], std::strtod(text, nullptr)) << "log i=" << i;
  }
}

TEST(FixMathTables, QuotedEntries) {
  EXPECT_EQ(g_wSin1024[0], 0);
  EXPECT_EQ(g_wSin1024[1], 4);
  EXPECT_EQ(g_wSin1024[120], 511);  // sin 30 degrees is a hair below 0.5 in double
  EXPECT_EQ(g_wSin1024[180], 724);
  EXPECT_EQ(g_wSin1024[360], 1024);
  EXPECT_EQ(g_wCOS1024[0], 1024);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(g_wCOS1024[k], 1023) << k;
  EXPECT_EQ(g_wCOS1024[240], 512);
  EXPECT_EQ(g_wCOS1024[359], 4);
  EXPECT_EQ(g_wCOS1024[360], 0);
  EXPECT_EQ(g_pLOG[0], 0.0);
  EXPECT_EQ(g_pLOG[4096], 0.693147);
}

TEST(FixMath, LsqrtIsFloorOfRoot) {
  struct Case { uint32_t x, root; } cases[] = {
      {0, 0}, {1, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {0xFFFFFFFFu, 65535}, {0xFFFE0001u, 65535}, {0xFFFE0000u, 65534}};
  for (const auto &c : cases) EXPECT_EQ(LSQRT(c.x), c.root) << c.x;
  // Squares and their neighbours across the range.
  for (uint32_t r = 1; r < 65536; r += 97) {
    EXPECT_EQ(LSQRT(r * r), r);
    EXPECT_EQ(LSQRT(r * r - 1), r - 1);
  }
}

TEST(FixMath, Fsqrt) {
  EXPECT_EQ(FSQRT(4.0f), 2.0f);
  EXPECT_EQ(FSQRT(100.0f), 10.0f);
  EXPECT_EQ(FSQRT(2.0f), 1.4142135f);
  EXPECT_GT(FSQRT(0.0f), 0.0f);
  EXPECT_LT(FSQRT(0.0f), 1e-20f);
}

TEST(FixMath, SineAndCosine) {
  struct Case { float degrees, sine; } sines[] = {
      {30, 511 / 1024.0f}, {90, 1}, {270, -1}, {-30, -511 / 1024.0f}, {720.5f, 8 / 1024.0f},
      {0, 0}, {180, 0}, {150, 511 / 1024.0f}, {210, -511 / 1024.0f}, {330, -511 / 1024.0f}};
  for (const auto &c : sines) EXPECT_EQ(FSIN(c.degrees * kDeg), c.sine) << c.degrees;
  EXPECT_EQ(FCOS(0.0f), 1.0f);
  EXPECT_EQ(FCOS(-180 * kDeg), -1.0f);
  EXPECT_LT(FCOS(135 * kDeg), 0.0f);
  EXPECT_GT(FCOS(-45 * kDeg), 0.0f);
  EXPECT_GT(FCOS(300 * kDeg), 0.0f);
  // Just past a quarter turn the cosine is negative; its size keeps the table's coarseness.
  EXPECT_LT(FCOS(90.5f * kDeg), 0.0f);
  EXPECT_NEAR(FCOS(90.5f * kDeg), -0.0442f, 1e-3);
  EXPECT_LT(FCOS(-90.5f * kDeg), 0.0f);
  EXPECT_GT(FCOS(270.5f * kDeg), 0.0f);
  // Far-out and non-finite angles end and stay in range.
  EXPECT_LE(std::fabs(FSIN(1e30f)), 1.0f);
  EXPECT_EQ(FSIN(NAN), 0.0f);
  EXPECT_EQ(FSIN(INFINITY), 0.0f);
}

TEST(FixMath, InverseCosineAndTangent) {
  struct Case { float x, degrees; } acos_cases[] = {{1, 0}, {0.5f, 60}, {0, 89.75f}, {-1, 180}, {2, 0}, {-2, 180}};
  for (const auto &c : acos_cases) EXPECT_FLOAT_EQ(FACOS(c.x), c.degrees * 3.1415927f / 180.0f) << c.x;
  EXPECT_FLOAT_EQ(FATAN(1.0f), 45 * 3.1415927f / 180.0f);
  EXPECT_FLOAT_EQ(FATAN(-1.0f), -45 * 3.1415927f / 180.0f);
  EXPECT_FLOAT_EQ(FATAN(1000.0f), 89.75f * 3.1415927f / 180.0f);
  EXPECT_EQ(FATAN(0.0f), 0.0f);
  // Every result is a quarter-degree step and stays within a step of the true angle.
  for (float x = -1.0f; x <= 1.0f; x += 0.01f) {
    const float degrees = FACOS(x) * 180.0f / 3.1415927f;
    EXPECT_NEAR(degrees * 4.0f, std::round(degrees * 4.0f), 1e-3) << x;
    EXPECT_NEAR(degrees, std::acos(x) * 180.0 / M_PI, 0.6) << x;
  }
}

TEST(FixMath, Exponential) {
  EXPECT_EQ(FEXP(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(FEXP(1.0f), 2.7182788f);  // the sum of the series up to 1/8!
  float e2 = 1.0f;
  for (int i = 0; i < 2; ++i) e2 = static_cast<float>(e2 * 2.718281828459);
  EXPECT_FLOAT_EQ(FEXP(2.5f), e2 * FEXP(0.5f));
  EXPECT_NEAR(FEXP(-3.25f), std::exp(-3.25), 1e-5);
  EXPECT_EQ(FEXP(1000.0f), INFINITY);
  EXPECT_EQ(FEXP(-1000.0f), 0.0f);
}

TEST(FixMath, Logarithms) {
  EXPECT_EQ(FLOG(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(FLOG(2.0f), 0.69314718f);
  EXPECT_FLOAT_EQ(FLOG(8.0f), static_cast<float>(3 * 0.69314718056));
  EXPECT_EQ(FLOG(0.0f), 0.0f);
  EXPECT_EQ(FLOG(-5.0f), 0.0f);
  // Close to the top of an octave the series stays accurate.
  for (float x : {1.999f, 1.5f, 0.3f, 3.99f, 1234.5f, 1e-6f, 1e20f})
    EXPECT_NEAR(FLOG(x), std::log(x), 2e-5 * std::fmax(1.0, std::fabs(std::log(x)))) << x;

  EXPECT_EQ(LLOG(1), 0.0f);
  EXPECT_EQ(LLOG(-7), 0.0f);
  EXPECT_EQ(LLOG(2), 0.693147f);
  EXPECT_EQ(LLOG(4096), static_cast<float>(12 * 0.693147));
  EXPECT_EQ(LLOG(3), static_cast<float>(0.693147 + g_pLOG[2048]));
  // Shifting into the table drops the low 18 bits here: a relative error near 2^-13.
  EXPECT_NEAR(LLOG(0x7FFFFFFF), std::log(2147483647.0), 1e-3);
  // Every octave's edges and a dense low range against the octave found by doubling.
  auto slow = [](uint32_t x) {
    int k = 1;
    while ((uint64_t{1} << k) < x) ++k;
    const uint32_t v = k <= 13 ? x << (13 - k) : x >> (k - 13);
    return static_cast<float>((k - 1) * 0.693147 + g_pLOG[v - 4096]);
  };
  std::vector<uint32_t> xs;
  for (uint32_t x = 2; x < 70000; ++x) xs.push_back(x);
  for (int b = 2; b < 31; ++b)
    for (int64_t d : {-1, 0, 1}) xs.push_back(static_cast<uint32_t>((int64_t{1} << b) + d));
  xs.push_back(0x7FFFFFFF);
  for (uint32_t x : xs) ASSERT_EQ(LLOG(static_cast<int32_t>(x)), slow(x)) << x;
}

TEST(FixMath, RandomFromZero) {
  uint32_t state = 0;
  const uint32_t s1 = 12345u;
  const uint32_t s2 = s1 * 1103515245u + 12345u;
  const uint32_t s3 = s2 * 1103515245u + 12345u;
  const uint32_t value = RANDOM(&state);
  EXPECT_EQ(state, s3);
  EXPECT_EQ(value, ((s1 >> 16) & 0x7FFu) << 20 | ((s2 >> 16) & 0x3FFu) << 10 | ((s3 >> 16) & 0x3FFu));
  for (int i = 0; i < 1000; ++i) EXPECT_LT(RANDOM(&state), 1u << 31);
}

}  // namespace
