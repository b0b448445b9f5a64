// The form field and placement handed to the document API, recorded by
// stand-ins with the API's operations: exactly which elements, with which
// values, in which order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppearanceTestUtil.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/CSignatureFormField.h"
#include "ostrelapi/core/CSignatureFormFieldElement.h"

namespace appearancetest::formfieldtest {

using ostrelapi::core::CSignatureDescriptor;
using ostrelapi::core::CSignatureFormField;
using ostrelapi::core::CSignatureFormFieldElement;
using Tollomar::Configuration::CFileSignPositionConfig;
using Tollomar::Configuration::SignatureFormFieldBuilder;

namespace {

// Records every setter call since it was last handed over.
class FakeElement {
 public:
  // Setter calls in the order made, joined by blanks. A setter that was not called leaves no
  // trace, so comparing this text also proves which values the builder leaves alone.
  std::string calls;
  void setFieldId(wxString v) { add("id=" + S(v)); }
  void setContent(wxString v) { add("content=" + S(v)); }
  void setXPosition(int v) { add("x=" + I(v)); }
  void setYPosition(int v) { add("y=" + I(v)); }
  void setWidth(int v) { add("w=" + I(v)); }
  void setHeight(int v) { add("h=" + I(v)); }
  void setFontName(int v) { add("font=" + I(v)); }
  void setFontStyle(int v) { add("style=" + I(v)); }
  void setTextPos(int v) { add("pos=" + I(v)); }
  void setTextSize(int v) { add("size=" + I(v)); }
  void setBorder(int v) { add("border=" + I(v)); }
  void setFormatStr(wxString v) { add("format=" + S(v)); }
  // Two decimals through the C-locale conversion, so that 1.5 is "1.50" whatever decimal sign the
  // running locale uses.
  void setTimeOffset(double v) { add("offset=" + S(wxString::FromCDouble(v, 2))); }

 private:
  // Puts a blank before every call but the first, so the text has no leading or trailing blank.
  void add(const std::string& call) { calls += (calls.empty() ? "" : " ") + call; }
};

// Keeps a copy of what each element held when it was handed over.
class FakeFormField {
 public:
  // One line per element handed over, in order of arrival, which makes the order part of the
  // comparison.
  std::vector<std::string> lines;
  void setBackground(FakeElement* e) { take("background", e); }
  void setSignature(FakeElement* e) { take("signature", e); }
  void addElement(FakeElement* e) { take("element", e); }

 private:
  // Saves the text and not the pointer, because the builder's element need not outlive the call.
  void take(const std::string& what, FakeElement* e) {
    lines.push_back(what + ": " + e->calls);
    // Emptied after the handover so that an element used again starts a new record; otherwise the
    // next line would repeat the earlier calls.
    e->calls.clear();
  }
};

// Stands in for the document's descriptor and logs its operations in sequence, so that a test
// fails on a wrong order as well as on a wrong value. Only the properties are also kept as a
// value, because the builder reads them back.
class FakeDescriptor {
 public:
  // The starting properties are not logged; only later changes appear in lines.
  explicit FakeDescriptor(int properties) : properties_(properties) {}
  std::vector<std::string> lines;
  int getProperties() const { return properties_; }
  void setProperties(int p) {
    properties_ = p;
    lines.push_back("properties " + I(p));
  }
  void clearFormfields() { lines.push_back("clear"); }
  void setFormfieldPage(int page, int number) { lines.push_back("page " + I(page) + " " + I(number)); }
  void setShowAdobeLayer(bool layer) { lines.push_back(layer ? "layer on" : "layer off"); }
  void setFormfieldOrigin(int anchor, int x, int y, int w, int h) {
    lines.push_back("origin " + I(anchor) + " " + I(x) + " " + I(y) + " " + I(w) + " " + I(h));
  }
  void setFormfields(FakeFormField* f) {
    // Copies the field's lines at this moment, indented by two blanks, so the builder has to fill
    // the form field before it hands it over; elements added later would be missing.
    for (const std::string& line : f->lines) lines.push_back("  " + line);
  }

 private:
  int properties_;
};

// Runs the two steps of the builder: the logo describes its form field, then Fill replays that
// description on the recording field. Only the element type has to be named, as the field type
// follows from the argument.
std::vector<std::string> FillFrom(CLogoConfiguration& logo) {
  FakeFormField field;
  SignatureFormFieldBuilder::Fill<FakeElement>(logo.describeSignatureFormField(), &field);
  return field.lines;
}

// The fields of logo-good.xml as the builder sets them. For fields it calls the setters even for
// zero and empty values, unlike for the background and the signature, where font, border and
// format are never set.
const char* const kLogoFields[] = {
    "element: id=signer content=Signed by %CN% x=10 y=50 w=180 h=20 font=1 style=1 pos=2 size=12 border=0 "
    "format= offset=0.00",
    "element: id=date content=Date x=10 y=30 w=90 h=12 font=0 style=0 pos=0 size=8 border=0 "
    "format=dd.MM.yyyy HH:mm offset=1.50",
    "element: id=note content=Grüße x=0 y=0 w=0 h=0 font=0 style=0 pos=0 size=8 border=0 format= offset=0.00",
};

TEST(LogoFormField, BackgroundBesideTheDefinition) {
  CLogoConfiguration logo;
  ASSERT_TRUE(logo.loadConfig(W(Fixture("logo-good.xml"))));
  // The background comes first, then the signature, then the fields in file order. Background and
  // signature both start at 0,0 and span the logo's full 200 by 80.
  std::vector<std::string> expected = {
      "background: id=bgimage content=" + Fixture("logo.png") + " x=0 y=0 w=200 h=80",
      "signature: id=signature x=0 y=0 w=200 h=80",
  };
  expected.insert(expected.end(), std::begin(kLogoFields), std::end(kLogoFields));
  EXPECT_EQ(expected, FillFrom(logo));
  // The full path is worked out only for the description; a position, by contrast, stores the path
  // it found.
  EXPECT_EQ("logo.png", S(logo.getImage()));  // the stored name stays

  // An absolute path is used as it stands.
  logo.setImage(W(Fixture("stamp.png")));
  expected[0] = "background: id=bgimage content=" + Fixture("stamp.png") + " x=0 y=0 w=200 h=80";
  EXPECT_EQ(expected, FillFrom(logo));
}

TEST(LogoFormField, MissingImageGivesNoBackgroundAndAWarning) {
  const struct {
    const char* image;
    // The whole message is compared, including the image name as stored, so an empty name ends the
    // message after the colon.
    const char* warning;
  } cases[] = {
      {"", "CLogoConfiguration::buildSignatureFormField: background image not found: "},
      {"/nonexistent/x.png",
       "CLogoConfiguration::buildSignatureFormField: background image not found: /nonexistent/x.png"},
  };
  for (const auto& c : cases) {
    CLogoConfiguration logo;
    ASSERT_TRUE(logo.loadConfig(W(Fixture("logo-good.xml"))));
    logo.setImage(c.image);
    // Created after loading and before filling, so the entries come from describing and building,
    // not from the load.
    toltest::LogCapture log;
    // Without an image the background line is left out altogether, and signature and fields stay
    // as they were.
    std::vector<std::string> expected = {"signature: id=signature x=0 y=0 w=200 h=80"};
    expected.insert(expected.end(), std::begin(kLogoFields), std::end(kLogoFields));
    EXPECT_EQ(expected, FillFrom(logo)) << c.image;
    bool warned = false;
    // Other entries are tolerated; one with this exact level and text is enough.
    for (const auto& e : log.entries()) warned |= e.level == "WARN" && e.message == c.warning;
    EXPECT_TRUE(warned) << log.all();
  }
  CLogoConfiguration empty;
  // A logo that was never loaded still gives a signature element, with a size of zero.
  EXPECT_EQ(std::vector<std::string>{"signature: id=signature x=0 y=0 w=0 h=0"}, FillFrom(empty));
  // A null field is accepted and nothing is done. Its type must be spelled out because it cannot
  // be deduced from nullptr.
  SignatureFormFieldBuilder::Fill<FakeElement, FakeFormField>(empty.describeSignatureFormField(), nullptr);
}

TEST(PositionFormField, PlacementOnTheDescriptor) {
  // Expected after the properties line: old form fields are cleared before page, layer and origin
  // are set, and the new form field is handed over last.
  const std::vector<std::string> placed = {
      "clear",
      "page 2 4",
      "layer on",
      "origin 3 10 20 150 60",
      "  background: id=bgimage content=" + Fixture("stamp.png") + " x=0 y=0 w=300 h=100",
      "  signature: id=signature x=0 y=0 w=300 h=100",
      "  element: id=who content=Signer x=10 y=70 w=280 h=20 font=2 style=2 pos=1 size=10 border=0 format= "
      "offset=0.00",
      "  element: id=when content=Time x=0 y=0 w=0 h=0 font=0 style=0 pos=0 size=8 border=0 "
      "format=yyyy-MM-dd "
      "offset=-2.00",
  };
  // Starting values with and without bit 2. The builder must set that bit and keep the others: 1
  // becomes 3, 3 stays 3 and 5 becomes 7. Adding 2 instead would turn 3 into 5.
  for (int before : {1, 3, 5}) {
    CFileSignPositionConfig position;
    ASSERT_TRUE(LoadPosition(position, Fixture("position-good.xml")));
    FakeDescriptor descriptor(before);
    SignatureFormFieldBuilder::Place<FakeElement, FakeFormField>(position.describePlacement(), &descriptor);
    std::vector<std::string> expected = {"properties " + I(before | 2)};
    expected.insert(expected.end(), placed.begin(), placed.end());
    EXPECT_EQ(expected, descriptor.lines) << before;
    // Describing the placement has a side effect: the bare name from the file is replaced by the
    // full path of the image found beside it.
    EXPECT_EQ(Fixture("stamp.png"), S(position.getImageFile()));
  }
  // A null descriptor is ignored; as above, the types have to be named for nullptr.
  SignatureFormFieldBuilder::Place<FakeElement, FakeFormField, FakeDescriptor>(
      CFileSignPositionConfig().describePlacement(), nullptr);
}

// Same fallback as for a logo, without a background, but here no warning may be logged.
TEST(PositionFormField, MissingImageIsSilent) {
  CFileSignPositionConfig position;
  ASSERT_TRUE(LoadPosition(position, Fixture("position-good.xml")));
  position.setImageFile("/nonexistent/stamp.png");
  toltest::LogCapture log;
  FakeFormField field;
  SignatureFormFieldBuilder::Fill<FakeElement>(position.describeSignatureFormField(), &field);
  // The signature and the two fields; a background would make it four.
  ASSERT_EQ(3u, field.lines.size());
  EXPECT_EQ("signature: id=signature x=0 y=0 w=300 h=100", field.lines[0]);
  EXPECT_FALSE(log.contains("", "WARN")) << log.all();
}

// The document API's own classes: what the form field holds afterwards.
std::string Element(const CSignatureFormFieldElement* e) {
  if (e == nullptr) return "none";
  // Font comes first here, then style, text position and size, whereas the text form of a loaded
  // field starts with the text position: the signer's 2|1|1|12 there is 1/1/2/12 here.
  return S(e->getFieldId()) + "|" + S(e->getContent()) + "|" + I(e->getXPosition()) + "," +
         I(e->getYPosition()) + "," + I(e->getWidth()) + "x" + I(e->getHeight()) + "|" + I(e->getFontName()) +
         "/" + I(e->getFontStyle()) + "/" + I(e->getTextPos()) + "/" + I(e->getTextSize()) + "|" +
         I(e->getBorder()) + "|" + S(e->getFormatStr()) + "|" +
         S(wxString::FromCDouble(e->getTimeOffset(), 2));
}

std::vector<std::string> Held(const CSignatureFormField* f) {
  // Gives a readable line instead of a crash, so a descriptor without a form field shows up as a
  // plain mismatch.
  if (f == nullptr) return {"no form field"};
  // Background and signature have their own slots and are not part of the element count; an unset
  // one reads "none".
  std::vector<std::string> out = {"bg " + Element(f->getBackground()), "sig " + Element(f->getSignature())};
  for (int i = 0; i < f->getElementCount(); ++i) out.push_back(Element(f->getElement(i)));
  return out;
}

TEST(LogoFormField, DocumentApiFormFieldHoldsTheElements) {
  CLogoConfiguration logo;
  ASSERT_TRUE(logo.loadConfig(W(Fixture("logo-good.xml"))));
  CSignatureFormField field;
  logo.buildSignatureFormField(&field);
  // The 8 in the first two lines is the API element's own default size: the builder sets no text
  // size on background or signature.
  const std::vector<std::string> expected = {
      "bg bgimage|" + Fixture("logo.png") + "|0,0,200x80|0/0/0/8|0||0.00",
      "sig signature||0,0,200x80|0/0/0/8|0||0.00",
      "signer|Signed by %CN%|10,50,180x20|1/1/2/12|0||0.00",
      "date|Date|10,30,90x12|0/0/0/8|0|dd.MM.yyyy HH:mm|1.50",
      "note|Grüße|0,0,0x0|0/0/0/8|0||0.00",
  };
  EXPECT_EQ(expected, Held(&field));
  // Building into no form field must be a harmless call.
  logo.buildSignatureFormField(nullptr);
}

TEST(PositionFormField, AssignedToADocumentApiDescriptor) {
  CFileSignPositionConfig position;
  ASSERT_TRUE(LoadPosition(position, Fixture("position-good.xml")));
  CSignatureDescriptor descriptor;
  // Set beforehand so that the check for 3 below shows the existing property surviving next to the
  // added one.
  descriptor.setProperties(CSignatureDescriptor::PROP_EMBEDDED);
  CSignatureFormField previous;
  CSignatureFormFieldElement stale;
  stale.setFieldId("stale");
  // Gives the descriptor an older form field, whose element must be gone once the position has
  // been assigned.
  previous.addElement(&stale);
  descriptor.setFormfields(&previous);

  position.assignSignaturPosition(&descriptor);
  EXPECT_EQ(3, descriptor.getProperties());
  // The page choice and the page number are separate values: choice 2 is "number", and 4 is the
  // page it refers to.
  EXPECT_EQ(2, descriptor.getFormfieldPageChoice());
  EXPECT_EQ(4, descriptor.getFormfieldPage());
  EXPECT_TRUE(descriptor.isShowAdobeLayer());
  EXPECT_EQ("3 10 20 150 60", I(descriptor.getFormfieldAnchor()) + " " + I(descriptor.getFormfieldX()) + " " +
                                  I(descriptor.getFormfieldY()) + " " + I(descriptor.getFormfieldWidth()) +
                                  " " + I(descriptor.getFormfieldHeight()));
  const std::vector<std::string> expected = {
      "bg bgimage|" + Fixture("stamp.png") + "|0,0,300x100|0/0/0/8|0||0.00",
      "sig signature||0,0,300x100|0/0/0/8|0||0.00",
      "who|Signer|10,70,280x20|2/2/1/10|0||0.00",
      "when|Time|0,0,0x0|0/0/0/8|0|yyyy-MM-dd|-2.00",
  };
  // An exact comparison, so a leftover "stale" element would fail it as an extra line.
  EXPECT_EQ(expected, Held(descriptor.getFormfields()));

  CSignatureFormField field;
  position.buildSignatureFormField(&field);
  // Building the form field directly must give the same elements as assigning the position to a
  // descriptor.
  EXPECT_EQ(expected, Held(&field));
  position.buildSignatureFormField(nullptr);
  position.assignSignaturPosition(nullptr);
}

}  // namespace

}  // namespace appearancetest::formfieldtest
