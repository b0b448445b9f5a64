/*
 * Builds everything the PDF tests feed in and reads back what the engine produced. A throwaway
 * PKI, generated once per process with the openssl command, supplies the keys from which CMS
 * signatures, CRLs and OCSP responses are made. Small PDFs are written object by object with their
 * offsets computed here, and qpdf or the engine's own signer turns them into the other input
 * kinds. Results are judged by outside programs: qpdf for structure, pdfsig for signatures and
 * pdftoppm for appearance. Helpers that return a value report trouble as a non-fatal test failure
 * and carry on.
 */
#include "PdfTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <qpdf/QPDF.hh>

#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/pdf/PdfSigner.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pdftest {

using ostrelapi::core::ossl::CertDer;
using ostrelapi::core::ossl::Der;
using toltest::ShellQuote;

namespace {

// Returns null if the file cannot be opened or parsed. The caller owns the certificate; for the
// ones loaded here that is TestPki, which frees them in its destructor.
X509* LoadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return x;
}

// Same ownership as LoadCert(). With a null callback OpenSSL would ask for a passphrase on the
// terminal; the test keys are written with -nodes, so that does not happen.
EVP_PKEY* LoadKey(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return k;
}

// Maps the engine's hash numbers to OpenSSL digests. Number 1 and any value without a case of its
// own end up as SHA-256, so a new algorithm needs a case here or it is hashed with SHA-256 without
// notice.
const EVP_MD* Md(int hashAlgo) {
  switch (hashAlgo) {
    case 0: return EVP_sha1();
    case 2: return EVP_sha384();
    case 3: return EVP_sha512();
    default: return EVP_sha256();
  }
}

}  // namespace

// Creates three certificates: a self-signed root, "Test Signer" issued by that root, and "Other
// Signer", which is self-signed and so does not chain to the root. The order is fixed: the
// extension file must exist before the signer's certificate is issued, and the files must exist
// before they are loaded.
TestPki::TestPki() : dir_(new toltest::TempDir("pdfpki")) {
  const std::string d = dir_->path();
  toltest::WriteFile(d + "/ext.cnf",
                     "basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,nonRepudiation\n"
                     "extendedKeyUsage=emailProtection\n");
  const std::string q = ShellQuote(d);
  // The cd lets the commands use bare file names, and && stops at the first command that fails.
  // The fixed serial number saves openssl from keeping a serial file.
  RunOk("cd " + q +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650"
      " -subj '/CN=Tollomar Test Root' -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign 2>&1"
      " && openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr"
      " -subj '/CN=Test Signer/O=Tollomar Test' 2>&1"
      " && openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 4660"
      " -days 3650 -extfile ext.cnf -out signer.pem 2>&1"
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 3650"
      " -subj '/CN=Other Signer' 2>&1");
  caFile = d + "/ca.pem";
  signerCertFile = d + "/signer.pem";
  ca = LoadCert(caFile);
  signer = LoadCert(signerCertFile);
  signerKey = LoadKey(d + "/signer.key");
  other = LoadCert(d + "/other.pem");
  otherKey = LoadKey(d + "/other.key");
  caKey = LoadKey(d + "/ca.key");
  // Encoded once here because the tests mostly need the certificates as DER bytes, for the known
  // signer and for validation data.
  signerCertDer = CertDer(signer);
  otherCertDer = CertDer(other);
}

TestPki::~TestPki() {
  X509_free(ca);
  X509_free(signer);
  EVP_PKEY_free(signerKey);
  X509_free(other);
  EVP_PKEY_free(otherKey);
  EVP_PKEY_free(caKey);
}

// The static is built on first use and then shared, so the costly RSA key generation happens once
// per process. The pointers inside belong to it and must not be freed by callers.
const TestPki& TestPki::Get() {
  static TestPki pki;
  return pki;
}

// Builds a detached CMS over a digest computed elsewhere; the document itself is never seen here.
// The digest goes in as the messageDigest attribute and the key then signs the set of attributes.
// Passing withSigner as false leaves out the signer's certificate, and extra adds one more, such
// as the CA. Any failure gives empty bytes.
Bytes MakeCms(const Bytes& digest, int hashAlgo, X509* cert, EVP_PKEY* key, X509* extra, bool withSigner) {
  const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED | (withSigner ? 0u : CMS_NOCERTS);
  // CMS_PARTIAL keeps the structure open. Without it OpenSSL would try to finish it at once,
  // before a signer and the digest are there.
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  Bytes out;
  if (cms == nullptr) return out;
  CMS_SignerInfo* si =
      CMS_add1_signer(cms, cert, key, Md(hashAlgo), flags | CMS_CADES | CMS_NOSMIMECAP);
  // The attributes have to be set before CMS_SignerInfo_sign(), since the signature covers them.
  // The chain stops at the first call that fails, and nothing is then encoded.
  bool ok = si != nullptr && (extra == nullptr || CMS_add1_cert(cms, extra) == 1) &&
            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                        OBJ_nid2obj(NID_pkcs7_data), -1) == 1 &&
            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                        digest.data(), static_cast<int>(digest.size())) == 1 &&
            CMS_SignerInfo_sign(si) == 1;
  if (ok) out = Der<CMS_ContentInfo, i2d_CMS_ContentInfo>(cms);
  // The signer info belongs to the CMS and is freed with it. The certificate and key were added by
  // reference, so the shared PKI keeps its own.
  CMS_ContentInfo_free(cms);
  return out;
}

// Adapts MakeCms() to the engine's callback: empty bytes become a false result with an error text.
ostrelapi::pdf::CmsSignFunction TestSigner() {
  return [](const Bytes& digest, int hashAlgo, Bytes* cms, std::string* error) {
    const TestPki& pki = TestPki::Get();
    *cms = MakeCms(digest, hashAlgo, pki.signer, pki.signerKey, pki.ca);
    if (cms->empty()) *error = "test CMS failed";
    return !cms->empty();
  };
}

// An empty CRL, so nothing counts as revoked. It is valid from now for 86400 seconds, which is one
// day. Its issuer must be the CA's subject and its signature the CA's, or it could not be matched
// to the signer's certificate.
Bytes MakeCrl() {
  const TestPki& pki = TestPki::Get();
  X509_CRL* crl = X509_CRL_new();
  ASN1_TIME* now = ASN1_TIME_set(nullptr, std::time(nullptr));
  ASN1_TIME* next = ASN1_TIME_set(nullptr, std::time(nullptr) + 86400);
  // The encoded value 1 means version 2.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(pki.ca));
  X509_CRL_set1_lastUpdate(crl, now);
  X509_CRL_set1_nextUpdate(crl, next);
  X509_CRL_sign(crl, pki.caKey, EVP_sha256());
  Bytes out = Der<X509_CRL, i2d_X509_CRL>(crl);
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  X509_CRL_free(crl);
  return out;
}

// A response with the status "good" for the test signer, signed by the CA itself, so no separate
// responder certificate is needed. No time for the next update is given.
Bytes MakeOcspResponse() {
  const TestPki& pki = TestPki::Get();
  OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
  OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), pki.signer, pki.ca);
  ASN1_TIME* now = ASN1_TIME_set(nullptr, std::time(nullptr));
  OCSP_basic_add1_status(basic, id, V_OCSP_CERTSTATUS_GOOD, 0, nullptr, now, nullptr);
  OCSP_basic_sign(basic, pki.ca, pki.caKey, EVP_sha256(), nullptr, 0);
  // The basic response is encoded into the outer one here, so both are separate objects and each
  // has to be freed.
  OCSP_RESPONSE* resp = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
  Bytes out = Der<OCSP_RESPONSE, i2d_OCSP_RESPONSE>(resp);
  OCSP_RESPONSE_free(resp);
  ASN1_TIME_free(now);
  OCSP_CERTID_free(id);
  OCSP_BASICRESP_free(basic);
  return out;
}

// Declared ahead because MakeInput() calls it and its definition follows further down.
void WriteFormPdf(const std::string& path);

// Writes kind.pdf into dir and returns its path. "rotated" and "form" are written directly; the
// others start from a three-page base.pdf, which stays in the folder. An unknown kind is recorded
// as a failure, and the returned path then has no new file behind it.
std::string MakeInput(const toltest::TempDir& dir, const std::string& kind) {
  const std::string base = dir.file("base.pdf");
  const std::string path = dir.file(kind + ".pdf");
  if (kind == "rotated") {
    WritePdf(path, 1, 90);
    return path;
  }
  if (kind == "form") {
    WriteFormPdf(path);
    return path;
  }
  WritePdf(base, 3);
  if (kind == "classic") {
    RunOk("cp " + ShellQuote(base) + " " + ShellQuote(path));
  } else if (kind == "xrefstream") {
    RunOk("qpdf --object-streams=generate " + ShellQuote(base) + " " + ShellQuote(path));
  } else if (kind == "linearized") {
    RunOk("qpdf --linearize " + ShellQuote(base) + " " + ShellQuote(path));
  } else if (kind == "signed") {
    // Uses the engine's signer to make an already signed input. Tests rely on the field name
    // "First" when they look for name clashes.
    ostrelapi::pdf::PdfSignOptions o;
    o.fieldName = "First";
    ostrelapi::pdf::Result r =
        ostrelapi::pdf::PdfSigner::Sign(base, path, o, TestSigner(), ostrelapi::core::StopToken::Never());
    EXPECT_TRUE(r.ok()) << r.message;
  } else {
    ADD_FAILURE() << "unknown input kind " << kind;
  }
  return path;
}

// Appends a hand-made incremental update holding one object, which replaces object id or adds it
// if it is new. The earlier bytes stay in place except for a newline added at the end if there was
// none. The new section has a classic table with a single entry.
void AppendRevision(const std::string& path, int id, const std::string& body) {
  QPDF q;
  q.processFile(path.c_str());
  QPDFObjectHandle trailer = q.getTrailer();
  long long size = trailer.getKey("/Size").getIntValue();
  std::string root = trailer.getKey("/Root").unparse();
  std::string text = toltest::ReadFile(path);
  std::string::size_type sx = text.rfind("startxref");
  // "startxref" and its line end take 10 characters, so this reads the offset of the newest
  // cross-reference section, which becomes /Prev.
  long long prev = std::atoll(text.c_str() + sx + 10);
  // The added newline has to come before the offset is measured, or the entry would point one byte
  // too early.
  if (text.back() != '\n') text += "\n";
  std::size_t offset = text.size();
  text += std::to_string(id) + " 0 obj\n" + body + "\nendobj\n";
  std::size_t xref = text.size();
  char line[32];
  // A table entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, the letter, a
  // space and the newline.
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
  // /Size is one past the highest object number and may not shrink. With a size of 10, replacing
  // object 3 keeps 10, while adding object 12 gives 13.
  text += "xref\n" + std::to_string(id) + " 1\n" + line + "trailer\n<< /Size " +
          std::to_string(std::max<long long>(size, id + 1)) + " /Root " + root + " /Prev " +
          std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  toltest::WriteFile(path, text);
}

// Element i of the list becomes object i + 1, and references inside the bodies must be written to
// match. The first element has to be the catalog, because the trailer names object 1 as the root.
void WriteObjects(const std::string& path, const std::vector<std::string>& objects) {
  // The four high bytes in the comment tell other programs that the file is binary. The header is
  // 15 bytes long, so object 1 starts at offset 15.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // The count includes the free entry for object 0, so nine objects give "0 10".
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>] >>\n"
         "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  toltest::WriteFile(path, out);
}

// Page i is object 4 + 2i and its content stream the one after it. Three pages are thus objects 4,
// 6 and 8 with contents 5, 7 and 9, and the loops below must push them in just this order.
void WritePdf(const std::string& path, int pages, int rotate) {
  std::vector<std::string> objects;
  std::string kids;
  const int first = 4;  // 1 catalog, 2 pages, 3 font
  for (int i = 0; i < pages; ++i) kids += std::to_string(first + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    std::string content = "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " +
                      std::to_string(rotate) + " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                      std::to_string(first + 2 * i + 1) + " 0 R >>");
    // /Length counts the content alone, not the newline before "endstream".
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  WriteObjects(path, objects);
}

// One page with a filled text field; AcroForm, /Fields and /Annots are
// indirect objects of their own, and the page box is cropped.
void WriteFormPdf(const std::string& path) {
  // Kept in a variable because its length is needed for the stream's /Length entry.
  const std::string content = "BT /F1 24 Tf 72 700 Td (Form) Tj ET";
  // The position in this list is the object number: 6 is the form, 7 the page's annotations, 8 the
  // form's fields and 9 the text field, which both arrays refer to. Inserting an object in the
  // middle means renumbering the references.
  WriteObjects(path, {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [10 10 602 782]"
      " /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R /Annots 7 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Fields 8 0 R /DA (/F1 0 Tf 0 g) /DR << /Font << /F1 3 0 R >> >> >>",
      "[9 0 R]",
      "[9 0 R]",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Alice) /Rect [72 600 272 620]"
      " /P 4 0 R /F 4 >>",
  });
}

// Expects exit code 0 and shows the command with its output if it is not. The failure does not
// stop the caller.
std::string RunOk(const std::string& command) {
  std::string output;
  int rc = toltest::RunCommand(command, &output);
  EXPECT_EQ(0, rc) << command << "\n" << output;
  return output;
}

// Demands the success phrase as well as the absence of warnings and errors, so that a file qpdf
// can read but complains about does not pass. output may be null.
bool QpdfCheckClean(const std::string& path, std::string* output) {
  std::string out;
  int rc = toltest::RunCommand("qpdf --check " + ShellQuote(path), &out);
  if (output) *output = out;
  return rc == 0 && out.find("No syntax or stream encoding errors found") != std::string::npos &&
         out.find("WARNING") == std::string::npos && out.find("ERROR") == std::string::npos;
}

// The exit code is ignored on purpose of use: tests also call this on unsigned inputs and judge
// only the text.
std::string PdfSig(const std::string& path) {
  std::string out;
  toltest::RunCommand("pdfsig " + ShellQuote(path), &out);
  return out;
}

// Counts the sentence with its full stop, so "Signature is Invalid." is not counted. Stepping one
// character past each match keeps it from being found again.
int ValidSignatureCount(const std::string& report) {
  int n = 0;
  for (std::string::size_type p = 0; (p = report.find("Signature is Valid.", p)) != std::string::npos; ++p) ++n;
  return n;
}

// A file that cannot be opened gives empty bytes, not an error.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation matters when the new content is shorter, since the old tail would otherwise remain.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The buffer fits the largest digest OpenSSL has; n holds the real length, such as 32 for SHA-256
// or 64 for SHA-512, and only that much is returned.
Bytes Sha(const Bytes& data, int hashAlgo) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, Md(hashAlgo), nullptr);
  return Bytes(md, md + n);
}

Bytes FileHash(const std::string& path, int hashAlgo) { return Sha(ReadBytes(path), hashAlgo); }

// Averages each colour channel over a rectangle whose right and bottom edges are not included. The
// rectangle is clipped to the image: from x0 = -5 to x1 = 10 it covers columns 0 to 9. If nothing
// is left, the result is 0 for each channel, which looks the same as black.
void Raster::Mean(int x0, int y0, int x1, int y1, double out[3]) const {
  double sum[3] = {0, 0, 0};
  long n = 0;
  for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
      // Rows lie one after another with 3 bytes per pixel. At a width of 100, the pixel at x = 5,
      // y = 2 starts at byte 615.
      const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
      ++n;
    }
  for (int c = 0; c < 3; ++c) out[c] = n > 0 ? sum[c] / n : 0;
}

// Renders one page, counted from 1, through pdftoppm and reads the image back. The .ppm file stays
// next to the PDF, which matters to a test that lists that folder.
Raster Render(const std::string& pdf, int page, int dpi) {
  Raster r;
  const std::string prefix = pdf + ".render" + std::to_string(page);
  RunOk("pdftoppm -f " + std::to_string(page) + " -l " + std::to_string(page) + " -r " +
      std::to_string(dpi) + " -singlefile " + ShellQuote(pdf) + " " + ShellQuote(prefix));
  Bytes ppm = ReadBytes(prefix + ".ppm");
  // P6 header: magic, width, height, maximum value, one white space.
  std::string head(ppm.begin(), ppm.begin() + std::min<std::size_t>(ppm.size(), 64));
  // consumed receives the number of header characters read, through %n, which sscanf does not
  // count in its result; hence the comparison with 3.
  int maxval = 0, consumed = 0;
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &r.width, &r.height, &maxval, &consumed) != 3) {
    ADD_FAILURE() << "unreadable rendering of " << pdf;
    return r;
  }
  // The one white space after the maximum value is skipped with + 1. For "P6\n612 792\n255"
  // consumed is 14, so the pixels start at byte 15.
  r.rgb.assign(ppm.begin() + consumed + 1, ppm.end());
  return r;
}

}  // namespace pdftest
