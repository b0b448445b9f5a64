/*
 * Covers the plain data classes around signing: the descriptor that says how to sign, and the
 * status that says how it went. The descriptor tests go through its property bits, the hash
 * algorithm names and the independence of copies. The status tests tie each error code to its text
 * and severity, first through the built-in tables and then through a provider with a resolver
 * attached.
 */
#include <gtest/gtest.h>

#include <set>

#include "ApiTestSupport.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/CSignatureStatus.h"
#include "ostrelapi/core/ErrorCodes.h"

using namespace ostrelapi::core;
using toltest::W;

TEST(SignatureDescriptor, PropertyBits) {
  // The bits add up: 1 embedded, 2 visible, 4 time stamp, 8 enveloped, 64 TIFF, 128 digest. So 7
  // is 1 + 2 + 4 and 68 is 64 + 4. The last column is true just when 4 stands alone; 12 and 68
  // have a signature to go with the stamp.
  struct Case {
    int properties;
    bool embedded, visible, timestamp, enveloped, tiff, digest, timestampOnly;
  } cases[] = {
      {0, false, false, false, false, false, false, false},
      {1, true, false, false, false, false, false, false},
      {3, true, true, false, false, false, false, false},
      {4, false, false, true, false, false, false, true},
      {7, true, true, true, false, false, false, false},
      {8, false, false, false, true, false, false, false},
      {12, false, false, true, true, false, false, false},
      {68, false, false, true, false, true, false, false},
      {128, false, false, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    CSignatureDescriptor d;
    d.setProperties(c.properties);
    SCOPED_TRACE(c.properties);
    EXPECT_EQ(c.embedded, d.isEmbeddedSignature());
    EXPECT_EQ(c.visible, d.isVisibleSignature());
    EXPECT_EQ(c.timestamp, d.isTimestampedSignature());
    EXPECT_EQ(c.enveloped, d.isEnvelopedSignature());
    EXPECT_EQ(c.tiff, d.isTiffEmbeddedSignature());
    EXPECT_EQ(c.digest, d.isDigestSignature());
    EXPECT_EQ(c.timestampOnly, d.isTimestampOnly());
  }
}

TEST(SignatureDescriptor, HashAlgorithmNames) {
  CSignatureDescriptor d;
  // Case and hyphen do not matter. Positive ids are the accepted algorithms; SHA-1 and RIPEMD-160
  // give -2, while MD5 and an empty name give -1.
  struct Case {
    const char* name;
    int id;
  } cases[] = {{"SHA-256", 1}, {"sha512", 3}, {"SHA384", 2},      {"SHA-1", -2},
               {"RIPEMD-160", -2}, {"MD5", -1}, {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(c.id, d.checkSignatureHashAlgo(c.name)) << c.name;
  // Looking up names has not changed the descriptor's own algorithm, which is still SHA-256.
  EXPECT_EQ(1, d.getSignatureHashAlgo());
}

TEST(SignatureDescriptor, CopiesKeepTheirOwnAppearance) {
  CSignatureFormField field;
  CSignatureFormFieldElement element;
  element.setFieldId("name");
  element.setTextSize(12);
  field.addElement(&element);
  // The same element object is reused under a new id. That works because addElement stored a copy,
  // which is still called "name" further down.
  element.setFieldId("signature");
  field.setSignature(&element);

  CSignatureDescriptor original;
  original.setProperties(3);
  original.setReason("R");
  original.setFormfieldOrigin(3, 10, 20, 150, 60);
  original.setFormfields(&field);
  field.addElement(&element);  // the descriptor holds its own copy

  CSignatureDescriptor copy(&original);
  // Changing the source after the copy was made would show through in the checks below if the two
  // shared their fields.
  original.clearFormfields();
  original.setReason("changed");

  ASSERT_NE(nullptr, copy.getFormfields());
  EXPECT_EQ(1, copy.getFormfields()->getElementCount());
  EXPECT_EQ("name", copy.getFormfields()->getElement(0)->getFieldId());
  EXPECT_EQ(12, copy.getFormfields()->getElement(0)->getTextSize());
  EXPECT_EQ("signature", copy.getFormfields()->getSignature()->getFieldId());
  EXPECT_EQ(nullptr, copy.getFormfields()->getBackground());
  // An index past the last element gives null.
  EXPECT_EQ(nullptr, copy.getFormfields()->getElement(1));
  EXPECT_EQ("R", copy.getReason());
  EXPECT_EQ(150, copy.getFormfieldWidth());
  EXPECT_EQ(nullptr, original.getFormfields());
  EXPECT_EQ(nullptr, CSignatureDescriptor(static_cast<const CSignatureDescriptor*>(nullptr))
                         .getFormfields());
}

TEST(SignatureStatus, ADefaultStatusIsAGeneralFailure) {
  CSignatureStatus status;
  EXPECT_EQ(-500, status.getErrorCode());
  EXPECT_EQ("General error!", status.getErrorDescription());
  EXPECT_EQ(3, status.getSeverity());
  EXPECT_FALSE(status.isSuccess());
}

TEST(SignatureStatus, EveryErrorCodeHasItsOwnText) {
  std::set<std::string> texts;
  for (int code : toltest::LibraryErrorCodes()) {
    std::string text = DefaultErrorText(code);
    // insert reports false in second when the text is already there, so two codes with one text
    // fail here.
    EXPECT_TRUE(texts.insert(text).second) << code << " " << text;
    // Success has severity 0, a lost session or a locked PIN 4, and the other codes 3.
    EXPECT_EQ(code == ErrorCode::OK ? 0 : (code == ErrorCode::SESSION_NOT_OPEN ||
                                                   code == ErrorCode::PIN_LOCKED
                                               ? 4
                                               : 3),
              DefaultSeverity(code));
  }
  // This code lies outside the range that LibraryErrorCodes scans and falls back on the general
  // text.
  EXPECT_STREQ("General error!", DefaultErrorText(-12345));
}

namespace {

// Knows a single code. For others it returns false and leaves the text alone, which makes the
// provider use its built-in wording.
class GermanWords : public IErrorCodeResolver {
 public:
  bool ResolveErrorCode(int code, wxString& text) const override {
    if (code != ErrorCode::PIN_INCORRECT) return false;
    text = "Die PIN ist falsch.";
    return true;
  }
};

}  // namespace

TEST(SignatureStatus, TextsComeFromTheResolverWhenItKnowsTheCode) {
  CSignatureProvider provider;
  GermanWords words;
  EXPECT_EQ("The PIN or password is wrong.",
            provider.MakeStatus(ErrorCode::PIN_INCORRECT, "").getErrorDescription());
  provider.AttachErrorCodeResolver(&words);
  CSignatureStatus wrongPin = provider.MakeStatus(ErrorCode::PIN_INCORRECT, "detail");
  // The detail follows the resolver's text in parentheses; an empty detail adds nothing.
  EXPECT_EQ("Die PIN ist falsch. (detail)", wrongPin.getErrorDescription());
  EXPECT_EQ(3, wrongPin.getSeverity());
  CSignatureStatus lost = provider.MakeStatus(ErrorCode::SESSION_NOT_OPEN, "");
  EXPECT_EQ("The signing session is not open.", lost.getErrorDescription());
  EXPECT_EQ(4, lost.getSeverity());
  EXPECT_EQ(0, provider.MakeStatus(ErrorCode::OK, "").getSeverity());
  // Words is declared after the provider and so is destroyed first; detaching it keeps the
  // provider from holding a dead pointer.
  provider.AttachErrorCodeResolver(nullptr);
}
