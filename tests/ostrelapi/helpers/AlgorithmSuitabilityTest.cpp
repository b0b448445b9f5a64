/*
 * Tests until when a digest algorithm counts as suitable. CAlgorithmSuitability loads a policy
 * from XML, and AlgoSuitabilityChecker holds a pointer to it and answers by digest id with a
 * rating, an end date or a name. The cases run through the shipped policy, a checker without a
 * policy, XML that must be refused, and the mapping from file hash ids to digest ids.
 */
#include <gtest/gtest.h>

#include <string>

#include "ostrelapi/core/AlgoSuitabilityChecker.h"
#include "ostrelapi/core/CAlgorithmSuitability.h"
#include "support/TestSupport.h"

using ostrelapi::core::AlgoSuitabilityChecker;
using ostrelapi::core::CAlgorithmSuitability;
using ostrelapi::core::CDigestAlgoSuitabilityInfo;

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

wxString Day(const wxDateTime& d) { return d.Format("%Y-%m-%d"); }

wxDateTime Date(int y, int m, int d) {
  // wxDateTime::Month counts from 0, so the month goes in less one: Date(2026, 6, 1) casts 5,
  // which is Jun.
  return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(d), static_cast<wxDateTime::Month>(m - 1), y);
}

TEST(AlgorithmSuitability, ShippedPolicyForEveryDigest) {
  CAlgorithmSuitability policy;
  ASSERT_TRUE(policy.Initialize(W(toltest::ResourceDir() + "/AlgorithmSuitabilityPolicy.xml")));
  policy.setModel(-1);
  AlgoSuitabilityChecker checker(&policy, 0);
  checker.setType(0);
  checker.setModel(0);

  // This day lies after 2010-12-31 and 2015-12-31, so ids 1 and 2 are unsuitable, and before
  // 2030-12-31, so ids 4 to 6 are suitable.
  const wxDateTime at = Date(2026, 6, 1);
  struct Row {
    int id;
    const char* name;
    const char* end;
    bool suitable;
  } rows[] = {
      {1, "SHA-1", "2015-12-31", false},  {2, "RIPEMD-160", "2010-12-31", false},
      {4, "SHA-256", "2030-12-31", true}, {5, "SHA-384", "2030-12-31", true},
      {6, "SHA-512", "2030-12-31", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CDigestAlgoSuitabilityInfo info = checker.getDigestAlgoSuitabilityInfo(r.id);
    ASSERT_TRUE(info.isValid());
    EXPECT_EQ(r.name, info.getAlgoName());
    EXPECT_FALSE(info.isNoEnd());
    EXPECT_EQ(r.end, Day(info.getEndDate()));
    EXPECT_EQ(1, info.getSource());  // BNetzA is listed first
    EXPECT_EQ(r.end, Day(checker.getDigestAlgoSuitability(r.id)));
    EXPECT_EQ(r.name, checker.getDigestAlgoNameEx(r.id));
    EXPECT_EQ(r.suitable, policy.isDigestAlgoSuitable(r.id, at));
  }
  // The last day counts; the day after does not.
  EXPECT_TRUE(policy.isDigestAlgoSuitable(4, Date(2030, 12, 31)));
  EXPECT_FALSE(policy.isDigestAlgoSuitable(4, Date(2031, 1, 1)));

  // SOG-IS rates SHA-256 without end.
  checker.setModel(2);
  CDigestAlgoSuitabilityInfo sogis = checker.getDigestAlgoSuitabilityInfo(4);
  ASSERT_TRUE(sogis.isValid());
  EXPECT_TRUE(sogis.isNoEnd());
  EXPECT_EQ(2, sogis.getSource());
  // A bare date cannot say "no end", so such a rating comes back as 9999-12-31; isNoEnd on the
  // info object tells it apart.
  EXPECT_EQ("9999-12-31", Day(checker.getDigestAlgoSuitability(4)));

  // A number nobody rates.
  EXPECT_FALSE(checker.getDigestAlgoSuitabilityInfo(3).isValid());
  // An unrated id gives a date long past rather than an invalid wxDateTime, so a comparison with
  // today fails and Day can still format it.
  EXPECT_EQ("1970-01-01", Day(checker.getDigestAlgoSuitability(3)));
  EXPECT_EQ("unknown (3)", checker.getDigestAlgoNameEx(3));
}

TEST(AlgorithmSuitability, CheckerWithoutPolicyUsesBuiltInDates) {
  AlgoSuitabilityChecker checker(nullptr, 0);
  EXPECT_FALSE(checker.getDigestAlgoSuitabilityInfo(4).isValid());
  // Without a policy the info object is invalid, but date and name still resolve, here to the same
  // dates as under the shipped policy.
  EXPECT_EQ("2030-12-31", Day(checker.getDigestAlgoSuitability(4)));
  EXPECT_EQ("2015-12-31", Day(checker.getDigestAlgoSuitability(1)));
  EXPECT_EQ("RIPEMD-160", checker.getDigestAlgoNameEx(2));
}

TEST(AlgorithmSuitability, BadPolicies) {
  toltest::TempDir dir("policy");
  const char* bad[] = {
      "<algorithmsuitability>",
      "<policy><digest id=\"4\" name=\"SHA-256\"><rating source=\"BNetzA\" "
      "until=\"none\"/></digest></policy>",
      "<algorithmsuitability model=\"7\"><digest id=\"4\"><rating source=\"BNetzA\" until=\"none\"/></digest>"
      "</algorithmsuitability>",
      "<algorithmsuitability><digest id=\"4\"><rating source=\"NIST\" until=\"none\"/>"
      "<rating source=\"BNetzA\" until=\"31.12.2030\"/></digest></algorithmsuitability>",
  };
  // One object takes all the failed loads in turn, so the last check shows that none of them left
  // it half loaded.
  CAlgorithmSuitability policy;
  EXPECT_FALSE(policy.Initialize(W(dir.file("missing.xml"))));
  for (const char* content : bad) {
    toltest::WriteFile(dir.file("bad.xml"), content);
    EXPECT_FALSE(policy.Initialize(W(dir.file("bad.xml")))) << content;
  }
  EXPECT_FALSE(policy.isInitialized());
}

TEST(AlgorithmSuitability, FileHashNumbers) {
  // Each pair is a file hash id and its digest id; 5 and 0 have none and give 0. The two
  // numberings overlap and must not be mixed: 4 is SHA-512 as a file hash id, but SHA-256 as a
  // digest id.
  int pairs[][2] = {{1, 1}, {2, 4}, {3, 5}, {4, 6}, {6, 2}, {5, 0}, {0, 0}};
  for (auto& p : pairs) EXPECT_EQ(p[1], CAlgorithmSuitability::DigestIdFromFileHashId(p[0])) << p[0];
}

}  // namespace
