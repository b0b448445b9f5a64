/*
 * Copies certificate bytes into the object's own vector, so the caller's buffer may go afterwards.
 */
#include "ostrelapi/core/CRemoteSignCertificate.h"

namespace ostrelapi {
namespace core {

CRemoteSignCertificate::CRemoteSignCertificate(const CRemoteSignCertificate* other) {
  if (other != nullptr) *this = *other;
}

void CRemoteSignCertificate::setCertRaw(const unsigned char* data, long length, int encoding) {
  // Stored first, so the encoding changes even when the bytes are cleared.
  encoding_ = encoding;
  if (data == nullptr || length <= 0) {
    raw_.clear();
    return;
  }
  raw_.assign(data, data + length);
}

}  // namespace core
}  // namespace ostrelapi
