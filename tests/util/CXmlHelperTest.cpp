/*
 * Pins down how CXmlHelper searches XML as plain text and how CXpathDescriptor splits the paths it
 * is given. A helper gets its text from the constructor or from ReadFile, is asked by path, tag
 * name or attribute, and then tells through getErrorState how the last call went: 0 for found, 3
 * for nothing found, 1 for a file that was not read. The state must therefore be read before the
 * next call. GetNextTag takes no name and carries on from GetFirstTag, so those two are called in
 * that order.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/entities/CXpathDescriptor.h"
#include "support/TestSupport.h"
#include "util/CXmlHelper.h"

namespace cxmlhelpertest {

namespace {

const char kBatchPath[] = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/@ID";
const char kDocumentPath[] = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/kfx:DOCUMENTS/kfx:DOCUMENT";

// Compares as UTF-8 bytes, so expected values can be plain literals such as "\xc3\xbc" whatever
// the locale.
std::string S(const wxString& s) { return std::string(s.utf8_str()); }

// What the Capture-XML engine asks of an index file.
TEST(CXmlHelper, ReadsCaptureIndexLikeTheEngine) {
  CXmlHelper index("");
  ASSERT_EQ(0, index.ReadFile(toltest::TestDataDir() + "/util/capture-index.xml"));
  CXpathDescriptor batch(kBatchPath);
  ASSERT_EQ(0, index.FindXPath(batch));
  EXPECT_EQ("BC-7", S(index.GetXPathValue(batch, 0, false)));

  CXpathDescriptor documents(kDocumentPath);
  ASSERT_EQ(3, index.GetXPathCount(documents));
  const char* ids[] = {"1", "2", "3"};
  const char* classes[] = {"Invoice", "Credit note", "Invoice"};
  for (int i = 0; i < 3; ++i) {
    // The last argument true asks for the whole element with its own tags, so the result can be
    // loaded into a second helper as a text of its own.
    wxString element = index.GetXPathValue(documents, i, true);
    CXmlHelper doc(element);
    wxString name = doc.GetTagName();
    ASSERT_EQ("kfx:DOCUMENT", S(name));
    // The tag name goes into the path as read, prefix included. The attribute is the second step,
    // as a path of one element step finds nothing.
    CXpathDescriptor id("/" + name + "/@DOCID");
    CXpathDescriptor cls("/" + name + "/@DOCUMENTCLASSNAME");
    EXPECT_EQ(ids[i], S(doc.GetXPathValue(id, 0, false)));
    EXPECT_EQ(classes[i], S(doc.GetXPathValue(cls, 0, false)));
  }
  // Indexes start at 0, so 3 is one past the last of the three documents: an empty value, and
  // state 3.
  EXPECT_EQ("", S(index.GetXPathValue(documents, 3, true)));
  EXPECT_EQ(3, index.getErrorState());
  // The element paths' content form: inner markup of the first document.
  EXPECT_EQ("<kfx:PAGES><kfx:PAGE IMAGEFILE=\"a.tif\"/></kfx:PAGES>",
            S(index.GetXPathValue(documents, 0, false).Trim(false)));
}

TEST(CXmlHelper, PathEdgeCases) {
  struct Case {
    const char* text;
    const char* path;
    int count;
    // A 0 here does not promise a value: in the first row the walk reaches k and FindXPath gives
    // 0, though b is missing and the count is 0.
    int findResult;
    const char* first;  // GetXPathValue index 0, content form
  } cases[] = {
      // Batch element missing, enclosing ones present: found (0) but no value.
      {"<r><k><x/></k></r>", "/r/k/b/@ID", 0, 0, ""},
      // A step the walk descends through is missing.
      {"<r><k></k></r>", "/r/q/b/@ID", 0, 3, ""},
      {"<q/>", "/r/k", 0, 3, ""},
      // A single element step never counts.
      {"<r>1</r>", "/r", 0, 3, ""},
      {"<r><a>1</a><a>2</a></r>", "/r/a", 2, 0, "1"},
      {"<r x=\"v\"><a>1</a></r>", "/r/@x", 1, 0, "v"},
      // Only the first match of an intermediate step is followed.
      {"<r><k><a>1</a></k><k><a>2</a><a>3</a></k></r>", "/r/k/a", 1, 0, "1"},
      // The attribute is found anywhere in the element, children too.
      {"<r><b><c ID=\"in-child\"/></b><b X=\"1\"/></r>", "/r/b/@ID", 1, 0, "in-child"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.path);
    CXpathDescriptor path(c.path);
    CXmlHelper h(c.text);
    EXPECT_EQ(c.count, h.GetXPathCount(path));
    EXPECT_EQ(c.findResult, h.FindXPath(path));
    EXPECT_EQ(c.first, S(h.GetXPathValue(path, 0, false)));
    // The state is that of GetXPathValue, so it follows the count and not FindXPath: the first row
    // expects 3 although its findResult is 0.
    EXPECT_EQ(c.count > 0 ? 0 : 3, h.getErrorState());
  }
}

TEST(CXmlHelper, ElementSearch) {
  struct Case {
    const char* text;
    const char* name;
    // The whole element, tags included, up to the first closing tag of that name:
    // <a><a>in</a>tail</a> gives <a><a>in</a>. Blanks after the searched name do not count, and
    // comments are skipped.
    const char* first;
    // The search goes on behind the first result. In the first row that is the later element, so
    // the earlier one with the attribute is not given any more.
    const char* second;
  } cases[] = {
      // The form without attributes wins even when it comes later.
      {"<a x=\"1\">first</a><a>second</a>", "a", "<a>second</a>", ""},
      {"<b>1</b><b>2</b>", "b  ", "<b>1</b>", "<b>2</b>"},
      {"<a x=\"1\" />", "a", "<a x=\"1\" />", ""},
      {"<a/>", "a", "", ""},
      {"<a\tx=\"1\"></a>", "a", "", ""},
      {"<a><a>in</a>tail</a>", "a", "<a><a>in</a>", ""},
      {"<a>open", "a", "", ""},
      {"<a x=\"1>2\">v</a>", "a", "<a x=\"1>2\">v</a>", ""},
      {"<a>1</a><!-- <b>2</b> --><b>3</b>", "b", "<b>3</b>", ""},
      {"x<!-->y<c>4</c>", "c", "<c>4</c>", ""},
      {"<c>5</c><!-- <c>unterminated", "c", "<c>5</c>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CXmlHelper h(c.text);
    EXPECT_EQ(c.first, S(h.GetFirstTag(c.name)));
    EXPECT_EQ(*c.first ? 0 : 3, h.getErrorState());
    EXPECT_EQ(c.second, S(h.GetNextTag()));
    EXPECT_EQ(*c.second ? 0 : 3, h.getErrorState());
  }
}

TEST(CXmlHelper, AttributeValueAndName) {
  struct Case {
    const char* text;
    // Matches the end of a longer name too: "@ID" on DOCID="7" ID="9" gives 7, the first hit.
    const char* attribute;
    const char* value;
    // Tells an empty value from a missing one: X= followed by a blank is found and empty (0),
    // while a value cut off by the end of the text is not found (3).
    int state;
  } attributes[] = {
      {"<d DOCID=\"7\" ID=\"9\">", "@ID", "7", 0},
      {"<d X=\"a b>c\">", "@X", "a b>c", 0},
      {"<d X='q r'>", "@X", "'q", 0},
      {"<d X=plain>", "@X", "plain", 0},
      {"<d X= v>", "@X", "", 0},
      {"<d X=\"&amp;\">", "@X", "&amp;", 0},
      {"<d Y=\"1\">", "@X", "", 3},
      {"<d X=\"open", "@X", "", 3},
      {"<d X=", "@X", "", 3},
      {"<d X=end", "@X", "", 3},
  };
  for (const Case& c : attributes) {
    SCOPED_TRACE(c.text);
    CXmlHelper h(c.text);
    EXPECT_EQ(c.value, S(h.GetTagAttribut(c.attribute)));
    EXPECT_EQ(c.state, h.getErrorState());
  }

  struct {
    const char* text;
    // Blanks are trimmed at the end only, and inner markup comes back as it stands.
    const char* value;
    int state;
  } values[] = {{"<a>  lead  </a>", "  lead", 0},
                {"<a x=\"1\"/>", "", 0},
                {"<a><b>1</b></a>", "<b>1</b>", 0},
                {"no markup", "", 3}};
  for (const auto& c : values) {
    CXmlHelper h(c.text);
    EXPECT_EQ(c.value, S(h.GetTagValue())) << c.text;
    EXPECT_EQ(c.state, h.getErrorState()) << c.text;
  }

  struct {
    const char* text;
    // The name runs up to the first blank, so "<a>two words</a>" gives "a>two", and a text without
    // a blank gives no name.
    const char* name;
  } names[] = {{"<kfx:DOCUMENT DOCID=\"1\"></kfx:DOCUMENT>", "kfx:DOCUMENT"},
               {"<a>text</a>", ""},
               {"<a>two words</a>", "a>two"},
               {"plain", ""}};
  for (const auto& c : names) EXPECT_EQ(c.name, S(CXmlHelper(c.text).GetTagName())) << c.text;
}

TEST(CXmlHelper, ReadFileJoinsLinesWithLfCr) {
  toltest::TempDir dir;
  // Read second in each case: the element is complete only if ReadFile appends to the text already
  // held.
  toltest::WriteFile(dir.file("close"), "</w>");
  struct {
    const char* content;
    // Each line ends in LF CR, even a last one without a line end in the file; CR LF counts as one
    // break.
    const char* element;
  } cases[] = {{"<w>x\ny", "<w>x\n\ry\n\r</w>"},
               {"<w>x\r\ny\n", "<w>x\n\ry\n\r</w>"},
               {"<w>x\ry\r", "<w>x\n\ry\n\r</w>"},
               {"<w>\n\nz", "<w>\n\r\n\rz\n\r</w>"},
               {"", "<w></w>"},
               {"<w>gr\xfc\xdf", "<w>gr\xc3\xbc\xc3\x9f\n\r</w>"}};  // not UTF-8: read as Latin-1
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    toltest::WriteFile(dir.file("f"), c.content);
    // An empty file adds no line at all, so that row takes its opening tag from the constructor.
    CXmlHelper h(*c.content ? "" : "<w>");
    ASSERT_EQ(0, h.ReadFile(dir.file("f")));
    ASSERT_EQ(0, h.ReadFile(dir.file("close")));
    EXPECT_EQ(c.element, S(h.GetFirstTag("w")));
  }
  CXmlHelper h("<w>kept</w>");
  EXPECT_EQ(1, h.ReadFile(dir.file("missing")));
  EXPECT_EQ(1, h.getErrorState());
  // A failed read leaves the text held before untouched.
  EXPECT_EQ("<w>kept</w>", S(h.GetFirstTag("w")));
}

// Cut-off input never makes a search run past the text.
TEST(CXmlHelper, EveryPrefixOfTheIndexIsSafe) {
  std::string text = toltest::ReadFile(toltest::TestDataDir() + "/util/capture-index.xml");
  CXpathDescriptor batch(kBatchPath);
  CXpathDescriptor documents(kDocumentPath);
  // Both ends count: n = 0 is the empty text, n = text.size() the whole index.
  for (size_t n = 0; n <= text.size(); ++n) {
    CXmlHelper h(wxString::FromUTF8(text.substr(0, n).c_str()));
    int count = h.GetXPathCount(documents);
    ASSERT_LE(count, 3);
    // Runs one past the last match to reach the not-found path as well, and alternates between
    // whole element and content.
    for (int i = 0; i <= count; ++i) h.GetXPathValue(documents, i, i % 2 == 0);
    h.GetXPathValue(batch, 0, false);
    h.GetTagName();
    h.GetTagAttribut("@DOCID");
    h.GetTagValue();
  }
}

TEST(CXpathDescriptor, SplitsSteps) {
  struct Case {
    const char* path;
    // Empty steps are dropped and an attribute counts as a step: "a//b/" has 2, "/a/@m/b" has 3.
    int depth;
    // True once a step begins with @, even if it is not the last; an @ inside a step, as in b@c,
    // does not count.
    bool attribute;
    const char* steps;  // joined with "|"
  } cases[] = {
      {kBatchPath, 4, true, "kfx:XMLRELEASE|kfx:KOFAXXML|kfx:BATCHCLASS|@ID|"},
      {kDocumentPath, 5, false, "kfx:XMLRELEASE|kfx:KOFAXXML|kfx:BATCHCLASS|kfx:DOCUMENTS|kfx:DOCUMENT|"},
      {"a//b/", 2, false, "a|b|"},
      {"/a//b", 2, false, "a|b|"},
      {"", 0, false, ""},
      {"/", 0, false, ""},
      {"/a/ b", 2, false, "a| b|"},
      {"/a/@m/b", 3, true, "a|@m|b|"},
      {"/a/b@c", 2, false, "a|b@c|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CXpathDescriptor p(c.path);
    EXPECT_EQ(c.depth, p.getDepth());
    EXPECT_EQ(c.attribute, p.isLastOption());
    std::string steps;
    for (int i = 0; i < p.getDepth(); ++i) steps += S(p.getPathpartAt(i)) + "|";
    EXPECT_EQ(c.steps, steps);
    EXPECT_EQ("", S(p.getPathpartAt(p.getDepth())));
    EXPECT_EQ("", S(p.getPathpartAt(-1)));
    EXPECT_EQ(static_cast<size_t>(c.depth), p.getPathArray().GetCount());
    // The path is kept as given, not rebuilt from its steps: "a//b/" keeps its extra slashes.
    EXPECT_EQ(c.path, S(p.getXpath()));
  }
  CXpathDescriptor p(kBatchPath);
  // A new path replaces the steps and the attribute flag of the old one: depth 4 becomes 1.
  p.setXpath("single");
  EXPECT_EQ(1, p.getDepth());
  EXPECT_FALSE(p.isLastOption());
  EXPECT_EQ("single", S(p.getPathpartAt(0)));
  // Setting a path to its own text must neither lose the step nor add it twice.
  p.setXpath(p.getXpath());
  EXPECT_EQ(1, p.getDepth());
}

}  // namespace

}  // namespace cxmlhelpertest
