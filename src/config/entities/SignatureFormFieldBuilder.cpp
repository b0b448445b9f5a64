#include "config/entities/SignatureFormFieldBuilder.h"

#include "config/entities/LogoField.h"

namespace Tollomar {
namespace Configuration {

FormFieldSpec SignatureFormFieldBuilder::Describe(const wxString& imagePath, int width, int height,
                                                  const wxList* fields) {
  FormFieldSpec spec;
  if (!imagePath.empty()) {
    spec.hasBackground = true;
    spec.background.id = "bgimage";
    spec.background.content = imagePath;
    spec.background.width = width;
    spec.background.height = height;
  }
  spec.signature.id = "signature";
  spec.signature.width = width;
  spec.signature.height = height;
  if (fields == nullptr) return spec;
  for (wxList::compatibility_iterator node = fields->GetFirst(); node; node = node->GetNext()) {
    const auto* field = static_cast<const CLogoField*>(node->GetData());
    if (field == nullptr) continue;
    FormFieldElementSpec element;
    element.id = field->getFieldID();
    element.content = field->getContent();
    element.x = field->getXPosition();
    element.y = field->getYPosition();
    element.width = field->getWidth();
    element.height = field->getHeight();
    element.isText = true;
    element.fontName = field->getFontType();
    element.fontStyle = field->getFontStyle();
    element.textPos = field->getAligment();
    element.textSize = field->getFontSize();
    element.border = 0;
    element.format = field->getFormatStr();
    element.timeOffset = field->getOffset();
    spec.fields.push_back(element);
  }
  return spec;
}

}  // namespace Configuration
}  // namespace Tollomar
