/*
 * Lists the certificates of the configured device and finds one by its serial number. A snapshot
 * of the settings picks the source: a PKCS#12 file, or the slots of a PKCS#11 module. Either
 * source fills a list of owning pointers, which listCertificates filters and hands over as raw
 * pointers in a wxList. GetCertificates passes that list on to its caller, while GetCertificate
 * keeps one match and deletes the rest. CheckSoftcert opens the PKCS#12 file through the same
 * loader but reports only the status.
 */
#include <log4cxx/logger.h>

#include <memory>
#include <vector>

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/Pkcs11Module.h"
#include "ostrelapi/core/Pkcs12File.h"
#include "ostrelapi/core/ProviderSettings.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.CSignatureProvider"); }

using CertList = std::vector<std::unique_ptr<CCertRaw>>;

// Only reads x, which stays owned by the caller.
std::unique_ptr<CCertRaw> FromX509(X509* x, int cspMode, bool onDevice, int index) {
  std::vector<unsigned char> der = ossl::CertDer(x);
  auto cert = std::make_unique<CCertRaw>(der.data(), static_cast<int>(der.size()), cspMode, -1,
                                         -1, wxEmptyString, onDevice, index);
  return cert;
}

bool FromPkcs12(const CSignatureProvider::Settings& s, CertList* out, std::string* detail) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* others = nullptr;
  if (Pkcs12File::Load(s.p12File, s.p12Password, &key, &cert, &others, detail) != ErrorCode::OK)
    return false;
  // Only the key's own certificate is marked as on the device, and it takes index 0. With two
  // further certificates in the file, those get 1 and 2.
  out->push_back(FromX509(cert, CSignatureProvider::CSP_PKCS12, true, 0));
  // sk_X509_num gives -1 for a null stack, so a file without further certificates skips the loop.
  for (int i = 0; i < sk_X509_num(others); ++i)
    out->push_back(FromX509(sk_X509_value(others, i), CSignatureProvider::CSP_PKCS12, false, i + 1));
  EVP_PKEY_free(key);
  X509_free(cert);
  sk_X509_pop_free(others, X509_free);
  return true;
}

// A CKA_ID read as a big-endian number (card key references are small).
unsigned long ObjectNumber(const std::vector<unsigned char>& id) {
  // An id that is empty or too long for the type gives 0. The caller compares only with ids above
  // 0, so such a certificate never matches.
  if (id.empty() || id.size() > sizeof(unsigned long)) return 0;
  unsigned long n = 0;
  // The bytes 01 02 give 1 after the first step and 1 * 256 + 2 = 258 after the second.
  for (unsigned char b : id) n = n << 8 | b;
  return n;
}

// False means the module could not be loaded or the reader does not exist. A reader without a card
// is no failure: it gives true and adds nothing.
bool FromModule(const CSignatureProvider::Settings& s, CertList* out, std::string* detail) {
  std::shared_ptr<Pkcs11Module> module = Pkcs11Module::Get(s.module(), detail);
  if (!module) return false;
  std::vector<Pkcs11Module::Slot> slots = module->listSlots();
  const bool card = s.cspMode == CSignatureProvider::CSP_SMARTCARD;
  // The negative test comes first so that the cast to size_t is meaningful. With three slots the
  // indexes 0 to 2 pass and 3 is refused.
  if (card && (s.readerId < 0 || static_cast<size_t>(s.readerId) >= slots.size())) {
    *detail = "no reader with index " + std::to_string(s.readerId);
    return false;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    // The index counts empty slots too, so it means the same as the reader setting.
    const int reader = static_cast<int>(i);
    if (card && reader != s.readerId) continue;
    if (!slots[i].tokenPresent) continue;
    // A slot whose listing fails is skipped, so one bad token does not hide the certificates of
    // the others.
    std::vector<Pkcs11Module::Certificate> found;
    // The system store reaches trust modules too; only a card's own
    // listing keeps certificates without a key.
    if (module->listCertificates(slots[i].id, !card, &found) != ErrorCode::OK) continue;
    for (const Pkcs11Module::Certificate& c : found) {
      if (card && s.certId > 0 && ObjectNumber(c.id) != static_cast<unsigned long>(s.certId))
        continue;
      auto cert = std::make_unique<CCertRaw>(c.der.data(), static_cast<int>(c.der.size()));
      if (cert->isEmpty()) continue;
      CCertRaw::Origin origin;
      // The reader is the position in the slot list, while the slot id is the module's own number;
      // PKCS#11 does not require the two to agree.
      origin.cspMode = s.cspMode;
      origin.readerId = reader;
      origin.slotId = slots[i].id;
      origin.slotKnown = true;
      origin.tokenSerial = slots[i].serial;
      origin.tokenLabel = slots[i].label;
      origin.objectId = ossl::Hex(c.id.data(), c.id.size());
      origin.onDevice = true;
      origin.certIndex = c.index;
      cert->setOrigin(origin);
      cert->setLabel(ossl::FromUtf8(c.label));
      out->push_back(std::move(cert));
    }
  }
  return true;
}

// Serial numbers compare as numbers written in hexadecimal.
std::string NormalSerial(const std::string& text) {
  // "00:0a:1f" becomes "000A1F" and then "A1F". A text of zeros gives "0", while one with no
  // digits stays empty so that GetCertificate can turn it down.
  std::string out;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    // toupper is undefined for negative values, which a plain char can hold; hence the cast.
    out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? (out.empty() ? out : "0") : out.substr(first);
}

}  // namespace

wxList* CSignatureProvider::listCertificates(const Settings& s, bool onlySigning,
                                             std::string* detail) {
  CertList certs;
  bool ok = s.cspMode == CSP_PKCS12 ? FromPkcs12(s, &certs, detail) : FromModule(s, &certs, detail);
  // Null stands for a failed device only; a device with nothing to show gives an empty list.
  if (!ok) return nullptr;
  wxList* list = new wxList();
  for (auto& cert : certs) {
    if (onlySigning && (!cert->isValid() || cert->isCaCert())) continue;
    // Ownership passes to the list's receiver here. Entries filtered out above are still owned by
    // certs and are deleted with it.
    list->Append(cert.release());
  }
  return list;
}

wxList* CSignatureProvider::GetCertificates(bool onlySigning) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::GetCertificates");
  Settings s = snapshot();
  std::string detail;
  wxList* list = nullptr;
  // Exceptions end here and become a null result, as the callers expect no throw.
  try {
    list = listCertificates(s, onlySigning, &detail);
  } catch (...) {
    detail = "unexpected failure";
  }
  if (list == nullptr)
    LOG4CXX_WARN(Log(), "the certificates of device mode " << s.cspMode
                                                             << " cannot be listed: " << detail);
  return list;
}

CSignatureStatus CSignatureProvider::CheckSoftcert() const {
  Settings s = snapshot();
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* others = nullptr;
  std::string detail;
  const int rc = Pkcs12File::Load(s.p12File, s.p12Password, &key, &cert, &others, &detail);
  // All three start as null and the OpenSSL free functions accept null, so they are released
  // whatever the load returned.
  EVP_PKEY_free(key);
  X509_free(cert);
  sk_X509_pop_free(others, X509_free);
  return MakeStatus(rc, rc == ErrorCode::OK ? std::string() : detail);
}

CCertRaw* CSignatureProvider::GetCertificate(const char* serialNumber) {
  if (serialNumber == nullptr) return nullptr;
  const std::string wanted = NormalSerial(serialNumber);
  // Without this test an empty search text would match a certificate whose serial number reads as
  // empty.
  if (wanted.empty()) return nullptr;
  Settings s = snapshot();
  std::string detail;
  std::unique_ptr<wxList> list;
  try {
    // Listed without the signing filter, so CA certificates and expired ones are found too.
    list.reset(listCertificates(s, false, &detail));
  } catch (...) {
    return nullptr;
  }
  if (!list) return nullptr;
  CCertRaw* found = nullptr;
  for (wxList::compatibility_iterator node = list->GetFirst(); node; node = node->GetNext()) {
    CCertRaw* cert = static_cast<CCertRaw*>(node->GetData());
    // The walk goes on after a match because deleting the wxList does not delete its entries. If
    // two tokens hold the same serial number, the first is kept and the later one deleted.
    if (found == nullptr && NormalSerial(ossl::ToUtf8(cert->getSerialNum())) == wanted)
      found = cert;
    else
      delete cert;
  }
  return found;
}

}  // namespace core
}  // namespace ostrelapi
