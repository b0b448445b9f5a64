/*
 * Turns an image path, a size and a list of text fields into a plain description of a form field,
 * which the templates in the header later replay as API calls.
 */
#include "config/entities/SignatureFormFieldBuilder.h"

#include "config/entities/LogoField.h"

namespace Tollomar {
namespace Configuration {

FormFieldLayout SignatureFormFieldBuilder::Describe(const wxString& imagePath, int width, int height,
                                                  const wxList* fields) {
  FormFieldLayout layout;
  if (!imagePath.empty()) {
    layout.hasBackground = true;
    layout.background.id = "bgimage";
    layout.background.content = imagePath;
    layout.background.width = width;
    layout.background.height = height;
  }
  // The signature element gets only id and size; its content stays empty and Fill does not pass it
  // on.
  layout.signature.id = "signature";
  layout.signature.width = width;
  layout.signature.height = height;
  // Without a list the result is still usable: signature element and, if set, background.
  if (fields == nullptr) return layout;
  for (wxList::compatibility_iterator node = fields->GetFirst(); node; node = node->GetNext()) {
    const auto* field = static_cast<const CLogoField*>(node->GetData());
    if (field == nullptr) continue;
    FormFieldElementLayout element;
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
    // The element is copied by value, so the description stays valid after the source fields are
    // deleted, and list order is kept.
    layout.fields.push_back(element);
  }
  return layout;
}

}  // namespace Configuration
}  // namespace Tollomar
