/*
 * Tests the digests of CFileHash as hex text from getHashString and as raw bytes from getRawHash
 * and, for data in memory, getRawHashBuffer. A small id chooses the algorithm, and a table of
 * known digests pins each id to its algorithm. The raw calls return an array the caller must free
 * and set its length through a reference. One test also runs DigestFile on a path that
 * getHashString has just hashed, to show that a remembered digest is not given out for changed
 * bytes or another algorithm.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/hash/CFileHash.h"
#include "support/TestSupport.h"

using ostrelapi::hash::CFileHash;

namespace {

// The digests are lower-case hex, since they are compared as text with the results of
// getHashString and bin2Hex. The three inputs are the text abc, no bytes at all, and the letter a
// a million times.
struct Vector {
  int id;
  const char* abc;
  const char* empty;
  const char* millionA;
};

// The order matters: RememberedDigestOnlyForTheUnchangedFile takes SHA-1 from index 0 and SHA-256
// from index 1, so new rows belong at the end. There is no row for id 5, which FailuresGiveNothing
// expects to be refused.
const Vector kVectors[] = {
    {1, "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {2, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {3, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {4,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44"
     "23643ce80e2a9ac94fa54ca49f",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931"
     "bd47417a81a538327af927da3e",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c"
     "5c2c49aa2e4eadb217ad8cc09b"},
    {6, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", "9c1185a5c5e9fc54612808977ee8f548b2258d31",
     "52783243c1697bdbe16d37f97f68f08325dc1528"},
};

class FileHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toltest::WriteFile(dir_.file("abc"), "abc");
    toltest::WriteFile(dir_.file("empty"), "");
    // Larger than the read buffer, so the digest spans many reads.
    toltest::WriteFile(dir_.file("million"), std::string(1000000, 'a'));
  }
  wxString Path(const char* name) { return wxString::FromUTF8(dir_.file(name).c_str()); }
  // Members are built before SetUp runs, so the folder is there when the files are written.
  // googletest makes a new fixture object for each test, so a file rewritten in one test does not
  // reach another.
  toltest::TempDir dir_{"filehash"};
};

TEST_F(FileHashTest, KnownVectorsForEveryAlgorithm) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.id);
    EXPECT_EQ(v.abc, CFileHash::getHashString(Path("abc"), v.id, ostrelapi::core::StopToken::Never()));
    EXPECT_EQ(v.empty, CFileHash::getHashString(Path("empty"), v.id, ostrelapi::core::StopToken::Never()));
    EXPECT_EQ(v.millionA,
              CFileHash::getHashString(Path("million"), v.id, ostrelapi::core::StopToken::Never()));

    int length = -1;
    // The unique_ptr frees the array with delete[] even when a failed ASSERT leaves the test
    // early.
    std::unique_ptr<unsigned char[]> raw(
        CFileHash::getRawHash(Path("abc"), v.id, length, ostrelapi::core::StopToken::Never()));
    ASSERT_NE(nullptr, raw);
    // The raw form in hex must match the text form: for id 1 that is 20 bytes and 40 digits.
    EXPECT_EQ(v.abc, CFileHash::bin2Hex(raw.get(), length));

    std::unique_ptr<unsigned char[]> mem(
        CFileHash::getRawHashBuffer(reinterpret_cast<const unsigned char*>("abc"), 3, v.id, length));
    ASSERT_NE(nullptr, mem);
    EXPECT_EQ(v.abc, CFileHash::bin2Hex(mem.get(), length));
  }
}

TEST_F(FileHashTest, FailuresGiveNothing) {
  // Set to 7, so the 0 expected after the failure must have been written by the call.
  int length = 7;
  EXPECT_EQ("", CFileHash::getHashString(Path("missing"), 2, ostrelapi::core::StopToken::Never()));
  EXPECT_EQ(nullptr, CFileHash::getRawHash(Path("missing"), 2, length, ostrelapi::core::StopToken::Never()));
  EXPECT_EQ(0, length);
  // 5 and 0 are no algorithm ids.
  for (int id : {0, 5, 7, -1}) {
    length = 7;
    EXPECT_EQ("", CFileHash::getHashString(Path("abc"), id, ostrelapi::core::StopToken::Never())) << id;
    EXPECT_EQ(nullptr, CFileHash::getRawHash(Path("abc"), id, length, ostrelapi::core::StopToken::Never()))
        << id;
    EXPECT_EQ(0, length);
  }
  // A folder opens but cannot be read.
  EXPECT_EQ("", CFileHash::getHashString(wxString::FromUTF8(dir_.path().c_str()), 2,
                                         ostrelapi::core::StopToken::Never()));
}

// The hash event's digest serves the signing read of the same file only
// while the file is unchanged: rewritten with the same size and its old
// modification time, or asked for with another algorithm, it is read anew.
TEST_F(FileHashTest, RememberedDigestOnlyForTheUnchangedFile) {
  const std::string path = dir_.file("abc");
  auto digest = [&](const EVP_MD* md) {
    std::vector<unsigned char> out;
    // EXPECT and not ASSERT, because ASSERT returns without a value, which a lambda returning a
    // string cannot do.
    EXPECT_TRUE(ostrelapi::core::ossl::DigestFile(path, md, &out, ostrelapi::core::StopToken::Never()));
    return std::string(CFileHash::bin2Hex(out.data(), static_cast<int>(out.size())).utf8_str());
  };
  EXPECT_EQ(kVectors[1].abc, CFileHash::getHashString(Path("abc"), 2, ostrelapi::core::StopToken::Never()));
  EXPECT_EQ(kVectors[1].abc, digest(EVP_sha256()));
  // SHA-256 was asked for just before, so a digest handed out without regard to the algorithm
  // would show here.
  EXPECT_EQ(kVectors[0].abc, digest(EVP_sha1()));

  struct stat before;
  ASSERT_EQ(0, stat(path.c_str(), &before));
  // Hashed again after the SHA-1 call, so a SHA-256 digest of the old bytes is the latest one when
  // the file is rewritten.
  EXPECT_EQ(kVectors[1].abc, CFileHash::getHashString(Path("abc"), 2, ostrelapi::core::StopToken::Never()));
  // Three bytes as before, and the old modification time is put back below, so neither size nor
  // mtime gives the change away. utimensat cannot set the change time, so that one is not
  // restored.
  toltest::WriteFile(path, "xyz");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  EXPECT_EQ("3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282", digest(EVP_sha256()));
}

TEST(FileHash, Bin2Hex) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  // Each byte gives two digits, so 0x0f becomes 0f and not f.
  EXPECT_EQ("000fa5ff", CFileHash::bin2Hex(bytes, 4));
  EXPECT_EQ("", CFileHash::bin2Hex(bytes, 0));
  EXPECT_EQ("", CFileHash::bin2Hex(nullptr, 4));
}

}  // namespace
