// The form field and placement of a per-document position, described for
// the document API.
#include "config/entities/FileSignPositionConfig.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/CSignatureFormField.h"
#include "ostrelapi/core/CSignatureFormFieldElement.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

// Not const, because resolving can replace the stored image path. An image that is missing or not
// allowed arrives as an empty path, while its width and height are passed on all the same.
FormFieldLayout CFileSignPositionConfig::describeSignatureFormField() {
  return SignatureFormFieldBuilder::Describe(resolveImageFile(), m_imageWidth, m_imageHeight, &m_fields);
}

SignaturePlacementLayout CFileSignPositionConfig::describePlacement() {
  SignaturePlacementLayout layout;
  layout.page = m_page;
  layout.pageNumber = m_pageNumber;  // passed whatever the page choice is
  layout.adobeLayer = m_adobeLayer;
  layout.anchor = m_anchor;
  layout.x = m_x;
  layout.y = m_y;
  layout.width = m_width;
  layout.height = m_height;
  // Looks the image up on disk again at each call, so two layouts of the same position can differ
  // when the file comes or goes between them.
  layout.formField = describeSignatureFormField();
  return layout;
}

void CFileSignPositionConfig::buildSignatureFormField(ostrelapi::core::CSignatureFormField* formField) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::buildSignatureFormField");
  // Tested before the description is made, so a null form field causes no file lookup and leaves
  // the image path as it was.
  if (formField == nullptr) return;
  SignatureFormFieldBuilder::Fill<ostrelapi::core::CSignatureFormFieldElement>(describeSignatureFormField(),
                                                                               formField);
}

void CFileSignPositionConfig::assignSignaturPosition(ostrelapi::core::CSignatureDescriptor* descriptor) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::assignSignaturPosition");
  if (descriptor == nullptr) return;
  // The layout already carries the form field, so Place needs no separate call of
  // buildSignatureFormField.
  SignatureFormFieldBuilder::Place<ostrelapi::core::CSignatureFormFieldElement,
                                   ostrelapi::core::CSignatureFormField>(describePlacement(), descriptor);
}

}  // namespace Configuration
}  // namespace Tollomar
