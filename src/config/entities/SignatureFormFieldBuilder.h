// The visible signature's form field as plain data, and the calls that hand
// it to the document API: a background element (optional), the signature
// element, one element per text field, and the placement on a signature
// descriptor. Logo definitions and per-document positions describe their
// appearance here; Fill and Place turn the description into calls on the
// document API's form field, element and descriptor classes.
#ifndef TOL_CONFIG_ENTITIES_SIGNATUREFORMFIELDBUILDER_H
#define TOL_CONFIG_ENTITIES_SIGNATUREFORMFIELDBUILDER_H

#include <wx/list.h>
#include <wx/string.h>

#include <vector>

namespace Tollomar {
namespace Configuration {

// One element of the form field. Text elements carry the font values too.
struct FormFieldElementLayout {
  wxString id;
  wxString content;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool isText = false;
  int fontName = 0;   // LogoFontType
  int fontStyle = 0;  // LogoFontStyle
  int textPos = 0;    // LogoTextAlignment
  int textSize = 0;
  int border = 0;
  wxString format;
  double timeOffset = 0.0;
};

struct FormFieldLayout {
  bool hasBackground = false;
  FormFieldElementLayout background;  // id "bgimage", the image path as content
  FormFieldElementLayout signature;   // id "signature", appearance size
  std::vector<FormFieldElementLayout> fields;
};

// Where the form field goes on the page.
struct SignaturePlacementLayout {
  int page = 0;  // SignaturePagePosition
  int pageNumber = 0;
  bool adobeLayer = false;
  int anchor = 0;  // SignatureAnchor
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  FormFieldLayout formField;
};

// Stateless; any thread.
class SignatureFormFieldBuilder {
 public:
  // The property bit that makes a PDF signature visible.
  static constexpr int kVisibleProperty = 2;

  // Background (when `imagePath` is not empty) sized width x height at
  // 0,0, the signature element of that size, and one element per
  // CLogoField of `fields` in list order (null items skipped).
  static FormFieldLayout Describe(const wxString& imagePath, int width, int height, const wxList* fields);

  // Hands the description to `formField` (borrowed; null does nothing).
  // Elements are automatic objects destroyed before return: the form field
  // must keep copies. One element serves every text field in turn.
  template <class Element, class FormField>
  static void Fill(const FormFieldLayout& layout, FormField* formField) {
    if (formField == nullptr) return;
    if (layout.hasBackground) {
      Element background;
      SetCommon(layout.background, true, &background);
      formField->setBackground(&background);
    }
    Element signature;
    SetCommon(layout.signature, false, &signature);
    formField->setSignature(&signature);
    Element text;
    for (const FormFieldElementLayout& field : layout.fields) {
      SetCommon(field, true, &text);
      text.setFontName(field.fontName);
      text.setFontStyle(field.fontStyle);
      text.setTextPos(field.textPos);
      text.setTextSize(field.textSize);
      text.setBorder(field.border);
      text.setFormatStr(field.format);
      text.setTimeOffset(field.timeOffset);
      formField->addElement(&text);
    }
  }

  // Makes the signature visible and sets page, Adobe layer, origin and the
  // form field on `descriptor` (borrowed; null does nothing). Earlier form
  // fields are cleared; the form field built here is released before
  // return, so the descriptor must keep a copy.
  template <class Element, class FormField, class Descriptor>
  static void Place(const SignaturePlacementLayout& layout, Descriptor* descriptor) {
    if (descriptor == nullptr) return;
    descriptor->setProperties(descriptor->getProperties() | kVisibleProperty);
    descriptor->clearFormfields();
    descriptor->setFormfieldPage(layout.page, layout.pageNumber);
    descriptor->setShowAdobeLayer(layout.adobeLayer);
    descriptor->setFormfieldOrigin(layout.anchor, layout.x, layout.y, layout.width, layout.height);
    FormField formField;
    Fill<Element>(layout.formField, &formField);
    descriptor->setFormfields(&formField);
  }

 private:
  // Id, content (when the element has one), origin and size.
  template <class Element>
  static void SetCommon(const FormFieldElementLayout& layout, bool withContent, Element* element) {
    element->setFieldId(layout.id);
    if (withContent) element->setContent(layout.content);
    element->setXPosition(layout.x);
    element->setYPosition(layout.y);
    element->setWidth(layout.width);
    element->setHeight(layout.height);
  }
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
