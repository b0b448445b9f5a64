// Detached CMS signatures per second from a PKCS#12 key for 1 KB inputs,
// printed beside the RSA-2048 sign rate that `openssl speed -seconds 3
// rsa2048` measures in the same run. Two rates of ours: the CMS alone (in
// memory) and the whole SignDocument call (read, sign, temporary file,
// fsync, rename). Build without sanitizers for meaningful figures.
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/logger.h>
#include <openssl/evp.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CmsBuilder.h"

using namespace ostrelapi::core;
using Clock = std::chrono::steady_clock;

namespace {

// The parentheses make a subshell of the whole command, so that 2>&1 catches the error output of
// every step of a chain and not just of the last. The exit status is dropped: a failed popen or
// command shows only as missing text.
std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(("(" + command + ") 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The sign/s column of the last "rsa 2048 bits" line.
double OpensslSignRate(const std::string& output) {
  // Stays 0 when no line matches, which main takes as "no rate measured".
  double rate = 0;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 can only match at the start of the line, so it works as a starts-with
    // test.
    if (line.rfind("rsa 2048 bits", 0) != 0) continue;
    std::istringstream words(line);
    std::string w;
    std::vector<std::string> fields;
    while (words >> w) fields.push_back(w);
    // Split at blanks, "rsa", "2048" and "bits" are fields 0 to 2, so index 5 is the third figure
    // after them. The size check keeps a shorter line from being read past its end.
    if (fields.size() >= 6) rate = std::atof(fields[5].c_str());
  }
  return rate;
}

// Calls `once` until the time is up and returns the calls per second, or -1 at the first call that
// reports failure. The deadline is tested only between calls, so the last one may run over;
// dividing by the time really spent allows for that. With 300 calls ending at 3.1 s the rate is
// 96.8, not 100.
template <typename F>
double PerSecond(double seconds, F&& once) {
  long count = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (!once()) return -1;
    ++count;
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  wxInitializer wx;
  log4cxx::BasicConfigurator::configure();
  log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());

  // mkdtemp writes the final name over the six X, so this must be a writable array.
  char folder[] = "/tmp/tol-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  // The cd holds only for the subshell. A step that fails stops the chain, b.p12 is then missing,
  // and the run ends at the certificate check below.
  Run("cd " + dir +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem"
      " -subj /CN=Bench -days 2"
      " && openssl pkcs12 -export -in cert.pem -inkey key.pem -passout pass:bench -out b.p12");
  std::string input(1024, 'x');
  FILE* f = fopen((dir + "/input.bin").c_str(), "wb");
  if (f == nullptr) return 1;
  fwrite(input.data(), 1, input.size(), f);
  fclose(f);

  CSignatureProvider provider;
  provider.SetSignCSPMode(CSignatureProvider::CSP_PKCS12);
  provider.setSoftcertP12File(wxString::FromUTF8((dir + "/b.p12").c_str()));
  // Must match the pass:bench of the export above.
  provider.setSoftcertPassword("bench");
  std::unique_ptr<wxList> list(provider.GetCertificates(false));
  if (!list || list->IsEmpty()) {
    fprintf(stderr, "no certificate in the PKCS#12 file\n");
    return 1;
  }
  std::unique_ptr<CCertRaw> cert(static_cast<CCertRaw*>(list->GetFirst()->GetData()));
  // Opened once and used by both measurements, so neither rate includes opening it. It is declared
  // after the certificate and therefore destroyed before it.
  std::unique_ptr<CSignSession> session(provider.OpenSignSession(cert.get()));
  if (!session || !session->isSessionOpen()) {
    fprintf(stderr, "no signing session\n");
    return 1;
  }

  CmsBuildOptions options;
  const double cms = PerSecond(3.0, [&] {
    unsigned char digest[32];
    unsigned int len = 0;
    // Hashing the input is part of the timed work; 32 bytes is the size of a SHA-256 digest.
    EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
    std::vector<unsigned char> der;
    std::string detail;
    return CmsBuilder::SignDigest(session.get(), digest, len, options, ostrelapi::core::StopToken::Never(),
                                  &der, &detail) == 0;
  });
  CSignatureDescriptor descriptor;
  const wxString source = wxString::FromUTF8((dir + "/input.bin").c_str());
  const wxString target = wxString::FromUTF8((dir + "/input.bin.p7s").c_str());
  // The target name is the same for each call, so from the second signature on the file already
  // exists.
  const double files = PerSecond(3.0, [&] {
    return provider
               .SignDocument(source, target, &descriptor, nullptr, session.get(),
                             ostrelapi::core::StopToken::Never())
               .getErrorCode() == 0;
  });
  session->closeSession();

  // Runs after our own loops have ended, so that the two do not compete for the processor.
  const double openssl = OpensslSignRate(Run("openssl speed -seconds 3 rsa2048"));
  Run("rm -rf " + dir);

  printf("detached CMS, PKCS#12 RSA-2048 key, 1 KB input\n");
  printf("  CMS in memory (CmsBuilder)        %10.1f signatures/s\n", cms);
  printf("  SignDocument to a .p7s file       %10.1f signatures/s\n", files);
  printf("  openssl speed rsa2048 sign        %10.1f signs/s\n", openssl);
  // A failed loop gives -1 and a missing openssl figure 0; neither makes a usable ratio. 1800
  // against 2000 prints 0.90.
  if (openssl > 0 && cms > 0)
    printf("  CMS in memory / raw RSA sign      %10.2f\n", cms / openssl);
  // The openssl figure does not affect the exit code.
  return cms > 0 && files > 0 ? 0 : 1;
}
