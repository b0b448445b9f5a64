/*
 * Runs the openssl command line tool through the shell as an independent check on signatures,
 * reads and damages files, and prepares providers that are ready to sign. The openssl helpers
 * quote each path and pass on what RunCommand reports. Both signer constructors follow one order:
 * configure the provider, list its certificates, copy the chosen one, free the listed entries,
 * open a session on the copy. A step that yields nothing leaves certificate or session null, which
 * ready() then reports, so callers test that before signing.
 */
#include "ApiTestSupport.h"

#include "ostrelapi/core/CSmartcardModule.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "support/SoftHsmToken.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>

namespace toltest {

using ostrelapi::core::CCertRaw;

int OpensslCmsVerify(const std::string& signature, const std::string& content,
                     const std::string& expected, std::string* output) {
  const TestPki& pki = TestPki::Get();
  std::string command = "openssl cms -verify -binary -inform DER -purpose any -in " +
                        ShellQuote(signature) + " -CAfile " + ShellQuote(pki.ca().cert);
  // With a detached signature the tool's own output is dropped and the exit status says it all.
  // Otherwise the extracted content goes to a file beside the signature, and cmp runs after a
  // successful verify, so 0 means both verified and equal to expected.
  if (!content.empty()) {
    command += " -content " + ShellQuote(content) + " -out /dev/null";
  } else {
    command += " -out " + ShellQuote(signature + ".content") + " && cmp -s " +
               ShellQuote(signature + ".content") + " " + ShellQuote(expected);
  }
  return RunCommand(command, output);
}

std::string OpensslCmsPrint(const std::string& signature) {
  std::string out;
  RunCommand("openssl cms -cmsout -print -inform DER -in " + ShellQuote(signature), &out);
  return out;
}

int OpensslTsVerify(const std::string& tsr, const std::string& document, std::string* output) {
  return RunCommand("openssl ts -verify -data " + ShellQuote(document) + " -in " +
                        ShellQuote(tsr) + " -CAfile " + ShellQuote(TestPki::Get().ca().cert),
                    output);
}

int OpensslRawVerify(const std::string& cert, const std::string& digest,
                     const std::string& signature, std::string* output) {
  const std::string key = signature + ".pub.pem";
  // The && stops at a failed key extraction, so its status is returned instead of one about an
  // empty key file. The digest:sha256 option tells pkeyutl that the input is already a SHA-256
  // hash.
  return RunCommand("openssl x509 -in " + ShellQuote(cert) + " -pubkey -noout > " + ShellQuote(key) +
                        " && openssl pkeyutl -verify -pubin -inkey " + ShellQuote(key) + " -in " +
                        ShellQuote(digest) + " -sigfile " + ShellQuote(signature) +
                        " -pkeyopt digest:sha256",
                    output);
}

void FlipByte(const std::string& path, size_t offset, bool fromEnd) {
  std::string data = ReadFile(path);
  // Offset 0 from the end is the last byte: with 10 bytes, offset 0 gives position 9 and offset 2
  // gives 7. The offset must be below the file size.
  size_t pos = fromEnd ? data.size() - 1 - offset : offset;
  // Inverting all bits guarantees a different value, whatever the byte was: 0x30 becomes 0xCF.
  data[pos] = static_cast<char>(~data[pos]);
  WriteFile(path, data);
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order, so sorting is what makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

int VerifyDetached(ostrelapi::core::CSignatureProvider& provider, const std::string& document,
                   const std::string& signature, std::string* description) {
  ostrelapi::core::CInputDescriptor input(W(document), W(signature));
  ostrelapi::core::CVerificationDescriptor how;
  std::unique_ptr<ostrelapi::core::CDetachedVerificationResult> result(
      provider.CheckDetachedSignature(&input, &how, ostrelapi::core::StopToken::Never()));
  if (!result) return -1000;
  if (description != nullptr) *description = std::string(result->getDescription().utf8_str());
  return result->getResult();
}

Pkcs12Signer::Pkcs12Signer(const std::string& p12) {
  const TestPki& pki = TestPki::Get();
  provider.SetSignCSPMode(ostrelapi::core::CSignatureProvider::CSP_PKCS12);
  provider.setSoftcertP12File(W(p12));
  provider.setSoftcertPassword(W(pki.p12Password()));
  provider.setCApath(W(pki.caDir()));
  std::unique_ptr<wxList> list(provider.GetCertificates(false));
  if (list && !list->IsEmpty()) {
    // The copy must be made before the loop below deletes the listed entries.
    certificate.reset(new CCertRaw(static_cast<CCertRaw*>(list->GetFirst()->GetData())));
    for (auto node = list->GetFirst(); node; node = node->GetNext())
      delete static_cast<CCertRaw*>(node->GetData());
  }
  if (certificate) session.reset(provider.OpenSignSession(certificate.get()));
}

TokenSigner::TokenSigner(const std::string& serial, const std::string& label) {
  using ostrelapi::core::CSignatureProvider;
  const SoftHsmToken& token = SoftHsmToken::Get();
  CSignatureProvider::SetPKCS11ModulePath(W(SoftHsmToken::SoftHsmModule()));
  // Stays -1 when no reader carries the label; the last one wins if several do.
  int reader = -1;
  for (int i = 0; i < CSignatureProvider::getNumReaders(); ++i)
    if (std::string(ostrelapi::core::CSmartcardModule::getSmartCardName(i).utf8_str()) == label) reader = i;
  provider.SetSignCSPMode(CSignatureProvider::CSP_SMARTCARD);
  provider.setSSLReaderID(reader);
  provider.setCApath(W(TestPki::Get().caDir()));
  std::unique_ptr<wxList> list(provider.GetCertificates(false));
  for (auto node = list ? list->GetFirst() : nullptr; node; node = node->GetNext()) {
    auto* cert = static_cast<CCertRaw*>(node->GetData());
    // The first match is kept, compared without regard to case, so 0a1b finds 0A1B. Each entry is
    // deleted afterwards, chosen or not.
    if (!certificate && (serial.empty() || cert->getSerialNum().IsSameAs(W(serial), false)))
      certificate.reset(new CCertRaw(cert));
    delete cert;
  }
  if (certificate) session.reset(provider.OpenSignSessionSilent(certificate.get(), W(token.pin())));
}

TokenSigner::~TokenSigner() {
  // The base class would destroy the session after this body, so it is closed and released here,
  // while the module path is still in place.
  if (session) session->closeSession();
  session.reset();
  ostrelapi::core::CSignatureProvider::SetPKCS11ModulePath(wxEmptyString);
}

std::vector<int> LibraryErrorCodes() {
  using namespace ostrelapi::core;
  // A std::string, so that the comparison below is by content and not by pointer.
  const std::string general = DefaultErrorText(ErrorCode::GENERAL);
  std::vector<int> codes;
  // The library's codes lie between 0 and -9999.
  for (int code = 0; code > -10000; --code)
    if (code == ErrorCode::GENERAL || general != DefaultErrorText(code)) codes.push_back(code);
  return codes;
}

}  // namespace toltest
