#include <gtest/gtest.h>
#include "mmem.h"
TEST(MMem, Placeholder) { EXPECT_EQ(MMemMgrCreate(nullptr, 10), nullptr); }
