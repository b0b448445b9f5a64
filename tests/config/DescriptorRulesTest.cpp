// The few rules the descriptors have: clamps, the e-mail authentication
// flag, the document-type lookup, batch subdirectory names, the duplicate
// rule of the command-interface users and the remote-signing type words.
#include <gtest/gtest.h>

#include <memory>

#include "config/entities/CConfiguration.h"
#include "ConfigTestUtil.h"

using namespace configtest;
using Tollomar::Configuration::RemoteConnUser;

namespace {

// Shows that the two settings treat bad values differently: priorities are pulled to the nearest
// end of 1 to 60, while a batch size below 1 becomes the default 500.
TEST(DescriptorRules, PriorityAndBatchClamps) {
  struct Case {
    int given, filestorePriority, soapPriority, batch;
  };
  // Columns are the given value, the two stored priorities and the stored batch size. 0 gives
  // priority 1 but batch 500; 61 gives priority 60 but stays 61 as a batch size, which has no
  // upper limit in this table.
  const Case cases[] = {{-7, 1, 1, 500}, {0, 1, 1, 500},   {1, 1, 1, 1},
                        {60, 60, 60, 60}, {61, 60, 60, 61}, {1000, 60, 60, 1000}};
  for (const Case& c : cases) {
    CFilestoreProperties filestore;
    filestore.SetPriority(c.given);
    filestore.SetBatchsize(c.given);
    CSOAPNodeDescriptor soap;
    soap.SetPriority(c.given);
    EXPECT_EQ(c.filestorePriority, filestore.GetPriority()) << c.given;
    EXPECT_EQ(c.batch, filestore.GetBatchsize()) << c.given;
    EXPECT_EQ(c.soapPriority, soap.GetPriority()) << c.given;
    // Validity is judged on the given number, not on what the setter would store: 61 is invalid
    // although SetPriority turns it into 60.
    EXPECT_EQ(c.given >= 1 && c.given <= 60, CSOAPNodeDescriptor::isValidPriority(c.given)) << c.given;
  }
  EXPECT_EQ(2, CFilestoreProperties::DefaultPriorirty());
  EXPECT_EQ(2, CSOAPNodeDescriptor::DefaultPriorirty());
  EXPECT_TRUE(CSOAPNodeDescriptor().HasValidPriority());

  // The other engines store their intervals unclamped.
  CKodakEngineDescriptor kodak;
  kodak.SetPriority(-3);
  EXPECT_EQ(-3, kodak.GetPriority());
  CKofaxEngineDescriptor kofax;
  kofax.SetIdxPriority(0);
  EXPECT_EQ(0, kofax.GetIdxPriority());
}

// The flag is worked out again by each of the two setters and is true while both texts are
// non-empty. The order of the calls must not matter, hence the second account that gets its
// password first.
TEST(DescriptorRules, EmailAuthenticationFollowsUserAndPassword) {
  CEmailAccountDescriptor account;
  account.SetUser("mailer");
  EXPECT_FALSE(account.IsAuthentication());
  account.SetPasswd("pw");
  EXPECT_TRUE(account.IsAuthentication());
  account.SetUser("");
  EXPECT_FALSE(account.IsAuthentication());

  CEmailAccountDescriptor reversed;
  reversed.SetPasswd("pw");
  EXPECT_FALSE(reversed.IsAuthentication());
  reversed.SetUser("mailer");
  EXPECT_TRUE(reversed.IsAuthentication());

  // Set directly, the flag is copied as it stands.
  CEmailAccountDescriptor forced;
  // This account has neither user nor password, so a copy that worked the flag out again instead
  // of taking it over would come out false.
  forced.SetAuthentication(true);
  CEmailAccountDescriptor copy(&forced);
  EXPECT_TRUE(copy.IsAuthentication());
}

// The lookup is shared by all four holders; run it on each.
template <typename Holder>
void CheckDoctypeLookup() {
  // Holder needs a default constructor, AddDoctype, GetDoctype and GetDoctypes. The added types
  // are not deleted here; they belong to the holder.
  Holder holder;
  EXPECT_EQ(nullptr, holder.GetDoctype("pdf"));
  holder.AddDoctype(nullptr);
  EXPECT_EQ(0u, holder.GetDoctypes()->GetCount());

  auto* first = new CDocTypeDscr();
  first->SetExtension("pdf");
  first->SetOpenMode(1);
  // Differs from the first in case only, so both match "pdf" and the lookup has to choose between
  // them.
  auto* second = new CDocTypeDscr();
  second->SetExtension("PDF");
  // Keeps its empty extension, which makes it the match for a lookup of "" rather than an entry to
  // be skipped.
  auto* empty = new CDocTypeDscr();
  holder.AddDoctype(first);
  holder.AddDoctype(second);
  holder.AddDoctype(empty);
  holder.AddDoctype(first);  // already held: ignored, not listed twice
  EXPECT_EQ(3u, holder.GetDoctypes()->GetCount());

  const struct {
    const char* extension;
    CDocTypeDscr* expected;
  } cases[] = {{"pdf", second}, {"Pdf", second}, {".pdf", nullptr}, {"pd", nullptr},
               {"pdf ", nullptr}, {"", empty},   {"tif", nullptr}};
  // The whole extension is compared: a leading dot, a trailing blank or a mere beginning such as
  // "pd" finds nothing.
  for (const auto& c : cases) EXPECT_EQ(c.expected, holder.GetDoctype(c.extension)) << c.extension;
}

TEST(DescriptorRules, DoctypeLookupTakesTheLastMatchIgnoringCase) {
  CheckDoctypeLookup<CFilestoreProperties>();
  CheckDoctypeLookup<CKodakEngineDescriptor>();
  CheckDoctypeLookup<CKofaxEngineDescriptor>();
  CheckDoctypeLookup<CKofaxXmlEngineDescriptor>();
}

TEST(DescriptorRules, BatchSubdirectoryName) {
  const struct {
    bool inSubdir;
    const char *prefix, *suffix, *batch, *expected;
  } cases[] = {{true, "B_", "_in", "815", "B_815_in"},   {false, "B_", "_in", "815", ""},
               {true, "", "", "815", "815"},             {true, "B_", "_in", "", "B__in"},
               {true, "", "", "", ""},                   {true, "B_", "_in", "a/b%d", "B_a/b%d_in"},
               {true, "%s", "%d", "x", "%sx%d"}};
  // The name is prefix, batch and suffix joined as they stand. "%s", "x" and "%d" give "%sx%d", so
  // the parts must not be used as a format string, and a slash in the batch name is kept. With the
  // switch off the result is empty.
  for (const auto& c : cases) {
    CKofaxXmlEngineDescriptor d;
    d.SetDocsInBatchSubdir(c.inSubdir);
    d.SetBatchSubdirPrefix(c.prefix);
    d.SetBatchSubdirSuffix(c.suffix);
    EXPECT_EQ(c.expected, S(d.BuildBatchSubdir(c.batch))) << c.batch;
  }
}

// Two users are the same when name and password both match ignoring case. So "ADMIN" with "secret"
// repeats "admin" with "Secret", while "admin" with "other" is a second entry.
TEST(DescriptorRules, AddUserRefusesDuplicatesIgnoringCase) {
  CRemoteConnDescriptor conn(false);
  auto* admin = User("admin", "Secret");
  conn.AddUser(admin);
  conn.AddUser(User("ADMIN", "secret"));  // duplicate: deleted
  conn.AddUser(User("admin", "other"));   // same name, other password: kept
  conn.AddUser(nullptr);
  // The same pointer has to be told apart from an equal user: deleting it as a duplicate would
  // leave a dangling entry in the list.
  conn.AddUser(admin);  // already held: kept once, not deleted
  EXPECT_EQ("admin|Secret;admin|other;", Users(conn.GetUsers()));
  EXPECT_TRUE(conn.FindUser(admin));

  CRemoteConnDescriptor empty(false);
  // FindUser merely compares, so the probe stays with the test and needs its own owner.
  std::unique_ptr<RemoteConnUser> probe(User("admin", "Secret"));
  EXPECT_FALSE(empty.FindUser(probe.get()));
}

TEST(DescriptorRules, SetUsersReplacesTheList) {
  CRemoteConnDescriptor conn(false);
  conn.AddUser(User("old", "pw"));
  wxList given;
  given.Append(User("a", "pw"));
  given.Append(User("A", "PW"));  // equal by the duplicate rule: dropped
  given.Append(User("b", "pw"));
  // The users change hands but the list object does not. A wxList does not delete its contents
  // unless told to, so the Clear below drops just the caller's entries.
  conn.SetUsers(&given);
  given.Clear();  // the items now belong to the descriptor
  EXPECT_EQ("a|pw;b|pw;", Users(conn.GetUsers()));

  // A list that shares users with the descriptor's own keeps them alive.
  wxList shared;
  // Holds a but not b. Deleting all old users before looking at the new list would destroy a as
  // well.
  shared.Append(conn.GetUsers()->GetFirst()->GetData());
  conn.SetUsers(&shared);
  shared.Clear();
  EXPECT_EQ("a|pw;", Users(conn.GetUsers()));

  // Given its own list, the descriptor ends up empty, unlike with the separate list above. To keep
  // users, pass a list of your own that holds them.
  conn.SetUsers(conn.GetUsers());
  EXPECT_EQ(0u, conn.GetUsers()->GetCount());
}

// Unknown numbers fall back to the words for 0. The two ranges differ: 3 is QUALIFIED as a
// signature type but already unknown as a connector type.
TEST(DescriptorRules, RemoteSignTypeWords) {
  const struct {
    int type;
    const char *connector, *signature;
  } cases[] = {{0, "SIGNME", "CERTSELECTED"},  {1, "SWISSCOM", "BASE"}, {2, "FPSIGN", "ADVANCED"},
               {3, "SIGNME", "QUALIFIED"},     {4, "SIGNME", "CERTSELECTED"},
               {-1, "SIGNME", "CERTSELECTED"}, {7, "SIGNME", "CERTSELECTED"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.connector, S(CRemoteSignDescriptor::EncodeConnectorType(c.type))) << c.type;
    EXPECT_EQ(c.signature, S(CRemoteSignDescriptor::EncodeSignatureType(c.type))) << c.type;
    CRemoteSignDescriptor d(false);
    d.SetConnectorType(c.type);
    d.SetSignatureType(c.type);
    // The object's own words must agree with the static functions, also for numbers out of range.
    EXPECT_EQ(c.connector, S(d.GetConnectorTypeStr()));
    EXPECT_EQ(c.signature, S(d.GetSignatureTypeStr()));
  }
}

}  // namespace
