// Validation data (DSS) written with a signature and appended to signed PDFs.
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <sstream>

#include "PdfTestSupport.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/pdf/DssRevision.h"
#include "ostrelapi/pdf/PdfSigner.h"
#include "ostrelapi/pdf/PdfVerifier.h"

namespace pdftest::pdfdsstest {

using namespace ostrelapi::pdf;

namespace {

Bytes CaDer() { return ostrelapi::core::ossl::CertDer(TestPki::Get().ca); }

std::vector<Bytes> StreamsOf(QPDFObjectHandle array) {
  std::vector<Bytes> out;
  for (int i = 0; array.isArray() && i < array.getArrayNItems(); ++i) {
    std::shared_ptr<Buffer> b = array.getArrayItem(i).getStreamData();
    out.emplace_back(b->getBuffer(), b->getBuffer() + b->getSize());
  }
  return out;
}

// "SIG <key>" per signature and "VRI <key>" per VRI entry, as
// vri_keys.py reads them from the file's bytes.
std::vector<std::string> VriKeysOf(const std::string& pdf) {
  const std::string script = toltest::SourceDir() + "/tests/ostrelapi/pdf/vri_keys.py";
  std::string output;
  EXPECT_EQ(0, toltest::RunCommand("python3 " + toltest::ShellQuote(script) + " " + toltest::ShellQuote(pdf),
                                   &output))
      << output;
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(PdfDss, SignatureWithValidationDataHoldsChainOcspAndCrl) {
  toltest::TempDir dir("pdfdss");
  const std::string in = MakeInput(dir, "classic");
  const Bytes crl = MakeCrl(), ocsp = MakeOcspResponse();
  ASSERT_FALSE(crl.empty());
  ASSERT_FALSE(ocsp.empty());
  PdfSignOptions o;
  o.validation.certificates = {TestPki::Get().signerCertDer, CaDer(), CaDer()};
  o.validation.ocspResponses = {ocsp};
  o.validation.crls = {crl};
  const std::string out = dir.file("lt.pdf");
  Result r = PdfSigner::Sign(in, out, o, TestSigner(), ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(r.ok()) << r.message;

  std::string report = PdfSig(out);
  EXPECT_EQ(1, ValidSignatureCount(report)) << report;
  std::string check;
  EXPECT_TRUE(QpdfCheckClean(out, &check)) << check;
  // The DSS follows the signature in a revision of its own.
  EXPECT_EQ(std::string::npos, report.find("Total document signed")) << report;
  VerifyOptions v;
  v.caFile = TestPki::Get().caFile;
  EXPECT_TRUE(PdfVerifier::Verify(out, v, nullptr, ostrelapi::core::StopToken::Never()).ok());

  QPDF q;
  q.processFile(out.c_str());
  QPDFObjectHandle dss = q.getRoot().getKey("/DSS");
  ASSERT_TRUE(dss.isDictionary());
  EXPECT_EQ((std::vector<Bytes>{TestPki::Get().signerCertDer, CaDer()}), StreamsOf(dss.getKey("/Certs")));
  EXPECT_EQ(std::vector<Bytes>{ocsp}, StreamsOf(dss.getKey("/OCSPs")));
  EXPECT_EQ(std::vector<Bytes>{crl}, StreamsOf(dss.getKey("/CRLs")));
  // The VRI entry is keyed as validators key it: the SHA-1 of the whole
  // /Contents string, padding included, computed by a reader of our own
  // that knows no PDF library.
  const std::vector<std::string> keys = VriKeysOf(out);
  ASSERT_EQ(2u, keys.size()) << ::testing::PrintToString(keys);
  ASSERT_EQ(0u, keys[0].rfind("SIG ", 0));
  EXPECT_EQ("VRI " + keys[0].substr(4), keys[1]);
  QPDFObjectHandle vri = dss.getKey("/VRI").getKey("/" + keys[0].substr(4));
  ASSERT_TRUE(vri.isDictionary());
  EXPECT_EQ(2, vri.getKey("/Cert").getArrayNItems());
  EXPECT_EQ(1, vri.getKey("/OCSP").getArrayNItems());
  EXPECT_EQ(1, vri.getKey("/CRL").getArrayNItems());
}

TEST(PdfDss, AppendingMergesWithTheExistingStore) {
  toltest::TempDir dir("pdfdss");
  const std::string in = MakeInput(dir, "signed");
  ValidationData first;
  first.certificates = {TestPki::Get().signerCertDer};
  ASSERT_TRUE(
      PdfSigner::AppendValidationData(in, dir.file("a.pdf"), first, ostrelapi::core::StopToken::Never())
          .ok());
  ValidationData second;
  second.certificates = {TestPki::Get().signerCertDer, CaDer()};
  second.crls = {MakeCrl()};
  // In place, as the remote road does.
  ASSERT_TRUE(PdfSigner::AppendValidationData(dir.file("a.pdf"), dir.file("a.pdf"), second,
                                              ostrelapi::core::StopToken::Never())
                  .ok());
  EXPECT_TRUE(QpdfCheckClean(dir.file("a.pdf")));
  EXPECT_EQ(1, ValidSignatureCount(PdfSig(dir.file("a.pdf"))));
  QPDF q;
  q.processFile(dir.file("a.pdf").c_str());
  QPDFObjectHandle dss = q.getRoot().getKey("/DSS");
  EXPECT_EQ((std::vector<Bytes>{TestPki::Get().signerCertDer, CaDer()}), StreamsOf(dss.getKey("/Certs")));
  EXPECT_EQ(1, dss.getKey("/CRLs").getArrayNItems());
  // One VRI entry, for the foreign signature, by its whole /Contents.
  const std::vector<std::string> keys = VriKeysOf(dir.file("a.pdf"));
  ASSERT_EQ(2u, keys.size()) << ::testing::PrintToString(keys);
  EXPECT_EQ("VRI " + keys[0].substr(4), keys[1]);

  // Refused: nothing to add, or no signature to add it for.
  EXPECT_EQ(kErrInvalidArgument, PdfSigner::AppendValidationData(in, dir.file("b.pdf"), ValidationData(),
                                                                 ostrelapi::core::StopToken::Never())
                                     .code);
  EXPECT_EQ(kErrNoSignature, PdfSigner::AppendValidationData(MakeInput(dir, "classic"), dir.file("b.pdf"),
                                                             first, ostrelapi::core::StopToken::Never())
                                 .code);
  EXPECT_FALSE(toltest::PathExists(dir.file("b.pdf")));
}

}  // namespace pdftest::pdfdsstest
