// Writes the binary seeds of the PDF, TIFF and CMS fuzz targets into a
// folder (made when missing): a one-page PDF, the same signed, signed twice
// (the second time with a lock) and changed after its signature; a 2 x 2
// grey TIFF and a big-endian BigTIFF, each plain and signed; and the CMS of
// the first PDF signature. The signer is a throw-away self-signed P-256
// key; the CMS space is kept small so the seeds stay small.
//
//   tol_fuzz_make_seeds FOLDER
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <log4cxx/logger.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ostrelapi/pdf/PdfSigner.h"
#include "ostrelapi/pdf/TiffSignature.h"

using ostrelapi::pdf::Bytes;

namespace {

// Sign takes no key or certificate argument, so it reads both from here. MakeSigner must have
// succeeded before the first signing, and main frees them at the end.
EVP_PKEY* g_key = nullptr;
X509* g_cert = nullptr;
// Holds the first CMS made, not the latest: Sign fills it only while it is empty.
Bytes g_lastCms;

const EVP_MD* Md(int hashAlgo) {
  switch (hashAlgo) {
    case 2: return EVP_sha384();
    case 3: return EVP_sha512();
    default: return EVP_sha256();
  }
}

// Signing comes last because the signature covers the fields set before it; a field changed
// afterwards would invalidate the certificate.
bool MakeSigner() {
  g_key = EVP_EC_gen("P-256");
  g_cert = X509_new();
  if (g_key == nullptr || g_cert == nullptr) return false;
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(g_cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(g_cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(g_cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(g_cert), 10L * 365 * 86400);
  X509_NAME* name = X509_get_subject_name(g_cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Fuzz Seed"), -1, -1, 0);
  X509_set_issuer_name(g_cert, name);
  X509_set_pubkey(g_cert, g_key);
  return X509_sign(g_cert, g_key, EVP_sha256()) > 0;
}

// Builds a detached CMS around a digest the caller has already computed. CMS_sign only creates an
// empty shell, and CMS_PARTIAL leaves it open so that a signer can be added. No content passes
// through here, so the message digest attribute is set by hand instead of being computed by
// CMS_final.
bool Sign(const Bytes& digest, int hashAlgo, Bytes* out, std::string* error) {
  const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED;
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  CMS_SignerInfo* si =
      cms == nullptr ? nullptr
                     : CMS_add1_signer(cms, g_cert, g_key, Md(hashAlgo), flags | CMS_NOSMIMECAP);
  // The order matters: CMS_SignerInfo_sign signs the encoded attributes, so content type and
  // digest must be in place first. A null si stops the chain before any call uses it. The signer
  // info belongs to cms and is released with it.
  bool ok = si != nullptr &&
            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                        OBJ_nid2obj(NID_pkcs7_data), -1) == 1 &&
            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                        digest.data(), static_cast<int>(digest.size())) == 1 &&
            CMS_SignerInfo_sign(si) == 1;
  if (ok) {
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, so it must go back through OPENSSL_free.
    // A failure gives n <= 0 and leaves out untouched.
    int n = i2d_CMS_ContentInfo(cms, &der);
    ok = n > 0;
    if (ok) out->assign(der, der + n);
    OPENSSL_free(der);
  }
  CMS_ContentInfo_free(cms);
  if (!ok) *error = "CMS failed";
  if (ok && g_lastCms.empty()) g_lastCms = *out;
  return ok;
}

bool WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps line ends as they are; a translated newline would shift the byte offsets
  // stored in the PDF.
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// One page, a classic cross-reference table with exact offsets.
std::string MinimalPdf() {
  // The position in this array fixes the object number: objects[0] becomes "1 0 obj". The
  // references inside the strings rely on that order.
  const char* objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      "<< /Length 0 >>\nstream\n\nendstream",
  };
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < 4; ++i) {
    // The offset is taken before the object is appended. The header is 9 + 6 bytes long, so object
    // 1 starts at 15 and its table entry reads "0000000015 00000 n".
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // Five entries: the head of the free list for object 0, then the four objects.
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // A table entry must be exactly 20 bytes, hence the blank before the newline: 10 + 1 + 5 + 1 +
    // 1 + 1 + 1.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A revision after the signature that replaces the page's content stream:
// a change the signature does not allow.
bool AppendChange(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searching from the end finds the newest revision; a signed file also still holds the trailer
  // of the plain one.
  const size_t sx = pdf.rfind("startxref");
  const size_t size = pdf.rfind("/Size ");
  if (sx == std::string::npos || size == std::string::npos) return false;
  // Skips the nine letters of "startxref" and one line-end character; stol then stops at the first
  // character that is not a digit.
  const std::string prev = std::to_string(std::stol(pdf.substr(sx + 10)));
  const std::string count = std::to_string(std::stol(pdf.substr(size + 6)));
  const size_t offset = pdf.size();
  // Reuses number 4, the content stream in MinimalPdf, so the newer object hides the old one.
  // Length 8 counts "0 0 m S" and its newline; the next newline only separates the data from
  // endstream.
  pdf += "4 0 obj\n<< /Length 8 >>\nstream\n0 0 m S\n\nendstream\nendobj\n";
  const size_t xref = pdf.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
  // The table lists just object 4, and /Prev leads to the earlier tables for all others. No new
  // number is used, so /Size stays as it was.
  pdf += std::string("xref\n4 1\n") + entry + "trailer\n<< /Size " + count + " /Root 1 0 R /Prev " +
         prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return WriteText(to, pdf);
}

// mode: libtiff's ("w" classic little-endian, "w8b" BigTIFF big-endian).
bool MinimalTiff(const std::string& path, const char* mode) {
  TIFF* tif = TIFFOpen(path.c_str(), mode);
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
  unsigned char rows[2][2] = {{0, 255}, {255, 0}};
  // The tags that describe the layout must be set before the first scanline is written. TIFFClose
  // runs even after a failed write, since it also frees the handle.
  bool ok = TIFFWriteScanline(tif, rows[0], 0, 0) == 1 && TIFFWriteScanline(tif, rows[1], 1, 0) == 1;
  TIFFClose(tif);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 1;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  // The error_code form does not throw. A folder that could not be made shows up when WriteText
  // fails to open its file.
  std::filesystem::create_directories(dir, ec);
  log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
  if (!MakeSigner()) return 1;
  const ostrelapi::pdf::CmsSignFunction signer = Sign;

  const std::string plain = dir + "/plain.pdf";
  const std::string signed1 = dir + "/signed.pdf";
  const std::string signed2 = dir + "/signed-twice-locked.pdf";
  if (!WriteText(plain, MinimalPdf())) return 1;
  ostrelapi::pdf::PdfSignOptions options;
  options.reservedSize = 600;
  options.signingTime = 1700000000;
  auto rc =
      ostrelapi::pdf::PdfSigner::Sign(plain, signed1, options, signer, ostrelapi::core::StopToken::Never());
  if (!rc.ok()) {
    std::fprintf(stderr, "PDF: %s\n", rc.message.c_str());
    return 1;
  }
  // Set only after the first signing, so the lock applies to the second signature alone, which is
  // added on top of signed1.
  options.lockAfterSign = true;
  rc =
      ostrelapi::pdf::PdfSigner::Sign(signed1, signed2, options, signer, ostrelapi::core::StopToken::Never());
  if (!rc.ok()) {
    std::fprintf(stderr, "PDF: %s\n", rc.message.c_str());
    return 1;
  }
  if (!AppendChange(signed1, dir + "/signed-changed.pdf")) return 1;
  {
    std::ofstream out(dir + "/signature.cms", std::ios::binary);
    out.write(reinterpret_cast<const char*>(g_lastCms.data()), static_cast<std::streamsize>(g_lastCms.size()));
  }

  const std::string tiff = dir + "/plain.tif";
  const std::string bigTiff = dir + "/plain-big-endian.tif";
  if (!MinimalTiff(tiff, "w") || !MinimalTiff(bigTiff, "w8b")) return 1;
  rc = ostrelapi::pdf::TiffSignature::Sign(tiff, dir + "/signed.tif", 1, signer,
                                           ostrelapi::core::StopToken::Never(), 600);
  if (!rc.ok()) {
    std::fprintf(stderr, "TIFF: %s\n", rc.message.c_str());
    return 1;
  }
  rc = ostrelapi::pdf::TiffSignature::Sign(bigTiff, dir + "/signed-big-endian.tif", 1, signer,
                                           ostrelapi::core::StopToken::Never(), 600);
  if (!rc.ok()) {
    std::fprintf(stderr, "BigTIFF: %s\n", rc.message.c_str());
    return 1;
  }
  // The certificate holds its own reference to the public key, so both objects are freed
  // separately.
  X509_free(g_cert);
  EVP_PKEY_free(g_key);
  return 0;
}
