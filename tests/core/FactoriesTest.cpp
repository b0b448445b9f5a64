// The factories as built (no seams installed) and the copies the core keeps
// of remote-signing records.
#include <gtest/gtest.h>

#include <memory>

#include "engines/base/CEngineFactory.h"
#include "engines/base/ISignatureEngine.h"
#include "logging/CLogTargetFactory.h"
#include "logging/EventLogLogger.h"
#include "remoteconn/CCommandServerFactory.h"
#include "remoteconn/IRemoteConnector.h"
#include "remotesign/CRemoteSignFactory.h"
#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignLogin.h"
#include "remotesign/RemoteSignResult.h"

// Asks the real factories for type numbers they do not know and expects null, then checks that
// objects they build and copies of remote-signing records are independent of each other. Factory
// results are raw pointers, so each goes straight into a unique_ptr, which would also free an
// object returned unexpectedly. No Seams may be alive meanwhile, since its makers would answer
// instead.
TEST(Factories, UnknownTypesGiveNothing) {
  for (int mode : {-1, 8, 100})
    EXPECT_EQ(nullptr, std::unique_ptr<ISignatureEngine>(CEngineFactory::GetEngine(mode)));
  for (int type : {-1, 0, 5})
    EXPECT_EQ(nullptr, std::unique_ptr<ILogTarget>(CLogTargetFactory::GetLogger(type)));
  for (int type : {-1, 2, 3})
    EXPECT_EQ(nullptr, std::unique_ptr<IRemoteSignConnector>(CRemoteSignFactory::GetConnector(type)));
}

TEST(Factories, SyslogTargetsAreDistinctObjects) {
  std::unique_ptr<ILogTarget> first(CLogTargetFactory::GetLogger(LOGGER_EVENTLOG));
  std::unique_ptr<ILogTarget> second(CLogTargetFactory::GetLogger(LOGGER_EVENTLOG));
  ASSERT_NE(nullptr, dynamic_cast<EventLogLogger*>(first.get()));
  ASSERT_NE(nullptr, dynamic_cast<EventLogLogger*>(second.get()));
  // Both objects are still alive here, so equal addresses could only mean a shared instance.
  EXPECT_NE(first.get(), second.get());
}

TEST(RemoteSignRecords, CopiesShareNothingWithTheirSource) {
  unsigned char bytes[] = {1, 2, 3};
  std::unique_ptr<CRemoteSignCertInfo> source(new CRemoteSignCertInfo());
  source->SetCertID(" id ");
  source->SetCertType(3);
  source->SetValidto(wxDateTime(1, wxDateTime::Jan, 2030));
  source->SetCertdata(bytes, 3);
  // A length of 0 counts as no data: the copy must return null although a valid pointer was
  // passed.
  source->SetOCSPRespdata(bytes, 0);
  std::unique_ptr<CRemoteSignCertInfo> copy(new CRemoteSignCertInfo(source.get()));
  // Destroyed before the copy is read, so the checks below cannot lean on the source.
  source.reset();
  EXPECT_EQ(" id ", copy->GetCertID());
  // No setter was called for either flag; with type 3 both must read true.
  EXPECT_TRUE(copy->IsQualified());
  EXPECT_TRUE(copy->IsRequiresTAN());
  EXPECT_EQ(wxDateTime(1, wxDateTime::Jan, 2030), copy->GetValidto());
  ASSERT_EQ(3, copy->GetCertdataLen());
  EXPECT_EQ(3, copy->GetCertdata()[2]);
  EXPECT_EQ(nullptr, copy->GetOCSPRespdata());

  CRemoteSignLogin login("user", "secret");
  login.SetUseremail("u@example.org");
  CRemoteSignLogin loginCopy(&login);
  EXPECT_EQ("secret", loginCopy.GetPassword());
  EXPECT_EQ("u@example.org", loginCopy.GetUseremail());
  EXPECT_TRUE(loginCopy.HashPassword());
  // Copying from null is allowed and empties the record.
  loginCopy.Copy(nullptr);
  EXPECT_EQ("", loginCopy.GetUsername());

  CRemoteSignResult result;
  wxList list;
  list.Append(copy.get());
  result.SetCertificates(&list);
  // Setting the same list again must replace the entries, not append: the count stays 1.
  result.SetCertificates(&list);
  ASSERT_EQ(1u, result.GetCertificates()->GetCount());
  // The result holds its own copy of the entry, so the original stays with its unique_ptr.
  EXPECT_NE(copy.get(), result.GetCertificates()->GetFirst()->GetData());
  result.Clear();
  EXPECT_TRUE(result.GetCertificates()->IsEmpty());
}
