/*
 * Implements the copying of validation data and the list type's code, which the wxWidgets macro
 * generates.
 */
#include "ostrelapi/core/CDSSCertItem.h"

#include <wx/listimpl.cpp>

namespace ostrelapi {
namespace core {

WX_DEFINE_LIST(CDSSCertItemListBase);

CDSSCertItem::CDSSCertItem(const CDSSCertItem* other) {
  if (other == nullptr) return;
  cert_ = other->cert_;
  ocsp_ = other->ocsp_;
  crl_ = other->crl_;
}

void CDSSCertItem::Assign(std::vector<unsigned char>* to, const unsigned char* data, int length) {
  // Clearing drops earlier bytes, so a setter can also remove a part.
  if (data == nullptr || length <= 0) {
    to->clear();
    return;
  }
  to->assign(data, data + length);
}

}  // namespace core
}  // namespace ostrelapi
