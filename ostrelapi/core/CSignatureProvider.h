// The signature provider: one per process; certificates, signing devices,
// sessions, signing, time stamps and verification.
#ifndef OSTRELAPI_CORE_CSIGNATUREPROVIDER_H
#define OSTRELAPI_CORE_CSIGNATUREPROVIDER_H

#include <string>

#include "ostrelapi/core/IReaderSource.h"

namespace ostrelapi {
namespace core {

class CSignatureProvider {
 public:
  // Class-wide smart-card reader queries. Thread-safe.
  static int getNumReaders();
  // The reader's name as narrow text; empty for an unknown index.
  static std::string getReaderName(int index);
  static bool getReaderPINPADSupport(int index);
  // Whether the card interface is switched on for reader queries.
  static bool getSSLActive();
  static void setSSLActive(bool active);

  // Raw DER bytes of a certificate handle of the library's SSL layer (an
  // OpenSSL X509*). The bytes stay owned by the certificate; null or 0 for
  // a null handle.
  static int getCertSSLRawLength(void* certificate);
  static const unsigned char* getCertSSLRaw(void* certificate);

  // Replaces the source of the reader queries; null restores the library's
  // own. The source is borrowed and must outlive its use.
  static void SetReaderSource(IReaderSource* source);
};

}  // namespace core
}  // namespace ostrelapi

#endif
