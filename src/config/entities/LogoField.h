// One text field of a visible signature's appearance: id, text, position
// and size within the appearance, font, style, alignment, font size,
// format text and time offset, with the word forms these take in the
// signature-appearance and signature-position files.
#ifndef TOL_CONFIG_ENTITIES_LOGOFIELD_H
#define TOL_CONFIG_ENTITIES_LOGOFIELD_H

#include <log4cxx/logger.h>
#include <wx/object.h>
#include <wx/string.h>

namespace ostrelapi {
namespace core {
class CXMLWriter;
}
}  // namespace ostrelapi

// Codes handed unchanged to the document API's form-field element.
enum LogoFontType { LOGO_FONT_HELVETICA = 0, LOGO_FONT_TIMES_ROMAN = 1, LOGO_FONT_COURIER = 2 };
enum LogoFontStyle {
  LOGO_STYLE_NORMAL = 0,
  LOGO_STYLE_BOLD = 1,
  LOGO_STYLE_ITALIC = 2,
  LOGO_STYLE_BOLDITALIC = 3
};
enum LogoTextAlignment { LOGO_ALIGN_LEFT = 0, LOGO_ALIGN_RIGHT = 1, LOGO_ALIGN_CENTER = 2 };

// Created with new by a reader and handed to its owner (a logo definition
// or a per-document position), which deletes it. Not copyable. One thread
// at a time.
class CLogoField : public wxObject {
 public:
  static constexpr int kDefaultFontSize = 8;

  CLogoField();
  ~CLogoField() override;
  CLogoField(const CLogoField&) = delete;
  CLogoField& operator=(const CLogoField&) = delete;

  wxString getFieldID() const;
  void setFieldID(wxString id);
  wxString getContent() const;
  void setContent(wxString content);
  wxString getFormatStr() const;
  void setFormatStr(wxString format);

  int getWidth() const;
  void setWidth(int width);
  int getHeight() const;
  void setHeight(int height);
  int getXPosition() const;
  void setXPosition(int x);
  int getYPosition() const;
  void setYPosition(int y);
  // The number texts of the files: leading decimal integer, 0 without
  // digits, clamped to the int range.
  void setWidth(wxString width);
  void setHeight(wxString height);
  void setXPosition(wxString x);
  void setYPosition(wxString y);

  // Codes are stored unchecked; one outside its table encodes as code 0.
  int getAligment() const;
  void setAligment(int alignment);
  int getFontStyle() const;
  void setFontStyle(int style);
  int getFontType() const;
  void setFontType(int type);

  // One value under two names. Sizes outside 1..150 become 8.
  int getTextSize() const;
  void setTextSize(int size);
  int getFontSize() const;
  void setFontSize(int size);

  double getOffset() const { return m_offset; }
  void setOffset(double offset) { m_offset = offset; }

  // Code to word; the forms without argument encode the field's value.
  wxString encodeFontType(int type) const;
  wxString encodeFontType() const;
  wxString encodeAligment(int alignment) const;
  wxString encodeAligment() const;
  wxString encodeFontStyle(int style) const;
  wxString encodeFontStyle() const;
  // Decimal digits for a positive size, "default" otherwise.
  wxString encodeFontSize(int size) const;
  wxString encodeFontSize() const;
  // One digit after the point ("%2.1f"), always with a point.
  wxString encodeOffset(double offset) const;
  wxString encodeOffset() const;

  // Word to code, ignoring case, untrimmed; an unknown word gives code 0.
  void decodeFontType(wxString text);
  // "centter" is read as "center".
  void decodeAligment(wxString text);
  void decodeFontStyle(wxString text);
  // Only the plain texts "6" to "72"; anything else gives 8.
  void decodeFontSize(wxString text);
  // A number with "." or "," as decimal separator, nothing after it;
  // anything else gives 0.
  void decodeOffset(wxString text);

  // Gives the writer the field's attributes and the empty element "field";
  // attributes at their defaults are left out. A null writer gets nothing.
  void addToXMLWriter(ostrelapi::core::CXMLWriter* writer);

  static log4cxx::LoggerPtr logger;

 private:
  wxString m_fieldId;
  wxString m_content;
  int m_width = 0;
  int m_height = 0;
  int m_x = 0;
  int m_y = 0;
  int m_alignment = LOGO_ALIGN_LEFT;
  int m_fontSize = kDefaultFontSize;
  int m_fontStyle = LOGO_STYLE_NORMAL;
  int m_fontType = LOGO_FONT_HELVETICA;
  wxString m_format;
  double m_offset = 0.0;
};

#endif
