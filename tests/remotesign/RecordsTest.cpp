// The value records of remote signing: conversions of the dialects'
// certificate descriptions, the document-API certificate, and setters
// that are handed the record's own bytes or objects.
#include <gtest/gtest.h>

#include <memory>

#include "config/entities/FileSignSettings.h"
#include "ostrelapi/core/CRemoteSignCertificate.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignResult.h"
#include "remotesign/signme/SignMeCertInfo.h"
#include "remotesign/signme/SignMeResponse.h"
#include "remotesign/swisscom/SwisscomCertInfo.h"

namespace {

// The five values differ, so checking one byte shows which position was copied: index 1 holds
// 0x82, index 3 holds 0x02.
unsigned char kBytes[] = {0x30, 0x82, 0x01, 0x02, 0x03};

// Being a template, it fills any record with these setter names, whichever dialect it belongs to.
// The end of validity and the signing time offset stay unset, so tests can check their defaults or
// set them afterwards.
template <typename Description>
void Fill(Description& d, int type) {
  d.SetCertID(" id-1 ");
  d.SetCertType(type);
  d.SetSubject("CN=Signer");
  d.SetIssuer("CN=CA");
  d.SetSerialnum("0A");
  d.SetSubjectEmail("signer@example.test");
  d.SetSubjectCountry("DE");
  d.SetSubjectOrganisation("Org");
  d.SetFingerprintSha1("AB:CD");
  d.SetValidfrom(wxDateTime(1, wxDateTime::Jan, 2024));
  d.SetCertdata(kBytes, 5);
  // A valid pointer with length 0 counts as no data; the conversion test expects a null pointer to
  // come out.
  d.SetOCSPRespdata(kBytes, 0);
  d.SetX509CRLdata(kBytes, 2);
}

}  // namespace

TEST(RemoteCertificates, ConversionsKeepKnownTypesAndTheOffsetOfTheirDialect) {
  const struct {
    // Types 0 to 3 keep their value; anything outside that range, here 7 and -1, has to become 0.
    int from, to;
  } types[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 0}, {-1, 0}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.from);
    std::unique_ptr<CSignMeCertInfo> signMe(new CSignMeCertInfo());
    Fill(*signMe, t.from);
    CRemoteSignCertInfo fromSignMe(signMe.get());
    // Destroying the source before the checks means the converted record must hold its own copy of
    // the bytes and texts; a borrowed pointer would dangle here.
    signMe.reset();
    EXPECT_EQ(t.to, fromSignMe.GetCertType());
    EXPECT_EQ(0, fromSignMe.GetSigningTimeOffsetSeconds());
    EXPECT_EQ(" id-1 ", fromSignMe.GetCertID());
    ASSERT_EQ(5, fromSignMe.GetCertdataLen());
    EXPECT_EQ(0x03, fromSignMe.GetCertdata()[4]);
    EXPECT_EQ(nullptr, fromSignMe.GetOCSPRespdata());
    EXPECT_EQ(2, fromSignMe.GetX509CRLdataLen());

    CSwisscomCertInfo swisscom;
    Fill(swisscom, t.from);
    swisscom.SetSigningTimeOffsetSeconds(30);
    // The extra copy makes the offset of 30 seconds survive two steps: Swisscom record to Swisscom
    // record, then to the common record.
    CSwisscomCertInfo swisscomCopy(&swisscom);
    CRemoteSignCertInfo fromSwisscom(&swisscomCopy);
    EXPECT_EQ(t.to, fromSwisscom.GetCertType());
    EXPECT_EQ(30, fromSwisscom.GetSigningTimeOffsetSeconds());
    EXPECT_EQ(wxDateTime(1, wxDateTime::Jan, 2024), fromSwisscom.GetValidfrom());
  }
  // The cast selects the sign-me conversion for a null source, which must give an empty record
  // instead of crashing.
  CRemoteSignCertInfo none(static_cast<CSignMeCertInfo*>(nullptr));
  EXPECT_EQ(0, none.GetCertdataLen());
  EXPECT_FALSE(none.GetValidto().IsValid());
}

TEST(RemoteCertificates, DocumentApiCertificateCarriesNamesBytesAndOffset) {
  CRemoteSignCertInfo info;
  Fill(info, 3);
  info.SetSigningTimeOffsetSeconds(-12);
  // The builder hands over ownership, so the smart pointer deletes the certificate. Display name
  // and common name are both expected to come from the subject.
  std::unique_ptr<ostrelapi::core::CRemoteSignCertificate> certificate(info.buildRemoteSignCertificate());
  EXPECT_EQ("CN=Signer", certificate->getDisplayName());
  EXPECT_EQ("CN=Signer", certificate->getCommonName());
  EXPECT_EQ("signer@example.test", certificate->getEmail());
  EXPECT_EQ("CN=CA", certificate->getIssuerName());
  EXPECT_EQ("0A", certificate->getSerialNumber());
  EXPECT_EQ("AB:CD", certificate->getFingerPrint());
  EXPECT_EQ(5, certificate->getCertRawLength());
  // Compares addresses, not contents: the certificate must have its own buffer, apart from the
  // record's.
  EXPECT_NE(info.GetCertdata(), certificate->getCertRaw());
  EXPECT_EQ(-12, certificate->getSigningTimeOffsetSecs());

  CRemoteSignCertInfo empty;
  std::unique_ptr<ostrelapi::core::CRemoteSignCertificate> bare(empty.buildRemoteSignCertificate());
  EXPECT_EQ(nullptr, bare->getCertRaw());
  EXPECT_FALSE(bare->getValidFrom().IsValid());
}

TEST(RemoteRecords, SettersTakeTheRecordsOwnBytesAndObjects) {
  CRemoteSignCertInfo info;
  info.SetCertdata(kBytes, 5);
  // Source and destination are the same buffer, so a setter that freed the old bytes before
  // copying would read released memory.
  info.SetCertdata(info.GetCertdata(), info.GetCertdataLen());
  ASSERT_EQ(5, info.GetCertdataLen());
  EXPECT_EQ(0x30, info.GetCertdata()[0]);
  // Starts inside the record's own buffer: two bytes from offset 1 are 0x82 and 0x01, so 0x82 must
  // end up first.
  info.SetCertdata(info.GetCertdata() + 1, 2);
  ASSERT_EQ(2, info.GetCertdataLen());
  EXPECT_EQ(0x82, info.GetCertdata()[0]);
  // A negative length clears the data even though the pointer is valid.
  info.SetCertdata(kBytes, -1);
  EXPECT_EQ(nullptr, info.GetCertdata());

  CRemoteSignResult result;
  result.SetSigndata(kBytes, 5);
  result.SetSigndata(result.GetSigndata(), result.GetSigndataLen());
  EXPECT_TRUE(result.HasSigndata());
  Fill(info, 2);
  result.SetSigncert(&info);
  result.SetSigncert(result.GetSigncert());
  ASSERT_NE(nullptr, result.GetSigncert());
  EXPECT_EQ(2, result.GetSigncert()->GetCertType());
  wxList list;
  list.Append(&info);
  // The same object is appended twice on purpose: the count of 2 below shows that duplicates are
  // kept. A wxList does not delete its elements by default, so a stack object may sit in it.
  list.Append(&info);
  result.SetCertificates(&list);
  wxList* own = result.GetCertificates();
  // Handing back the record's own list must change nothing. Emptying the old list before copying
  // would leave no entries, and the pointer has to stay the same too.
  result.SetCertificates(own);
  EXPECT_EQ(own, result.GetCertificates());
  EXPECT_EQ(2u, own->GetCount());

  CRemoteSignInput input;
  Tollomar::Configuration::CFileSignSettings settings;
  settings.setReason("why");
  input.SetSignSettings(&settings);
  input.SetSignSettings(input.GetSignSettings());
  ASSERT_NE(nullptr, input.GetSignSettings());
  EXPECT_EQ("why", input.GetSignSettings()->getReason());
  input.SetHashvalue(kBytes, 5);
  // Takes the tail of the stored hash, offset 3 with length 2, which leaves 0x02 and 0x03.
  input.SetHashvalue(input.GetHashvalue() + 3, 2);
  ASSERT_EQ(2, input.GetHashvalueLen());
  EXPECT_EQ(0x02, input.GetHashvalue()[0]);

  CSignMeResponse reply;
  CSignMeCertInfo signer;
  Fill(signer, 1);
  reply.SetSignerCertificate(&signer);
  reply.SetSignerCertificate(reply.GetSignerCertificate());
  ASSERT_NE(nullptr, reply.GetSignerCertificate());
  EXPECT_EQ("CN=Signer", reply.GetSignerCertificate()->GetSubject());
}

TEST(RemoteRecords, ValidationDataComesOnlyWithTheSignCertificate) {
  const struct {
    int ocsp, crl;
    // True puts the data on the sign certificate, false on the signer OCSP certificate. Either
    // kind of data is enough, but only on the former, so the last row expects false although both
    // kinds are present.
    bool onSigner;
    bool expected;
  } rows[] = {{5, 0, true, true}, {0, 5, true, true}, {0, 0, true, false}, {5, 5, false, false}};
  for (const auto& r : rows) {
    CRemoteSignResult result;
    CRemoteSignCertInfo info;
    info.SetOCSPRespdata(kBytes, r.ocsp);
    info.SetX509CRLdata(kBytes, r.crl);
    if (r.onSigner)
      result.SetSigncert(&info);
    else
      result.SetSignerOCSPCertificate(&info);
    // The row's values are streamed into the message because the loop sets no trace that would
    // identify a failing row.
    EXPECT_EQ(r.expected, result.IsAddDSSInformation()) << r.ocsp << " " << r.crl << " " << r.onSigner;
  }
}
