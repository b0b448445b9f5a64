/*
 * Exercises signing and verification with a key held in a PKCS#12 file: listing certificates,
 * opening sessions, writing CMS and raw digest signatures, and refusing bad input. The fixture
 * gives each test its own folder, a small document and an open session, and its helper sends that
 * document through the provider with a chosen property value and hash id. Where a signature
 * succeeds, OpenSSL-based helpers often judge it beside the provider's own verification, so that
 * one does not merely confirm the other. Password, CA path, chain flag and attached policy stay
 * set on the provider between calls, so the order of steps inside a test matters.
 */
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/evp.h>

#include "ApiTestSupport.h"
#include "ostrelapi/core/CAlgorithmSuitability.h"
#include "ostrelapi/core/ErrorCodes.h"

namespace toltest::pkcs12signingtest {

using namespace ostrelapi::core;

namespace {

// Goes through UTF-8 so that wxString values can be compared with plain literals and streamed into
// failure messages.
std::string U(const wxString& s) { return std::string(s.utf8_str()); }

// The list stores untyped pointers and does not delete them by itself, so each one is cast back to
// CCertRaw and freed before the list goes. Pointers taken from the list are dangling after this
// call.
void DeleteList(wxList* list) {
  for (auto node = list->GetFirst(); node; node = node->GetNext())
    delete static_cast<CCertRaw*>(node->GetData());
  delete list;
}

// Returns -1 when the bytes do not parse as a DER CMS, so a broken file cannot pass for one with
// zero certificates.
int CertificatesIn(const std::string& signature) {
  std::string der = ReadFile(signature);
  // The d2i call moves this pointer past what it has parsed, so it gets a separate variable rather
  // than the string's own data pointer.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  if (cms == nullptr) return -1;
  STACK_OF(X509)* certs = CMS_get1_certs(cms);
  int n = sk_X509_num(certs);
  // The get1 call hands out its own references, so the certificates must be released along with
  // the stack, independently of the CMS freed next.
  sk_X509_pop_free(certs, X509_free);
  CMS_ContentInfo_free(cms);
  return n;
}

class Pkcs12Signing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signer_.certificate);
    // The null test comes first so that a missing session fails the assertion instead of crashing.
    // A fatal failure in SetUp also keeps the test body from running.
    ASSERT_TRUE(signer_.session && signer_.session->isSessionOpen());
    document_ = dir_.file("document.pdf");
    // The bare LF ends matter: if signing or checking turned them into CRLF, the digest would
    // cover other bytes than the file holds.
    WriteFile(document_, "%PDF-1.4\nsome document\nwith bare LF lines\n");
  }

  // Signs with the fixture's own certificate and session, using whatever state they have at that
  // moment. Tests that need another certificate, a null argument or another session call
  // SignDocument directly. The default hash id 1 is SHA-256.
  CSignatureStatus Sign(int properties, const std::string& target, int hash = 1) {
    CSignatureDescriptor d;
    d.setProperties(properties);
    d.setSignatureHashAlgo(hash);
    return signer_.provider.SignDocument(W(document_), W(target), &d, signer_.certificate.get(),
                                         signer_.session.get(), ostrelapi::core::StopToken::Never());
  }

  // Declared first and therefore destroyed last, so the folder outlives the signer.
  TempDir dir_{"tol-p12"};
  Pkcs12Signer signer_;
  std::string document_;
};

}  // namespace

TEST_F(Pkcs12Signing, ListsTheFileKeyCertificateFirst) {
  wxList* all = signer_.provider.GetCertificates(false);
  ASSERT_NE(nullptr, all);
  // Fatal on purpose, since both ends of the list are dereferenced next. With exactly two entries,
  // first and last are the signer and the CA.
  ASSERT_EQ(2u, all->GetCount());
  auto* first = static_cast<CCertRaw*>(all->GetFirst()->GetData());
  auto* second = static_cast<CCertRaw*>(all->GetLast()->GetData());
  EXPECT_EQ("Mail Signer", U(first->getSignerCN()));
  EXPECT_EQ(CSignatureProvider::CSP_PKCS12, first->getOrigin().cspMode);
  EXPECT_TRUE(second->isCaCert());
  DeleteList(all);

  // The argument true narrows the list to certificates that can sign, so the CA entry drops out
  // and one remains.
  wxList* signing = signer_.provider.GetCertificates(true);
  ASSERT_NE(nullptr, signing);
  EXPECT_EQ(1u, signing->GetCount());
  DeleteList(signing);

  // Three spellings of one serial number: ignoring case, colons and leading zeros, each of them
  // comes down to c0001. The lookup has to treat them alike.
  for (const char* serial : {"0C0001", "c0001", "0c:00:01"}) {
    std::unique_ptr<CCertRaw> found(signer_.provider.GetCertificate(serial));
    ASSERT_NE(nullptr, found) << serial;
    EXPECT_EQ("Mail Signer", U(found->getSignerCN()));
  }
  EXPECT_EQ(nullptr, signer_.provider.GetCertificate("FFFF"));
  EXPECT_EQ(nullptr, signer_.provider.GetCertificate(nullptr));
}

TEST_F(Pkcs12Signing, AWrongPasswordOpensNothing) {
  signer_.provider.setSoftcertPassword("Geheim-77");
  EXPECT_EQ(nullptr, signer_.provider.GetCertificates(false));
  // A refused open still returns a session object, closed and carrying the error code, so callers
  // must test isSessionOpen and not just the pointer.
  std::unique_ptr<CSignSession> refused(signer_.provider.OpenSignSession(signer_.certificate.get()));
  ASSERT_NE(nullptr, refused);
  EXPECT_FALSE(refused->isSessionOpen());
  EXPECT_EQ(ErrorCode::PIN_INCORRECT, refused->getErrorCode());
  // The error text may be shown or logged, so it must not repeat the password that was tried.
  EXPECT_EQ(std::string::npos, U(refused->getErrorDescription()).find("Geheim-77"));

  // A password given to the silent call replaces the configured one.
  std::unique_ptr<CSignSession> opened(signer_.provider.OpenSignSessionSilent(
      signer_.certificate.get(), W(TestPki::Get().p12Password())));
  EXPECT_TRUE(opened->isSessionOpen());
  // Unlike a wrong password, a null certificate yields no session object at all.
  EXPECT_EQ(nullptr, signer_.provider.OpenSignSession(nullptr));
}

TEST_F(Pkcs12Signing, DetachedAndEnvelopingSignaturesVerifyAndTamperingIsCaught) {
  struct Case {
    int properties;
    const char* name;
    // The code expected once the document has changed. A detached signature (properties 0) covers
    // the outside file, so its own check breaks. An enveloping one (properties 8) carries its
    // content and still holds by itself, so what fails is the comparison with the document.
    int tamperedDocumentCode;
  } cases[] = {{0, "document.pdf.p7s", ErrorCode::VERIFY_SIGNATURE_INVALID},
               {8, "document.pdf.p7m", ErrorCode::VERIFY_CONTENT_MISMATCH}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same bytes, whatever the previous one did to the document.
    WriteFile(document_, "%PDF-1.4\nsome document\nwith bare LF lines\n");
    const std::string signature = dir_.file(c.name);
    // Only the detached case has to hand over the document as content; the enveloping file brings
    // its own.
    const std::string content = c.properties == 0 ? document_ : std::string();
    CSignatureStatus status = Sign(c.properties, signature);
    ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
    EXPECT_EQ(0, status.getSeverity());

    std::string output;
    EXPECT_EQ(0, OpensslCmsVerify(signature, content, document_, &output)) << output;
    std::string print = OpensslCmsPrint(signature);
    EXPECT_NE(std::string::npos, print.find("signingTime"));
    EXPECT_NE(std::string::npos, print.find("signingCertificateV2"));
    EXPECT_NE(std::string::npos, print.find("messageDigest"));

    std::string description;
    EXPECT_EQ(0, VerifyDetached(signer_.provider, document_, signature, &description))
        << description;
    // Calls the provider directly because the result object is needed here: the signer's
    // certificate and the signing time are read from it.
    ostrelapi::core::CInputDescriptor input(W(document_), W(signature));
    std::unique_ptr<CDetachedVerificationResult> result(
        signer_.provider.CheckDetachedSignature(&input, nullptr, ostrelapi::core::StopToken::Never()));
    ASSERT_NE(nullptr, result->getCertificate());
    EXPECT_EQ("Mail Signer", U(result->getCertificate()->getSignerCN()));
    EXPECT_TRUE(result->getSigningTime().IsValid());

    // A changed document fails with both.
    WriteFile(document_, ReadFile(document_) + "appended");
    EXPECT_NE(0, OpensslCmsVerify(signature, content, document_));
    EXPECT_EQ(c.tamperedDocumentCode, VerifyDetached(signer_.provider, document_, signature));

    // So does a changed signature value (the last bytes of the file).
    WriteFile(document_, "%PDF-1.4\nsome document\nwith bare LF lines\n");
    // The document is back to its signed bytes by now, so the flipped byte is the only difference.
    // Both cases therefore expect the same code, as the enveloped content still equals the
    // document.
    FlipByte(signature, 3, true);
    EXPECT_NE(0, OpensslCmsVerify(signature, content, document_));
    EXPECT_EQ(ErrorCode::VERIFY_SIGNATURE_INVALID,
              VerifyDetached(signer_.provider, document_, signature));
  }
}

TEST_F(Pkcs12Signing, DigestSignatureIsPkcs1OverTheDigestFileContent) {
  const std::string digestFile = dir_.file("document.dig");
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest("content", 7, digest, &len, EVP_sha256(), nullptr);
  // The length is passed explicitly because a digest may contain zero bytes, which would cut a C
  // string short.
  WriteFile(digestFile, std::string(reinterpret_cast<char*>(digest), len));
  CSignatureDescriptor d;
  // With 128 the file's content is taken as a finished digest and signed directly, not hashed
  // again. The certificate argument may be null here, the session being enough to sign.
  d.setProperties(128);
  const std::string sig = dir_.file("document.dig.sig");
  CSignatureStatus status = signer_.provider.SignDocument(
      W(digestFile), W(sig), &d, nullptr, signer_.session.get(), ostrelapi::core::StopToken::Never());
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
  std::string output;
  EXPECT_EQ(0, OpensslRawVerify(TestPki::Get().emailSigner().cert, digestFile, sig, &output))
      << output;

  // A digest of the wrong length is refused, and nothing is written.
  WriteFile(digestFile, "short");
  // The text written above is five bytes long, while the digest accepted earlier had 32.
  const std::string other = dir_.file("short.sig");
  EXPECT_EQ(ErrorCode::DIGEST_LENGTH_MISMATCH,
            signer_.provider
                .SignDocument(W(digestFile), W(other), &d, nullptr, signer_.session.get(),
                              ostrelapi::core::StopToken::Never())
                .getErrorCode());
  EXPECT_FALSE(PathExists(other));
}

// Every refused call gets a target name of its own, so the folder listing at the end would show
// which one left a file. Closing the session has to come last among the refusals, because the
// calls before it need it open.
TEST_F(Pkcs12Signing, RefusalsLeaveNoOutput) {
  EXPECT_EQ(ErrorCode::HASH_NOT_SUITABLE, Sign(0, dir_.file("sha1.p7s"), 0).getErrorCode());
  EXPECT_EQ(ErrorCode::HASH_NOT_SUITABLE, Sign(0, dir_.file("ripemd.p7s"), 4).getErrorCode());
  // Ids 0 and 4 are known hashes that are refused, whereas 9 lies outside the known range 0 to 4
  // and gets a different code.
  EXPECT_EQ(ErrorCode::HASH_UNKNOWN, Sign(0, dir_.file("unknown.p7s"), 9).getErrorCode());
  // The fixture's document is no real PDF: qpdf would have to reconstruct it.
  EXPECT_EQ(ErrorCode::PDF_DAMAGED, Sign(1, dir_.file("x.pdf")).getErrorCode());
  EXPECT_EQ(ErrorCode::TARGET_NOT_WRITABLE,
            Sign(0, dir_.file("missing-folder/x.p7s")).getErrorCode());

  CSignatureDescriptor d;
  EXPECT_EQ(ErrorCode::SOURCE_NOT_READABLE,
            signer_.provider
                .SignDocument(W(dir_.file("absent.pdf")), W(dir_.file("absent.p7s")), &d, nullptr,
                              signer_.session.get(), ostrelapi::core::StopToken::Never())
                .getErrorCode());
  // Source and session are valid here; the null descriptor is what gets refused.
  EXPECT_EQ(ErrorCode::INVALID_ARGUMENT,
            signer_.provider
                .SignDocument(W(document_), W(dir_.file("null.p7s")), nullptr, nullptr, signer_.session.get(),
                              ostrelapi::core::StopToken::Never())
                .getErrorCode());

  // A certificate that is not the session's.
  std::string der = ReadFile(TestPki::Get().signer().der);
  CCertRaw stranger(reinterpret_cast<const unsigned char*>(der.data()),
                    static_cast<int>(der.size()));
  EXPECT_EQ(ErrorCode::SESSION_CERT_MISMATCH,
            signer_.provider
                .SignDocument(W(document_), W(dir_.file("stranger.p7s")), &d, &stranger,
                              signer_.session.get(), ostrelapi::core::StopToken::Never())
                .getErrorCode());

  // A closed session ends the signing session (severity 4).
  signer_.session->closeSession();
  CSignatureStatus closed = Sign(0, dir_.file("closed.p7s"));
  EXPECT_EQ(ErrorCode::SESSION_NOT_OPEN, closed.getErrorCode());
  EXPECT_EQ(4, closed.getSeverity());

  // Compares the whole folder, so a leftover temporary file beside a target would fail the test
  // too.
  EXPECT_EQ(std::vector<std::string>{"document.pdf"}, FilesIn(dir_.path()));
}

TEST_F(Pkcs12Signing, TheChainComesFromTheCaPath) {
  CSignatureProvider& provider = signer_.provider;
  // Must be set before the session below is opened, since the chain belongs to the session. The
  // fixture's session was opened earlier and stays without one.
  provider.SetAddCertChainToSignature(true);
  std::unique_ptr<CSignSession> session(provider.OpenSignSession(signer_.certificate.get()));
  ASSERT_TRUE(session->isSessionOpen());
  // Counts only the issuing CA, not the signer. The signature made with this session therefore
  // holds 1 + 1 = 2 certificates.
  EXPECT_EQ(1, session->getCertificateChainListSize());
  EXPECT_FALSE(session->hasErrorOnBuildCertificateChain());
  CSignatureDescriptor d;
  const std::string signature = dir_.file("chain.p7s");
  ASSERT_EQ(0, provider
                   .SignDocument(W(document_), W(signature), &d, nullptr, session.get(),
                                 ostrelapi::core::StopToken::Never())
                   .getErrorCode());
  EXPECT_EQ(2, CertificatesIn(signature));
  // The flag is still on, yet the older session adds no chain, so only the signer's certificate is
  // embedded.
  ASSERT_EQ(0, Sign(0, dir_.file("nochain.p7s")).getErrorCode());
  EXPECT_EQ(1, CertificatesIn(dir_.file("nochain.p7s")));

  // With the chain flag on, a chain that cannot be built keeps the session closed, whether the
  // path leads to another CA or is not set.
  for (const std::string& path : {TestPki::Get().otherCaDir(), std::string()}) {
    provider.setCApath(W(path));
    std::unique_ptr<CSignSession> broken(provider.OpenSignSession(signer_.certificate.get()));
    EXPECT_FALSE(broken->isSessionOpen()) << path;
    EXPECT_TRUE(broken->hasErrorOnBuildCertificateChain());
    EXPECT_EQ(ErrorCode::CHAIN_NOT_BUILT, broken->getErrorCode());
  }
}

TEST_F(Pkcs12Signing, VerificationAgainstAnotherCaFailsOnTheCertificate) {
  const std::string signature = dir_.file("document.pdf.p7s");
  ASSERT_EQ(0, Sign(0, signature).getErrorCode());
  // The signature is already written and stays unchanged, so the different code can only come from
  // judging its certificate against the other CA.
  signer_.provider.setCApath(W(TestPki::Get().otherCaDir()));
  EXPECT_EQ(ErrorCode::VERIFY_CERTIFICATE_INVALID,
            VerifyDetached(signer_.provider, document_, signature));
  // Without a CA path the signature's integrity is what is checked.
  signer_.provider.setCApath(wxEmptyString);
  EXPECT_EQ(0, VerifyDetached(signer_.provider, document_, signature));
  // A readable file that is no signature and a file that does not exist are told apart by their
  // codes.
  WriteFile(dir_.file("junk.p7s"), "junk");
  EXPECT_EQ(ErrorCode::VERIFY_NOT_A_SIGNATURE,
            VerifyDetached(signer_.provider, document_, dir_.file("junk.p7s")));
  EXPECT_EQ(ErrorCode::VERIFY_INPUT_NOT_READABLE,
            VerifyDetached(signer_.provider, document_, dir_.file("absent.p7s")));
}

// An attached policy decides which hash a new signature may use; without
// one SHA-1 and RIPEMD-160 are refused.
TEST_F(Pkcs12Signing, AttachedPolicyJudgesTheHash) {
  const std::string policyFile = dir_.file("policy.xml");
  WriteFile(policyFile,
            "<algorithmsuitability model=\"0\">"
            "<digest id=\"1\" name=\"SHA-1\"><rating source=\"BNetzA\" until=\"2099-12-31\"/></digest>"
            "<digest id=\"4\" name=\"SHA-256\"><rating source=\"BNetzA\" until=\"2020-01-01\"/></digest>"
            "<digest id=\"6\" name=\"SHA-512\"><rating source=\"BNetzA\" until=\"none\"/></digest>"
            "</algorithmsuitability>");
  // The provider receives this object's address, so it has to stay alive until the policy is
  // detached by passing null further down.
  CAlgorithmSuitability policy;
  ASSERT_TRUE(policy.Initialize(W(policyFile)));
  CSignatureProvider& provider = signer_.provider;
  // Descriptor hash ids 0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512, 4 RIPEMD-160.
  const bool builtIn[] = {false, true, true, true, false};
  // The policy's digest ids differ from the descriptor's: its 1, 4 and 6 are descriptor ids 0, 1
  // and 3. SHA-1 is rated far ahead and passes, SHA-256 has expired, and SHA-512 has no end.
  // SHA-384 and RIPEMD-160 are not listed and so are refused.
  const bool byPolicy[] = {true, false, false, true, false};
  // Runs before the policy is attached, to fix the built-in verdicts that the second loop is
  // compared with.
  for (int id = 0; id < 5; ++id) EXPECT_EQ(builtIn[id], provider.IsHashAlgoSuitable(id)) << id;
  provider.AttachAlgorithmSuitability(&policy);
  for (int id = 0; id < 5; ++id) EXPECT_EQ(byPolicy[id], provider.IsHashAlgoSuitable(id)) << id;

  EXPECT_EQ(ErrorCode::HASH_NOT_SUITABLE, Sign(0, dir_.file("sha256.p7s"), 1).getErrorCode());
  EXPECT_EQ(0, Sign(0, dir_.file("sha512.p7s"), 3).getErrorCode());
  // Fatal because the next check reads the file. Signing must follow the policy even where it
  // allows a hash that the built-in rule refuses.
  ASSERT_EQ(0, Sign(0, dir_.file("sha1.p7s"), 0).getErrorCode());
  EXPECT_EQ(0, OpensslCmsVerify(dir_.file("sha1.p7s"), document_, ""));
  // Detaching brings the built-in rule back, so the SHA-1 request that has just succeeded is
  // refused again.
  provider.AttachAlgorithmSuitability(nullptr);
  EXPECT_EQ(ErrorCode::HASH_NOT_SUITABLE, Sign(0, dir_.file("sha1-again.p7s"), 0).getErrorCode());
}

}  // namespace toltest::pkcs12signingtest
