/*
 * Copies a signature position field by field; the defaults come from the initializers in the
 * class.
 */
#include "config/entities/CSignaturePosition.h"

namespace Tollomar {
namespace Configuration {

CSignaturePosition::CSignaturePosition() = default;

CSignaturePosition::CSignaturePosition(const CSignaturePosition* source) {
  // The position then keeps anchor 0, page 0 and page position 1, which is the last page.
  if (source == nullptr) return;
  m_name = source->getName();
  m_definition = source->getDefinition();
  m_anchor = source->getAnchor();
  m_x = source->getXPosition();
  m_y = source->getYPosition();
  m_default = source->getDefault();
  m_page = source->getPage();
  m_pagePosition = source->getPagePosition();
}

CSignaturePosition::~CSignaturePosition() = default;

}  // namespace Configuration
}  // namespace Tollomar
