/*
 * Stores one text field and translates between its numeric codes and the words used in the files.
 * Font type, style and alignment share one scheme: a word's position in its table is its code, and
 * SideFileValues does the lookup in both directions. Numbers arrive either as integers or as text
 * that is parsed first. Decoding replaces the stored value even when the text is unknown, so a bad
 * word resets the field to its default and does not keep the earlier value.
 */
#include "config/entities/LogoField.h"

#include <locale>
#include <sstream>
#include <string>

#include "config/entities/SideFileValues.h"
#include "util/Logging.h"

using Tollomar::Configuration::SideFileValues;

namespace {

// The order of the words in these three tables must match LogoFontType, LogoFontStyle and
// LogoTextAlignment, since the index is the code: "courier" at index 2 is LOGO_FONT_COURIER.
// Inserting or moving a word would change the meaning of stored codes.
const char* const kFontTypes[] = {"helvetica", "times-roman", "courier"};
const char* const kFontStyles[] = {"normal", "bold", "italic", "bolditalic"};
const char* const kAlignments[] = {"left", "right", "center"};

// Replaces a size out of range by the default instead of clamping it: 150 stays 150, but 151
// becomes 8.
int ValidSize(int size) { return size >= 1 && size <= 150 ? size : CLogoField::kDefaultFontSize; }

}  // namespace

log4cxx::LoggerPtr CLogoField::logger = Tollomar::GetClassLogger("CLogoField");

CLogoField::CLogoField() { LOG4CXX_DEBUG(logger, "entering CLogoField::CLogoField()"); }

CLogoField::~CLogoField() { LOG4CXX_DEBUG(logger, "entering CLogoField::~CLogoField()"); }

wxString CLogoField::getFieldID() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getFieldID");
  return m_fieldId;
}

void CLogoField::setFieldID(wxString id) {
  TOL_TRACE_ENTER(logger, "CLogoField::setFieldID");
  m_fieldId = id;
}

wxString CLogoField::getContent() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getContent");
  return m_content;
}

void CLogoField::setContent(wxString content) {
  TOL_TRACE_ENTER(logger, "CLogoField::m_setContent");
  m_content = content;
}

wxString CLogoField::getFormatStr() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getFormatStr");
  return m_format;
}

void CLogoField::setFormatStr(wxString format) {
  TOL_TRACE_ENTER(logger, "CLogoField::setFormatStr");
  m_format = format;
}

int CLogoField::getWidth() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getWidth");
  return m_width;
}

void CLogoField::setWidth(int width) {
  TOL_TRACE_ENTER(logger, "CLogoField::setWidth");
  m_width = width;
}

void CLogoField::setWidth(wxString width) {
  TOL_TRACE_ENTER(logger, "CLogoField::setWidth");
  // A text without digits overwrites an earlier width with 0. The text setters for height and
  // position work the same way.
  m_width = SideFileValues::ParseInt(width);
}

int CLogoField::getHeight() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getHeight");
  return m_height;
}

void CLogoField::setHeight(int height) {
  TOL_TRACE_ENTER(logger, "CLogoField::setHeight");
  m_height = height;
}

void CLogoField::setHeight(wxString height) {
  TOL_TRACE_ENTER(logger, "CLogoField::setHeight");
  m_height = SideFileValues::ParseInt(height);
}

int CLogoField::getXPosition() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getXPosition");
  return m_x;
}

void CLogoField::setXPosition(int x) {
  TOL_TRACE_ENTER(logger, "CLogoField::setXPosition");
  m_x = x;
}

void CLogoField::setXPosition(wxString x) {
  TOL_TRACE_ENTER(logger, "CLogoField::setXPosition");
  m_x = SideFileValues::ParseInt(x);
}

int CLogoField::getYPosition() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getYPosition");
  return m_y;
}

void CLogoField::setYPosition(int y) {
  TOL_TRACE_ENTER(logger, "CLogoField::setYPosition");
  m_y = y;
}

void CLogoField::setYPosition(wxString y) {
  TOL_TRACE_ENTER(logger, "CLogoField::setYPosition");
  m_y = SideFileValues::ParseInt(y);
}

int CLogoField::getAligment() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getAligment");
  return m_alignment;
}

void CLogoField::setAligment(int alignment) {
  TOL_TRACE_ENTER(logger, "CLogoField::setAligment");
  m_alignment = alignment;
}

int CLogoField::getFontStyle() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getFontStyle");
  return m_fontStyle;
}

void CLogoField::setFontStyle(int style) {
  TOL_TRACE_ENTER(logger, "CLogoField::setFontStyle");
  m_fontStyle = style;
}

int CLogoField::getFontType() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getFontType");
  return m_fontType;
}

void CLogoField::setFontType(int type) {
  TOL_TRACE_ENTER(logger, "CLogoField::setFontType");
  m_fontType = type;
}

int CLogoField::getTextSize() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getTextSize");
  return m_fontSize;
}

void CLogoField::setTextSize(int size) {
  TOL_TRACE_ENTER(logger, "CLogoField::setTextSize");
  // Writes the same member as setFontSize, so whichever of the two is called last wins.
  m_fontSize = ValidSize(size);
}

int CLogoField::getFontSize() const {
  TOL_TRACE_ENTER(logger, "CLogoField::getFontSize");
  return m_fontSize;
}

void CLogoField::setFontSize(int size) {
  TOL_TRACE_ENTER(logger, "CLogoField::setFontSize");
  m_fontSize = ValidSize(size);
}

wxString CLogoField::encodeFontType(int type) const {
  TOL_TRACE_ENTER(logger, "CLogoField::encodeFontType");
  // Encoding does not correct the stored code: after setFontType(7) this gives "helvetica", while
  // getFontType still returns 7.
  return SideFileValues::WordOf(kFontTypes, type, kFontTypes[0]);
}

wxString CLogoField::encodeFontType() const { return encodeFontType(m_fontType); }

wxString CLogoField::encodeAligment(int alignment) const {
  TOL_TRACE_ENTER(logger, "CLogoField::encodeAligment");
  return SideFileValues::WordOf(kAlignments, alignment, kAlignments[0]);
}

wxString CLogoField::encodeAligment() const { return encodeAligment(m_alignment); }

wxString CLogoField::encodeFontStyle(int style) const {
  TOL_TRACE_ENTER(logger, "CLogoField::encodeFontStyle");
  return SideFileValues::WordOf(kFontStyles, style, kFontStyles[0]);
}

wxString CLogoField::encodeFontStyle() const { return encodeFontStyle(m_fontStyle); }

wxString CLogoField::encodeFontSize(int size) const {
  TOL_TRACE_ENTER(logger, "CLogoField::encodeFontSize");
  // The field's own size is at least 1, because its setters and the decoder keep it so; "default"
  // therefore comes only from a size passed in. Read back, that word matches no number in
  // decodeFontSize and gives 8.
  if (size <= 0) return "default";
  return wxString::Format("%d", size);
}

wxString CLogoField::encodeFontSize() const { return encodeFontSize(m_fontSize); }

wxString CLogoField::encodeOffset(double offset) const {
  TOL_TRACE_ENTER(logger, "CLogoField::encodeOffset");
  // The C locale's point, whatever locale the process runs in.
  return wxString::FromCDouble(offset, 1);
}

wxString CLogoField::encodeOffset() const { return encodeOffset(m_offset); }

void CLogoField::decodeFontType(wxString text) {
  TOL_TRACE_ENTER(logger, "CLogoField::decodeFontType");
  m_fontType = SideFileValues::CodeOf(kFontTypes, text, LOGO_FONT_HELVETICA);
}

void CLogoField::decodeAligment(wxString text) {
  TOL_TRACE_ENTER(logger, "CLogoField::decodeAligment");
  // Uses -1 as the fallback so that an unknown word can be told apart from "left", whose code is
  // 0. Only then is the alternative spelling tried, and what is still unknown becomes left.
  int code = SideFileValues::CodeOf(kAlignments, text, -1);
  if (code < 0 && text.CmpNoCase("centter") == 0) code = LOGO_ALIGN_CENTER;
  m_alignment = code < 0 ? LOGO_ALIGN_LEFT : code;
}

void CLogoField::decodeFontStyle(wxString text) {
  TOL_TRACE_ENTER(logger, "CLogoField::decodeFontStyle");
  m_fontStyle = SideFileValues::CodeOf(kFontStyles, text, LOGO_STYLE_NORMAL);
}

void CLogoField::decodeFontSize(wxString text) {
  TOL_TRACE_ENTER(logger, "CLogoField::decodeFontSize");
  m_fontSize = kDefaultFontSize;
  // Compares the whole text with each number's plain form, so "12" gives 12, but "12pt", " 12" and
  // "012" match nothing and leave the default set above.
  for (int size = 6; size <= 72; ++size) {
    if (text.CmpNoCase(wxString::Format("%d", size)) == 0) {
      m_fontSize = size;
      return;
    }
  }
}

void CLogoField::decodeOffset(wxString text) {
  TOL_TRACE_ENTER(logger, "CLogoField::decodeOffset");
  // Set first, so that each early return below leaves 0 and not the previous offset.
  m_offset = 0.0;
  if (text.empty()) return;
  // Turns each comma into a point: "1,5" reads as 1.5, while "1,234.5" becomes "1.234.5" and is
  // rejected for what remains after the first number.
  text.Replace(",", ".");
  // The classic locale: the decimal point is "." whatever the process's
  // locale; no "inf", "nan" or hexadecimal forms.
  std::istringstream in(std::string(text.utf8_str()));
  // Must happen before the extraction, as a new stream starts with the global C++ locale, which
  // may expect another decimal separator.
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  // Tested before peek(), which also reports the end on a failed stream. It catches text that is
  // no number and values too large for a double, such as "1e999".
  if (in.fail()) return;
  // Anything left over rejects the whole text, even a trailing blank: "1.5 " gives 0. Leading
  // blanks are skipped by the extraction, so " 1.5" gives 1.5.
  if (in.peek() != std::char_traits<char>::eof()) return;
  m_offset = value;
}
