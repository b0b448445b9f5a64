// Fixtures for the PDF/TIFF engine tests: a throw-away CA and signer made
// with the openssl tool, a CMS signing function over a given digest, small
// generated PDFs and the outside checkers (qpdf, pdfsig, pdftoppm).
#ifndef TOL_TESTS_OSTRELAPI_PDF_PDFTESTSUPPORT_H
#define TOL_TESTS_OSTRELAPI_PDF_PDFTESTSUPPORT_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "ostrelapi/pdf/SignTypes.h"
#include "support/TestSupport.h"

namespace pdftest {

using ostrelapi::pdf::Bytes;

// A CA, a signer issued by it and a second, unrelated signer; made once
// per test process.
class TestPki {
 public:
  static const TestPki& Get();
  ~TestPki();

  std::string caFile;        // PEM of the CA certificate
  std::string signerCertFile;
  Bytes signerCertDer;
  Bytes otherCertDer;         // the unrelated signer's certificate
  X509* ca = nullptr;
  X509* signer = nullptr;
  EVP_PKEY* signerKey = nullptr;
  X509* other = nullptr;
  EVP_PKEY* otherKey = nullptr;
  EVP_PKEY* caKey = nullptr;

 private:
  TestPki();
  std::unique_ptr<toltest::TempDir> dir_;
};

// A detached CAdES CMS over `digest` (messageDigest attribute), signed by
// `cert`/`key` with `extra` (when given) added; without `withSigner` the
// CMS does not carry the signer's certificate. Empty on failure.
Bytes MakeCms(const Bytes& digest, int hashAlgo, X509* cert, EVP_PKEY* key, X509* extra, bool withSigner = true);

// The engine's signing callback with the test signer.
ostrelapi::pdf::CmsSignFunction TestSigner();

// A CRL and a "good" OCSP response for the signer, issued by the CA (DER).
Bytes MakeCrl();
Bytes MakeOcspResponse();

// Writes a PDF with `pages` pages (612 x 792, "Page n" in Helvetica) and a
// classic cross-reference table; `rotate` goes into every page.
void WritePdf(const std::string& path, int pages, int rotate = 0);

// Writes a test input of a kind: "classic" (3 pages), "xrefstream",
// "linearized", "signed" (classic with one signature), "rotated" (one
// page with /Rotate 90) or "form" (one cropped page with a text field;
// AcroForm, /Fields and /Annots indirect). Returns its path inside `dir`.
std::string MakeInput(const toltest::TempDir& dir, const std::string& kind);

// Appends a revision to `path` that replaces object `id` with `body`
// (a classic cross-reference section pointing back with /Prev).
void AppendRevision(const std::string& path, int id, const std::string& body);

// Runs a command; fails the current test when its exit status is not 0.
std::string RunOk(const std::string& command);
// qpdf --check; true when it reports no error and no warning.
bool QpdfCheckClean(const std::string& path, std::string* output = nullptr);
// pdfsig's report and the number of "Signature is Valid." lines in it.
std::string PdfSig(const std::string& path);
int ValidSignatureCount(const std::string& pdfsigOutput);

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes Sha(const Bytes& data, int hashAlgo);
Bytes FileHash(const std::string& path, int hashAlgo);

// One rendered page (pdftoppm, PPM at `dpi`).
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  // Mean colour of the box (pixel coordinates from the top-left corner).
  void Mean(int x0, int y0, int x1, int y1, double out[3]) const;
};
Raster Render(const std::string& pdf, int page, int dpi);

}  // namespace pdftest

#endif
