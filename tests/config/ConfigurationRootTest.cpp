// The root as a holder: positions, replacing setters, deep copies and the
// two computed answers.
#include <gtest/gtest.h>

#include <memory>

#include "ConfigTestUtil.h"
#include "FakeSerializers.h"

using namespace configtest;
using Tollomar::Configuration::CSignaturePosition;

namespace {

// A root with its constructor values: the reader succeeds without reading.
std::unique_ptr<CConfiguration> NewRoot() {
  // The reader comes from a plain new and is not deleted here, so the tests count on the root to
  // take it over.
  return std::make_unique<CConfiguration>(nullptr, new NoopReader(), nullptr);
}

// Returns a plain new object. The tests hand it to AddPosition and do not delete it themselves,
// not even after adding the same one twice.
CSignaturePosition* Pos(const char* name, bool isDefault) {
  auto* p = new CSignaturePosition();
  p->setName(name);
  p->setDefault(isDefault);
  return p;
}

// Writes the list as one string in list order, a star after each marked name and a blank after
// each entry. A marked A, an unmarked B and a marked C give "A* B C* ", so one comparison covers
// names, order and marks.
std::string Defaults(const CConfiguration& c) {
  std::string out;
  for (wxList::compatibility_iterator n = c.GetPositions()->GetFirst(); n; n = n->GetNext()) {
    auto* p = static_cast<CSignaturePosition*>(n->GetData());
    out += S(p->getName()) + (p->getDefault() ? "*" : "") + " ";
  }
  return out;
}

// The lookup and the check treat marks differently: the lookup answers with the last marked
// position, while the check adds a mark to the first position when none has one.
TEST(ConfigurationRoot, DefaultPosition) {
  auto root = NewRoot();
  EXPECT_EQ(nullptr, root->GetDefaultSignaturePosition());
  // With no positions there is nothing to mark, and the check must neither fail nor add an entry.
  root->CheckDefaultSignaturePosition();
  EXPECT_EQ(0u, root->GetPositions()->GetCount());

  root->AddPosition(Pos("A", true));
  root->AddPosition(Pos("B", false));
  auto* c = Pos("C", true);
  root->AddPosition(c);
  root->AddPosition(c);  // already listed: ignored
  root->AddPosition(nullptr);
  // A and C are both marked, and the later one wins.
  EXPECT_EQ(c, root->GetDefaultSignaturePosition());
  // Two marks are one too many for a single default, yet the check leaves them as they are: it
  // steps in when no mark exists.
  root->CheckDefaultSignaturePosition();
  EXPECT_EQ("A* B C* ", Defaults(*root));

  auto unmarked = NewRoot();
  unmarked->AddPosition(Pos("A", false));
  unmarked->AddPosition(Pos("B", false));
  unmarked->CheckDefaultSignaturePosition();
  EXPECT_EQ("A* B ", Defaults(*unmarked));
}

TEST(ConfigurationRoot, ReplacingSettersTakeOverAndKeepWhatTheyHold) {
  auto root = NewRoot();
  auto* modes = new CSignatureModeDescriptor();
  root->SetSignatureMode(modes);  // the previous one is deleted (LeakSanitizer)
  EXPECT_EQ(modes, root->GetSignatureMode());
  // A setter that deleted the old object before looking at the new one would leave the root with a
  // dangling pointer here. The write through modes and the read through the root below would then
  // touch freed memory.
  root->SetSignatureMode(modes);  // handed what it holds: kept
  modes->SetPDFMode(22);
  EXPECT_EQ(22, root->GetSignatureMode()->GetPDFMode());

  root->SetProxySettings(root->GetProxySetting());
  // Despite its name, the overload with an argument is the setter; the inner call is the getter.
  root->GetPKCS12ModuleDescriptor(root->GetPKCS12ModuleDescriptor());
  root->SetFilestoreProperties(root->GetFilestoreProperties());
  EXPECT_TRUE(root->GetFilestoreProperties()->GetDoctypes()->IsEmpty());

  // Null is accepted and leaves the root without a log DSN, so callers of GetLogDSN have to expect
  // null.
  root->SetLogDSN(nullptr);
  EXPECT_EQ(nullptr, root->GetLogDSN());
  auto* p12 = new CPKCS12ModuleDescriptor();
  root->GetPKCS12ModuleDescriptor(p12);
  EXPECT_EQ(p12, root->GetPKCS12ModuleDescriptor());
}

TEST(ConfigurationRoot, ComputedAnswers) {
  const struct {
    int value;
    const char* code;
    bool openSSL;
  } cases[] = {{0, "DE", false}, {1, "EN", true}, {2, "PL", true}, {3, "DE", false},
               {7, "DE", false}, {-1, "DE", false}};
  // One number feeds two unrelated answers. For the language, 1 gives EN, 2 gives PL and the other
  // values fall back to DE, out of range or not. For the CSP mode, 1 and 2 mean OpenSSL.
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, S(CConfiguration::encodeLanguageCode(c.value))) << c.value;
    auto root = NewRoot();
    root->SetCSPMode(c.value);
    EXPECT_EQ(c.openSSL, root->isCSPModeWithOpenSSL()) << c.value;
  }
}

TEST(ConfigurationRoot, ConstructorValues) {
  auto root = NewRoot();
  EXPECT_EQ(0, root->GetOperationMode());
  EXPECT_EQ(0, root->GetCSPMode());
  EXPECT_EQ(1, root->GetDigestAlgo());
  EXPECT_EQ(3, root->GetEmailThreshold());
  EXPECT_EQ(1, root->GetLoggerTypeId());
  EXPECT_TRUE(root->IsShowSplash());
  EXPECT_FALSE(root->IsStoreXMLComments());
  EXPECT_EQ(2, root->GetPasswordEncoding());
  EXPECT_FALSE(root->UseSignCertInfoFile());
  // No flag is set here: having a file name is enough to turn the answer to true.
  root->SetSignCertInfoFile("/srv/cert.info");
  EXPECT_TRUE(root->UseSignCertInfoFile());
  EXPECT_EQ(7880, root->GetRemoteConnDescriptor()->GetPort());
  EXPECT_FALSE(root->GetRemoteSignDescriptor()->IsActivated());
  EXPECT_FALSE(root->GetProxySetting()->isActivated());
}

TEST(ConfigurationRoot, CopySharesNothingAndKeepsEngineIdZero) {
  // Held by a plain pointer because the source has to die in the middle of the test, before the
  // copy is read.
  auto* source = new CConfiguration(nullptr, new NoopReader(), nullptr);
  source->SetEngineId(7);
  source->SetOperationMode(6);
  source->SetLogLocation("/var/log/tol");
  source->SetPasswordEncoding(1);
  source->AddPosition(Pos("A", false));
  // The mark sits on the second position, so a copy that lost it and marked the first one instead
  // would be noticed.
  source->AddPosition(Pos("B", true));
  AddTwoDocTypes(*source->GetFilestoreProperties());
  AddTwoDocTypes(*source->GetKodakEngineDescriptor());
  source->GetRemoteConnDescriptor()->AddUser(User("admin", "pw"));
  source->GetCSPModuleDescriptor()->SetAdvancedPin("1234");
  source->GetProxySetting()->setHost("proxy");
  source->GetEmailAccount()->SetServer("smtp");

  // The cast to a const pointer selects the constructor that copies from another configuration.
  auto copy = std::make_unique<CConfiguration>(static_cast<const CConfiguration*>(source));
  EXPECT_NE(source->GetFilestoreProperties(), copy->GetFilestoreProperties());
  EXPECT_NE(source->GetPositions()->GetFirst()->GetData(), copy->GetPositions()->GetFirst()->GetData());
  // An assignment that cleared its own lists before reading the source would lose both positions
  // here.
  source->AssignFrom(source);  // itself: nothing changes
  EXPECT_EQ(2u, source->GetPositions()->GetCount());
  delete source;

  // The source had 7; the engine id is the one value set above that the copy does not take over.
  EXPECT_EQ(0, copy->GetEngineId());
  EXPECT_EQ(6, copy->GetOperationMode());
  EXPECT_EQ("/var/log/tol", S(copy->GetLogLocation()));
  EXPECT_EQ(1, copy->GetPasswordEncoding());
  EXPECT_EQ("A B* ", Defaults(*copy));
  EXPECT_EQ("PDF|pdf|1;Tiff|tif|2;", DocTypes(copy->GetFilestoreProperties()->GetDoctypes()));
  EXPECT_EQ("PDF|pdf|1;Tiff|tif|2;", DocTypes(copy->GetKodakEngineDescriptor()->GetDoctypes()));
  EXPECT_EQ("admin|pw;", Users(copy->GetRemoteConnDescriptor()->GetUsers()));
  EXPECT_EQ("1234", S(copy->GetCSPModuleDescriptor()->GetAdvancedPin()));
  EXPECT_EQ("proxy", S(copy->GetProxySetting()->getHost()));
  EXPECT_EQ("smtp", S(copy->GetEmailAccount()->GetServer()));

  // A copy of nothing holds the constructor values.
  CConfiguration fromNull(static_cast<const CConfiguration*>(nullptr));
  EXPECT_EQ(0, fromNull.GetCSPMode());
  EXPECT_EQ(7880, fromNull.GetRemoteConnDescriptor()->GetPort());
  EXPECT_EQ(0u, fromNull.GetPositions()->GetCount());
}

}  // namespace
