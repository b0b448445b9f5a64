// The appearance of a visible PDF signature: an optional background image,
// an optional signature element and the text-field elements in drawing
// order. Every setter keeps its own copy of the element it is given, so the
// caller may destroy or reuse its element right after the call. Copyable.
#ifndef OSTRELAPI_CORE_CSIGNATUREFORMFIELD_H
#define OSTRELAPI_CORE_CSIGNATUREFORMFIELD_H

#include <memory>
#include <vector>

#include "ostrelapi/core/CSignatureFormFieldElement.h"

namespace ostrelapi {
namespace core {

class CSignatureFormField {
 public:
  CSignatureFormField();
  // A copy of *other; a null pointer gives an empty form field.
  explicit CSignatureFormField(const CSignatureFormField* other);
  CSignatureFormField(const CSignatureFormField& other);
  CSignatureFormField& operator=(const CSignatureFormField& other);
  ~CSignatureFormField();

  // A null element removes the background or signature element.
  void setBackground(const CSignatureFormFieldElement* element);
  void setSignature(const CSignatureFormFieldElement* element);
  // Appends a copy; null is ignored.
  void addElement(const CSignatureFormFieldElement* element);

  // Owned by the form field; null when none is set.
  const CSignatureFormFieldElement* getBackground() const { return background_.get(); }
  const CSignatureFormFieldElement* getSignature() const { return signature_.get(); }
  int getElementCount() const { return static_cast<int>(elements_.size()); }
  // Null for an index out of range.
  const CSignatureFormFieldElement* getElement(int index) const;

 private:
  std::unique_ptr<CSignatureFormFieldElement> background_;
  std::unique_ptr<CSignatureFormFieldElement> signature_;
  std::vector<CSignatureFormFieldElement> elements_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
