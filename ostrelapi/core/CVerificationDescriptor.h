// How a verification is done. Values are stored as given.
//
// Verification model: 0 shell model, 1 chain model (the certificates are
// judged at the time of signing where that time is known); this library
// checks the chain at the current time in both.
// Verification object, bits: 1 the signature and its signer certificate,
// 8 in addition the signing time must lie within the signer certificate's
// validity. The callers pass 1 or 9.
// Only-last: with several signatures, only the last one is judged (PDF).
// SSL active: the card interface may be used for the check (kept for the
// PDF side).
#ifndef OSTRELAPI_CORE_CVERIFICATIONDESCRIPTOR_H
#define OSTRELAPI_CORE_CVERIFICATIONDESCRIPTOR_H

namespace ostrelapi {
namespace core {

class CVerificationDescriptor {
 public:
  enum ObjectBits { OBJECT_SIGNATURE = 1, OBJECT_SIGNING_TIME = 8 };

  CVerificationDescriptor() = default;
  virtual ~CVerificationDescriptor() = default;

  int getVerificationModel() const { return model_; }
  void setVerificationModel(int model) { model_ = model; }
  int getVerificationObject() const { return object_; }
  void setVerificationObject(int object) { object_ = object; }
  bool isCheckOnlyLastSignature() const { return onlyLast_; }
  void setCheckOnlyLastSignature(bool onlyLast) { onlyLast_ = onlyLast; }
  bool isSSLActive() const { return sslActive_; }
  void setSSLActive(bool active) { sslActive_ = active; }

 private:
  int model_ = 1;
  int object_ = OBJECT_SIGNATURE;
  bool onlyLast_ = false;
  bool sslActive_ = false;
};

}  // namespace core
}  // namespace ostrelapi

#endif
