/*
 * Builds an element from defaults or from an optional source; a copy shares the source's image
 * bytes.
 */
#include "ostrelapi/core/CSignatureFormFieldElement.h"

namespace ostrelapi {
namespace core {

CSignatureFormFieldElement::CSignatureFormFieldElement() = default;

CSignatureFormFieldElement::CSignatureFormFieldElement(const CSignatureFormFieldElement* other) {
  if (other != nullptr) *this = *other;
}

}  // namespace core
}  // namespace ostrelapi
