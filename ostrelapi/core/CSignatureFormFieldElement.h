// One element of a visible signature's appearance: the background image,
// the signature area or a text field. A plain copyable value.
//
// Codes, as the appearance settings hand them over: font name 0 Helvetica,
// 1 Times-Roman, 2 Courier; font style 0 normal, 1 bold, 2 italic,
// 3 bold italic; text position 0 left, 1 right, 2 centre. Positions and
// sizes are in PDF points within the appearance, origin bottom left. The
// format text and the time offset (hours) are used by the PDF side for
// date fields.
#ifndef OSTRELAPI_CORE_CSIGNATUREFORMFIELDELEMENT_H
#define OSTRELAPI_CORE_CSIGNATUREFORMFIELDELEMENT_H

#include <wx/string.h>

#include <memory>
#include <string>
#include <utility>

namespace ostrelapi {
namespace core {

class CSignatureFormFieldElement {
 public:
  // Empty texts, every number 0, text size 8.
  CSignatureFormFieldElement();
  // A copy of *other; a null pointer gives the defaults.
  explicit CSignatureFormFieldElement(const CSignatureFormFieldElement* other);

  wxString getFieldId() const { return fieldId_; }
  void setFieldId(const wxString& id) { fieldId_ = id; }
  // Image path for the background (its name in messages), text for a
  // text field.
  wxString getContent() const { return content_; }
  void setContent(const wxString& content) { content_ = content; }
  // The background image's bytes, as the caller read them: the library
  // opens no image by its path. A background without them is not drawn
  // (the signature fails with PDF_IMAGE_UNUSABLE). Shared by copies.
  std::shared_ptr<const std::string> getImage() const { return image_; }
  void setImage(std::shared_ptr<const std::string> image) { image_ = std::move(image); }
  int getXPosition() const { return x_; }
  void setXPosition(int x) { x_ = x; }
  int getYPosition() const { return y_; }
  void setYPosition(int y) { y_ = y; }
  int getWidth() const { return width_; }
  void setWidth(int width) { width_ = width; }
  int getHeight() const { return height_; }
  void setHeight(int height) { height_ = height; }
  int getFontName() const { return fontName_; }
  void setFontName(int code) { fontName_ = code; }
  int getFontStyle() const { return fontStyle_; }
  void setFontStyle(int code) { fontStyle_ = code; }
  int getTextPos() const { return textPos_; }
  void setTextPos(int code) { textPos_ = code; }
  int getTextSize() const { return textSize_; }
  void setTextSize(int size) { textSize_ = size; }
  int getBorder() const { return border_; }
  void setBorder(int width) { border_ = width; }
  wxString getFormatStr() const { return formatStr_; }
  void setFormatStr(const wxString& format) { formatStr_ = format; }
  double getTimeOffset() const { return timeOffset_; }
  void setTimeOffset(double hours) { timeOffset_ = hours; }

 private:
  wxString fieldId_;
  wxString content_;
  std::shared_ptr<const std::string> image_;
  int x_ = 0;
  int y_ = 0;
  int width_ = 0;
  int height_ = 0;
  int fontName_ = 0;
  int fontStyle_ = 0;
  int textPos_ = 0;
  int textSize_ = 8;
  int border_ = 0;
  wxString formatStr_;
  double timeOffset_ = 0.0;
};

}  // namespace core
}  // namespace ostrelapi

#endif
