/*
 * Keeps deep copies of a signature's appearance elements. The background and signature elements
 * are optional and go through Copy, which passes null on as null; the text elements live by value
 * in a vector that keeps the order in which they were added.
 */
#include "ostrelapi/core/CSignatureFormField.h"

namespace ostrelapi {
namespace core {

namespace {

std::unique_ptr<CSignatureFormFieldElement> Copy(const CSignatureFormFieldElement* e) {
  return e != nullptr ? std::make_unique<CSignatureFormFieldElement>(*e) : nullptr;
}

}  // namespace

CSignatureFormField::CSignatureFormField() = default;

CSignatureFormField::CSignatureFormField(const CSignatureFormField* other) {
  if (other != nullptr) *this = *other;
}

CSignatureFormField::CSignatureFormField(const CSignatureFormField& other)
    : background_(Copy(other.background_.get())),
      signature_(Copy(other.signature_.get())),
      elements_(other.elements_) {}

CSignatureFormField& CSignatureFormField::operator=(const CSignatureFormField& other) {
  if (this != &other) {
    background_ = Copy(other.background_.get());
    signature_ = Copy(other.signature_.get());
    elements_ = other.elements_;
  }
  return *this;
}

CSignatureFormField::~CSignatureFormField() = default;

void CSignatureFormField::setBackground(const CSignatureFormFieldElement* element) {
  // The copy is made before the old element is destroyed, so passing the pointer from
  // getBackground() works.
  background_ = Copy(element);
}

void CSignatureFormField::setSignature(const CSignatureFormFieldElement* element) {
  signature_ = Copy(element);
}

void CSignatureFormField::addElement(const CSignatureFormFieldElement* element) {
  if (element != nullptr) elements_.push_back(*element);
}

// The pointer refers into the vector: a later addElement may move the elements and leave it
// dangling.
const CSignatureFormFieldElement* CSignatureFormField::getElement(int index) const {
  // The negative check must precede the cast, which would turn -1 into a huge index.
  if (index < 0 || index >= getElementCount()) return nullptr;
  return &elements_[static_cast<size_t>(index)];
}

}  // namespace core
}  // namespace ostrelapi
