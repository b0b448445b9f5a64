// Invisible PDF signatures per second for a small and a 10 MB PDF, with
// the process's peak memory. Usage: pdf_sign_bench [seconds per file]
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/logger.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/pdf/PdfSigner.h"

using ostrelapi::pdf::Bytes;

namespace {

// One page; with `imageBytes` > 0 it shows an uncompressed random RGB
// image of about that size.
void WritePdf(const std::string& path, std::size_t imageBytes) {
  // An object's number is its position in this list plus one. The references written out in the
  // text rely on it: catalog 1, pages 2, page 3, contents 4, image 5.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string content = "BT /F1 24 Tf 72 700 Td (Benchmark) Tj ET";
  std::string resources = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
  int side = 0;
  // Finds the smallest square of 3-byte pixels that reaches the size. For 10 MiB (10,485,760
  // bytes) that is a side of 1870, which makes 10,490,700 bytes.
  if (imageBytes > 0) {
    while (static_cast<std::size_t>(side) * side * 3 < imageBytes) ++side;
    resources += " /XObject << /Im0 5 0 R >>";
    // Has to be added before the contents object is built, since its /Length is taken from the
    // finished string.
    content += " q 500 0 0 500 50 100 cm /Im0 Do Q";
  }
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources +
                    " >> /Contents 4 0 R >>");
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  if (imageBytes > 0) {
    std::string pixels(static_cast<std::size_t>(side) * side * 3, '\0');
    // Random pixels hardly compress, so the data stays large whatever is done with it.
    RAND_bytes(reinterpret_cast<unsigned char*>(&pixels[0]), static_cast<int>(pixels.size()));
    objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                      std::to_string(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                      std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
  }
  // The comment line with four bytes above 127 marks the file as binary.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte position where "N 0 obj" begins, as
    // the cross-reference table needs.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // The count includes the free entry 0: five objects give "0 6", four give "0 5".
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    // An entry must be exactly 20 bytes: ten digits, a blank, five digits, a blank, the letter, a
    // blank and the line feed.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  // The temporary stream is closed at the end of this statement, so the data is written out before
  // the child process leaves through _exit.
  std::ofstream(path, std::ios::binary) << out;
}

// A fresh RSA key with a self-signed certificate, both owned by this object and released in its
// destructor.
struct Signer {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;

  Signer() {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
    X509_set_pubkey(cert, key);
    // Points into the certificate, so the entry added next changes the subject directly and the
    // name must not be freed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Benchmark Signer"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // Comes last because the signature covers all the fields set above.
    X509_sign(cert, key, EVP_sha256());
  }
  ~Signer() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  // A CAdES detached CMS over the given digest.
  bool Sign(const Bytes& digest, Bytes* out) const {
    // CMS_PARTIAL keeps the structure open, so that a signer and attributes can be added before
    // anything is signed.
    const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED;
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    // The signer info belongs to `cms` and is freed with it. CMS_CADES adds the attribute that
    // ties the signature to the certificate.
    CMS_SignerInfo* si = cms ? CMS_add1_signer(cms, cert, key, EVP_sha256(), flags | CMS_CADES | CMS_NOSMIMECAP)
                             : nullptr;
    // The document itself never passes through the CMS, so its digest is put in by hand as the
    // messageDigest attribute. Signing must come after both attributes, because the signature is
    // made over them.
    bool ok = si != nullptr &&
              CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) &&
              CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                                          static_cast<int>(digest.size())) &&
              CMS_SignerInfo_sign(si) == 1;
    if (ok) *out = ostrelapi::core::ossl::Der<CMS_ContentInfo, i2d_CMS_ContentInfo>(cms);
    CMS_ContentInfo_free(cms);
    // `out` is looked at only when signing worked; an empty encoding then counts as failure too.
    return ok && !out->empty();
  }
};

// The highest resident size so far, in KiB on Linux. It never falls, so a later figure includes
// what earlier runs needed.
long PeakRssKb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void Run(const char* label, const std::string& source, const std::string& target, double seconds,
         const Signer& signer) {
  ostrelapi::pdf::CmsSignFunction sign = [&signer](const Bytes& d, int, Bytes* cms, std::string*) {
    return signer.Sign(d, cms);
  };
  // Opened at its end, so that tellg gives the file size.
  std::ifstream in(source, std::ios::binary | std::ios::ate);
  const double sizeMb = static_cast<double>(in.tellg()) / (1024.0 * 1024.0);
  int count = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  // The clock is read after each signature, so the elapsed time covers just the counted ones, and
  // at least one is made for any positive `seconds`.
  while (elapsed < seconds) {
    ostrelapi::pdf::Result r = ostrelapi::pdf::PdfSigner::Sign(
        source, target, ostrelapi::pdf::PdfSignOptions(), sign, ostrelapi::core::StopToken::Never());
    if (!r.ok()) {
      std::fprintf(stderr, "signing failed: %s\n", r.message.c_str());
      std::exit(1);
    }
    ++count;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("%-10s %8.2f MB  %6d signatures in %5.2f s  = %8.1f signatures/s  peak RSS %6.1f MB\n", label,
              sizeMb, count, elapsed, count / elapsed, PeakRssKb() / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  log4cxx::BasicConfigurator::configure();
  log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // Also catches text that is no number, which atof turns into 0.
  if (seconds <= 0) seconds = 3.0;
  char dirTemplate[] = "/tmp/pdf_sign_bench-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate;
  // The inputs are made in a child so that building them in memory does
  // not count towards the peak.
  pid_t child = fork();
  if (child == 0) {
    WritePdf(dir + "/small.pdf", 0);
    WritePdf(dir + "/large.pdf", 10 * 1024 * 1024);
    // Skips the exit handlers and stream buffers inherited from the parent, which must run and be
    // flushed only there.
    _exit(0);
  }
  int status = 0;
  // A status of 0 means a normal exit with code 0; a child ended by a signal gives another value.
  if (child < 0 || waitpid(child, &status, 0) != child || status != 0) return 1;
  Signer signer;
  std::printf("Invisible PDF signatures (RSA-2048, SHA-256), one thread\n");
  // The small file goes first, since the peak of the large one would otherwise show in its figure.
  Run("small", dir + "/small.pdf", dir + "/small-signed.pdf", seconds, signer);
  Run("10 MB", dir + "/large.pdf", dir + "/large-signed.pdf", seconds, signer);
  for (const char* name : {"small.pdf", "small-signed.pdf", "large.pdf", "large-signed.pdf"})
    unlink((dir + "/" + name).c_str());
  // Removes only an empty folder, hence the unlinks before it.
  rmdir(dir.c_str());
  return 0;
}
