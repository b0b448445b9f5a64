// The form field and placement of a per-document position, described for
// the document API.
#include "config/entities/FileSignPositionConfig.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/CSignatureFormField.h"
#include "ostrelapi/core/CSignatureFormFieldElement.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

FormFieldSpec CFileSignPositionConfig::describeSignatureFormField() {
  return SignatureFormFieldBuilder::Describe(resolveImageFile(), m_imageWidth, m_imageHeight, &m_fields);
}

SignaturePlacementSpec CFileSignPositionConfig::describePlacement() {
  SignaturePlacementSpec spec;
  spec.page = m_page;
  spec.pageNumber = m_pageNumber;  // passed whatever the page choice is
  spec.adobeLayer = m_adobeLayer;
  spec.anchor = m_anchor;
  spec.x = m_x;
  spec.y = m_y;
  spec.width = m_width;
  spec.height = m_height;
  spec.formField = describeSignatureFormField();
  return spec;
}

void CFileSignPositionConfig::buildSignatureFormField(ostrelapi::core::CSignatureFormField* formField) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::buildSignatureFormField");
  if (formField == nullptr) return;
  SignatureFormFieldBuilder::Fill<ostrelapi::core::CSignatureFormFieldElement>(describeSignatureFormField(),
                                                                               formField);
}

void CFileSignPositionConfig::assignSignaturPosition(ostrelapi::core::CSignatureDescriptor* descriptor) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::assignSignaturPosition");
  if (descriptor == nullptr) return;
  SignatureFormFieldBuilder::Place<ostrelapi::core::CSignatureFormFieldElement,
                                   ostrelapi::core::CSignatureFormField>(describePlacement(), descriptor);
}

}  // namespace Configuration
}  // namespace Tollomar
