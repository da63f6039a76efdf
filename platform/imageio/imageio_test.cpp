/*
 * Checks that the success code's name reads "ok".
 */
#include <gtest/gtest.h>
#include "imageio.h"
TEST(ImageIo, Placeholder) { EXPECT_STREQ(imageio::CodeName(imageio::Code::Ok), "ok"); }
