// The one text form of a file identity in the service's records.
#include <gtest/gtest.h>

#include <string>

#include "util/FileIdentity.h"

namespace {

FileIdentity Sample() {
  FileIdentity id;
  id.exists = id.regular = true;
  id.device = static_cast<dev_t>(18446744073709551615ULL);
  id.inode = 9;
  id.size = 123;
  id.modified = 1700000000123456789LL;
  id.changed = -5;
  return id;
}

TEST(FileIdentityRecord, EveryFieldComesBackAndNoneIsOne) {
  const FileIdentity id = Sample();
  EXPECT_EQ("1,0,18446744073709551615,9,123,1700000000123456789,-5", id.ToRecord());
  FileIdentity read;
  ASSERT_TRUE(FileIdentity::FromRecord(id.ToRecord(), &read));
  EXPECT_TRUE(read.Same(id));
  EXPECT_EQ(id.changed, read.changed);
  EXPECT_TRUE(read.regular);
  EXPECT_FALSE(read.directory);

  EXPECT_EQ("-", FileIdentity().ToRecord());
  ASSERT_TRUE(FileIdentity::FromRecord("-", &read));
  EXPECT_FALSE(read.exists);
}

// The earlier form without the change time still reads, the change time
// then unknown; anything else is damage and changes nothing.
TEST(FileIdentityRecord, TheEarlierFormReadsAndDamageIsRefused) {
  FileIdentity read;
  ASSERT_TRUE(FileIdentity::FromRecord("0,1,7,8,4096,99", &read));
  EXPECT_TRUE(read.exists && read.directory && !read.regular);
  EXPECT_EQ(0, read.changed);
  EXPECT_EQ(99, read.modified);

  for (const char* damaged : {"", "1,0,7,8,1,2,3,4", "1,0,7,8,1", "2,0,7,8,1,2,3", "1,0,-7,8,1,2,3",
                              "1,0,7,8,-1,2,3", "1,0,7,8,1,2,3x", "1,0,7,,1,2,3", "1,0,07,8,1,2,3",
                              "1,0,18446744073709551616,8,1,2,3", " 1,0,7,8,1,2,3", "--"}) {
    SCOPED_TRACE(damaged);
    FileIdentity kept = Sample();
    EXPECT_FALSE(FileIdentity::FromRecord(damaged, &kept));
    EXPECT_EQ(Sample().ToRecord(), kept.ToRecord());
  }
}

}  // namespace
