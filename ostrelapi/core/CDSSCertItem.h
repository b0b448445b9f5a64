// Validation data for one certificate, as a remote trust service delivers
// it: the certificate, an OCSP response and a CRL (DER bytes, each may be
// absent), for AppendDSSInformationToPDF.
//
// The setters copy the bytes: the caller keeps its buffers. A null pointer
// or a length of 0 or less leaves that part absent. Plain value; copies
// are independent.
//
// CDSSCertItemList is a wxWidgets list of CDSSCertItem pointers that owns
// its items: it deletes them when it is cleared or destroyed (unless the
// owner switches that off with DeleteContents(false)).
#ifndef OSTRELAPI_CORE_CDSSCERTITEM_H
#define OSTRELAPI_CORE_CDSSCERTITEM_H

#include <wx/list.h>
#include <wx/object.h>

#include <vector>

namespace ostrelapi {
namespace core {

class CDSSCertItem : public wxObject {
 public:
  CDSSCertItem() = default;
  // A copy of *other; null gives an empty item.
  explicit CDSSCertItem(const CDSSCertItem* other);
  ~CDSSCertItem() override = default;

  void SetCertdata(const unsigned char* data, int length) { Assign(&cert_, data, length); }
  void SetOCSPRespdata(const unsigned char* data, int length) { Assign(&ocsp_, data, length); }
  void SetX509CRLdata(const unsigned char* data, int length) { Assign(&crl_, data, length); }

  // The item's own bytes, null when absent; valid until the next setter.
  const unsigned char* GetCertdata() const { return cert_.empty() ? nullptr : cert_.data(); }
  int GetCertdataLen() const { return static_cast<int>(cert_.size()); }
  const unsigned char* GetOCSPRespdata() const { return ocsp_.empty() ? nullptr : ocsp_.data(); }
  int GetOCSPRespdataLen() const { return static_cast<int>(ocsp_.size()); }
  const unsigned char* GetX509CRLdata() const { return crl_.empty() ? nullptr : crl_.data(); }
  int GetX509CRLdataLen() const { return static_cast<int>(crl_.size()); }

 private:
  static void Assign(std::vector<unsigned char>* to, const unsigned char* data, int length);

  std::vector<unsigned char> cert_;
  std::vector<unsigned char> ocsp_;
  std::vector<unsigned char> crl_;
};

WX_DECLARE_LIST(CDSSCertItem, CDSSCertItemListBase);

class CDSSCertItemList : public CDSSCertItemListBase {
 public:
  CDSSCertItemList() { DeleteContents(true); }
  CDSSCertItemList(const CDSSCertItemList&) = delete;
  CDSSCertItemList& operator=(const CDSSCertItemList&) = delete;
};

}  // namespace core
}  // namespace ostrelapi

#endif
