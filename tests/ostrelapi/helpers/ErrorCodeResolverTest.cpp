/*
 * Tests the XML catalogues that turn an error code into a text and a severity. A resolver is
 * loaded with Initialize and then asked by code, and GetCodes lists its codes in ascending order.
 * The shipped German and English catalogues are held against each other and against the library's
 * own code table, so a new library code needs an entry in both. Small files in a temporary folder
 * show which entries are dropped and which files are refused whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/XMLErrorCodeResolver.h"
#include "ostrelapi/pdf/PdfErrors.h"
#include "../ApiTestSupport.h"
#include "support/TestSupport.h"

namespace errorcoderesolvertest {

using ostrelapi::core::XMLErrorCodeResolver;

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

wxString Catalogue(const char* lang) { return W(toltest::ResourceDir() + "/ERRORCODES-" + lang + ".xml"); }

TEST(XMLErrorCodeResolver, ShippedCataloguesAgreeAndHoldTheNamedCodes) {
  XMLErrorCodeResolver de, en;
  ASSERT_TRUE(de.Initialize(Catalogue("DE")));
  ASSERT_TRUE(en.Initialize(Catalogue("EN")));
  EXPECT_EQ("DE", de.GetLanguage());
  EXPECT_EQ("EN", en.GetLanguage());
  // Every code in both languages, with one severity.
  EXPECT_EQ(de.GetCodes(), en.GetCodes());
  for (int code : en.GetCodes()) {
    wxString textDe, textEn;
    // The starting values differ, so two lookups that left them untouched could not pass as equal.
    int sevDe = -1, sevEn = -2;
    ASSERT_TRUE(de.ResolveErrorCode(code, textDe));
    ASSERT_TRUE(en.ResolveErrorCode(code, textEn));
    EXPECT_FALSE(textDe.empty()) << code;
    EXPECT_FALSE(textEn.empty()) << code;
    ASSERT_TRUE(de.ResolveSeverity(code, sevDe));
    ASSERT_TRUE(en.ResolveSeverity(code, sevEn));
    EXPECT_EQ(sevDe, sevEn) << code;
  }
  for (int code : {0, -24, -88, -89, -500, -1022}) {
    wxString text;
    EXPECT_TRUE(en.ResolveErrorCode(code, text)) << code;
  }
  wxString general;
  int severity = 0;
  ASSERT_TRUE(en.ResolveErrorCode(-500, general));
  ASSERT_TRUE(en.ResolveSeverity(-500, severity));
  EXPECT_EQ("General error!", general);
  EXPECT_EQ(3, severity);
  ASSERT_TRUE(de.ResolveSeverity(0, severity));
  EXPECT_EQ(0, severity);

  wxString untouched = "kept";
  // A failed lookup returns false and leaves the caller's text alone, so a default set beforehand
  // survives.
  EXPECT_FALSE(en.ResolveErrorCode(-123456, untouched));
  EXPECT_EQ("kept", untouched);
}

// One code table: the catalogues hold exactly the codes the library can
// return (the PDF side's included), each worded in both languages with the
// library's own severity.
TEST(XMLErrorCodeResolver, CataloguesHoldExactlyTheLibraryCodes) {
  std::vector<int> known = toltest::LibraryErrorCodes();
  // binary_search needs sorted input, and so does the comparison with GetCodes, which returns
  // ascending order.
  std::sort(known.begin(), known.end());
  using namespace ostrelapi::pdf;
  for (int pdfCode : {kErrInvalidArgument, kErrReadSource, kErrNotPdf, kErrDamaged, kErrHeaderOffset,
                      kErrEncrypted, kErrCertified, kErrWriteTarget, kErrSignerFailed,
                      kErrSignatureTooLarge, kErrImage, kErrRemoteState, kErrRemotePosition,
                      kErrRemoteDigest, kErrRemoteSigner, kErrCmsInvalid, kErrTiff, kErrNoSignature,
                      kErrVerifyFailed, kErrInternal, kErrFieldPlacement})
    EXPECT_TRUE(std::binary_search(known.begin(), known.end(), pdfCode)) << pdfCode;
  for (const char* lang : {"DE", "EN"}) {
    SCOPED_TRACE(lang);
    XMLErrorCodeResolver catalogue;
    ASSERT_TRUE(catalogue.Initialize(Catalogue(lang)));
    // This works both ways: a library code the catalogue lacks fails here, and so does a catalogue
    // entry the library does not know.
    EXPECT_EQ(known, catalogue.GetCodes());
    for (int code : known) {
      int severity = -1;
      ASSERT_TRUE(catalogue.ResolveSeverity(code, severity)) << code;
      EXPECT_EQ(ostrelapi::core::DefaultSeverity(code), severity) << code;
    }
  }
}

TEST(XMLErrorCodeResolver, BadFilesAndEntries) {
  toltest::TempDir dir("errcodes");
  struct Case {
    const char* what;
    const char* content;
  } bad[] = {
      {"not XML", "<errorcodes><error code=\"1\">x</errorcodes>"},
      {"wrong root", "<codes><error code=\"1\">x</error></codes>"},
      {"no usable entry", "<errorcodes><error code=\"x1\">x</error><error>y</error></errorcodes>"},
  };
  // The third file is well-formed and has the right root, but one code is not a number and the
  // other entry has no code. With nothing left to load, the file is refused like the broken ones.
  XMLErrorCodeResolver resolver;
  EXPECT_FALSE(resolver.Initialize(W(dir.file("missing.xml"))));
  for (const Case& c : bad) {
    toltest::WriteFile(dir.file("bad.xml"), c.content);
    EXPECT_FALSE(resolver.Initialize(W(dir.file("bad.xml")))) << c.what;
  }
  EXPECT_FALSE(resolver.IsInitialized());

  toltest::WriteFile(dir.file("mixed.xml"),
                     "<errorcodes language=\"EN\">"
                     "<error code=\"-1\">first &amp; only</error>"
                     "<error code=\"-1\">duplicate</error>"
                     "<error code=\"-2\" severity=\"9\">bad severity</error>"
                     "<error code=\"99999999999\">too large</error>"
                     "<error code=\"-3\">default severity</error>"
                     "</errorcodes>");
  ASSERT_TRUE(resolver.Initialize(W(dir.file("mixed.xml"))));
  // Unusable entries are dropped without failing the file. The first -1 wins over its duplicate,
  // -2 goes because of severity 9, and 99999999999 does not fit a 32-bit int, which leaves -3 and
  // -1.
  EXPECT_EQ((std::vector<int>{-3, -1}), resolver.GetCodes());
  wxString text;
  int severity = 0;
  ASSERT_TRUE(resolver.ResolveErrorCode(-1, text));
  EXPECT_EQ("first & only", text);
  // The entry for -3 has no severity attribute, so the 3 is the default.
  ASSERT_TRUE(resolver.ResolveSeverity(-3, severity));
  EXPECT_EQ(3, severity);

  // A failed re-read keeps the catalogue it had.
  EXPECT_FALSE(resolver.Initialize(W(dir.file("bad.xml"))));
  // The refused file is bad.xml with the content of the last case above; -1 still resolves from
  // mixed.xml.
  EXPECT_TRUE(resolver.ResolveErrorCode(-1, text));
}

}  // namespace

}  // namespace errorcoderesolvertest
