/*
 * Pins the exact version string, so changing the version means changing this test.
 */
#include <gtest/gtest.h>

#include "util/Version.h"

TEST(Version, IsTheServiceVersion) { EXPECT_STREQ("2.4.0.0", Tollomar::Version()); }
