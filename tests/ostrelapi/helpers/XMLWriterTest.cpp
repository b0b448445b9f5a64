/*
 * Checks CXMLWriter by building small documents through its add calls, then comparing the exact
 * text, parsing it back with wxXmlDocument or writing it to disk. Fill supplies one sample
 * document to the tests of layout, file output and failed writes, so a change to it changes the
 * text expected in the first test. Errors made while building are not checked call by call: they
 * collect in the writer and show later in isValid and writeXMLFile. Two tests replace settings
 * shared by the whole process, the file operations and the key file path, and put them back before
 * they end.
 */
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/file.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <string>
#include <vector>

#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "ostrelapi/core/CXMLWriter.h"
#include "ostrelapi/core/HelperFileOps.h"
#include "support/TestSupport.h"

namespace xmlwritertest {

using ostrelapi::core::CXMLPasswordCoder;
using ostrelapi::core::CXMLWriter;
using ostrelapi::core::HelperFileOps;

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// Names come in readdir's order, which is not sorted. The caller expects a single name, so the
// order does not matter there.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  return names;
}

// The document of the configuration writer's kind: comments, root
// attributes, groups, values, an empty group and an element with attributes.
void Fill(CXMLWriter& w) {
  w.setIndentSize(4);
  w.addCommentTag("first comment");
  // Attributes are set before their element exists: they wait in the writer until addOpenTagVars
  // takes them, in the order of the calls. Here all three land on configuration.
  w.addStrProperty("product", "Tollomar");
  w.addBoolProperty("storecomments", true);
  w.addIntProperty("n", -3);
  w.addOpenTagVars("configuration");
  w.addCommentTag("core settings");
  w.addOpenTag("core", "");
  w.addStrTag("name", "x");
  w.addIntTag("port", 25);
  w.addBoolTag("active", false);
  // An empty value gives the short form <blank/>, not an opening and closing pair.
  w.addStrTag("blank", "");
  w.addOpenTag("group", "");
  w.addCommentTag("hidden when comments are off");
  // An empty name closes the innermost open element, here group and then core. A given name has to
  // match that element, as the last call does with configuration.
  w.addCloseTag("");
  w.addCloseTag("");
  // These two attributes go to field. addTagVars writes it as a complete element, so no close call
  // follows.
  w.addStrProperty("id", "a");
  w.addIntProperty("x", 1);
  w.addTagVars("field");
  w.addCloseTag("configuration");
}

TEST(CXMLWriter, NestedDocumentWithAndWithoutComments) {
  CXMLWriter with;
  Fill(with);
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!--first comment-->\n"
      "<configuration product=\"Tollomar\" storecomments=\"true\" n=\"-3\">\n"
      "    <!--core settings-->\n"
      "    <core>\n"
      "        <name>x</name>\n"
      "        <port>25</port>\n"
      "        <active>false</active>\n"
      "        <blank/>\n"
      "        <group>\n"
      "            <!--hidden when comments are off-->\n"
      "        </group>\n"
      "    </core>\n"
      "    <field id=\"a\" x=\"1\"/>\n"
      "</configuration>\n",
      with.getXML());

  CXMLWriter without;
  // Set before Fill, so no comment is stored. The group then has no child left and shrinks to
  // <group/>.
  without.setAllowComments(false);
  Fill(without);
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<configuration product=\"Tollomar\" storecomments=\"true\" n=\"-3\">\n"
      "    <core>\n"
      "        <name>x</name>\n"
      "        <port>25</port>\n"
      "        <active>false</active>\n"
      "        <blank/>\n"
      "        <group/>\n"
      "    </core>\n"
      "    <field id=\"a\" x=\"1\"/>\n"
      "</configuration>\n",
      without.getXML());
  // Comment calls that write nothing do not count as errors.
  EXPECT_TRUE(without.isValid());
}

TEST(CXMLWriter, EscapesEverythingAndReadsBack) {
  // U+0001 cannot be carried by XML and becomes U+FFFD.
  wxString nasty = W("<a & b> \"q\" 'x'\tT\nL\rC\x01 \xc3\xa4\xe2\x82\xac");
  // Only U+0001 differs from the input. An XML parser turns a raw tab or line break in an
  // attribute into a space, and a raw CR in text into LF, so equality after reading back needs
  // these written as character references.
  wxString expected = W("<a & b> \"q\" 'x'\tT\nL\rC\xef\xbf\xbd \xc3\xa4\xe2\x82\xac");
  for (const char* encoding : {"UTF-8", "ISO-8859-1"}) {
    SCOPED_TRACE(encoding);
    CXMLWriter w;
    ASSERT_TRUE(w.setEncoding(encoding));
    w.addStrProperty("attr", nasty);
    w.addOpenTagVars("root");
    w.addStrTag("text", nasty);
    // XML forbids two hyphens in a row inside a comment and a hyphen right before its end. A space
    // after each hyphen that needs one turns "a -- b -" into "a - - b - ".
    w.addCommentTag("a -- b -");
    w.addCloseTag("root");
    wxString xml = w.getXML();
    EXPECT_NE(wxNOT_FOUND, xml.Find("&lt;a &amp; b&gt; &quot;q&quot; &apos;x&apos;"));
    EXPECT_NE(wxNOT_FOUND, xml.Find("<!--a - - b - -->"));

    // getXML returns characters, not bytes, so the test converts them to the encoding that the XML
    // declaration names. Otherwise the parser would misread everything beyond ASCII.
    std::string bytes = std::string(encoding) == "UTF-8" ? std::string(xml.utf8_str())
                                                         : std::string(xml.mb_str(wxConvISO8859_1));
    if (std::string(encoding) == "ISO-8859-1") {
      EXPECT_NE(std::string::npos, bytes.find("\xe4&#x20AC;"));  // a-umlaut as a byte, euro as a reference
    }
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxXmlDocument doc;
    ASSERT_TRUE(doc.Load(in));
    wxXmlNode* root = doc.GetRoot();
    EXPECT_EQ(expected, root->GetAttribute("attr"));
    // Searches by name because comments are child nodes too.
    wxXmlNode* text = root->GetChildren();
    while (text != nullptr && text->GetName() != "text") text = text->GetNext();
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(expected, text->GetNodeContent());
  }
}

TEST(CXMLWriter, FileEqualsMemoryAndIsPrivate) {
  toltest::TempDir dir("xmlwriter");
  std::string path = dir.file("out.xml");
  CXMLWriter w(W(path));
  Fill(w);
  ASSERT_TRUE(w.writeXMLFile());
  EXPECT_EQ(std::string(w.getXML().utf8_str()), toltest::ReadFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The mask keeps the permission bits and drops the file type. Just the owner may read and write.
  EXPECT_EQ(0600u, st.st_mode & 07777);

  // The open-file form writes the same bytes.
  std::string other = dir.file("open.xml");
  wxFile file;
  ASSERT_TRUE(file.Create(W(other), true, wxS_IRUSR | wxS_IWUSR));
  // The same writer has already written its own file, so writing must not use up the document.
  ASSERT_TRUE(w.writeXMLFile(file));
  file.Close();
  EXPECT_EQ(toltest::ReadFile(path), toltest::ReadFile(other));
}

// Fails just the last step, moving the finished file onto its target. The other operations are
// inherited and really run, so there is a temporary file to clean up.
class FailingRename : public HelperFileOps {
 public:
  int Rename(const char*, const char*) override {
    errno = EIO;
    return -1;
  }
};

TEST(CXMLWriter, FailedWriteLeavesTheOldFile) {
  toltest::TempDir dir("xmlwriter");
  std::string path = dir.file("out.xml");
  toltest::WriteFile(path, "old content");
  FailingRename failing;
  HelperFileOps::SetForTesting(&failing);
  CXMLWriter w(W(path));
  Fill(w);
  // The result is kept and the real operations are restored before anything is checked. The
  // pointer must not outlive the local object, and the missing folder case below needs the real
  // operations.
  bool written = w.writeXMLFile();
  HelperFileOps::SetForTesting(nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ("old content", toltest::ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"out.xml"}, Entries(dir.path()));  // no temporary file left

  // Folders are not created on the way: the write fails instead.
  CXMLWriter missingFolder(W(dir.file("no/such/folder/out.xml")));
  Fill(missingFolder);
  EXPECT_FALSE(missingFolder.writeXMLFile());
}

TEST(CXMLWriter, MisuseFailsTheDocument) {
  toltest::TempDir dir("xmlwriter");
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*build)(CXMLWriter&);
  } cases[] = {
      {"close without open", [](CXMLWriter& w) { w.addCloseTag(""); }},
      {"close of another element",
       [](CXMLWriter& w) {
         w.addOpenTag("a", "");
         w.addCloseTag("b");
       }},
      {"bad element name", [](CXMLWriter& w) { w.addStrTag("a b", "x"); }},
      {"bad attribute name",
       [](CXMLWriter& w) {
         w.addStrProperty("1x", "v");
         w.addTagVars("e");
       }},
  };
  for (const Case& c : cases) {
    // All cases share this path. None may create the file, so one left by an earlier case would
    // also fail the later ones.
    std::string path = dir.file("bad.xml");
    CXMLWriter w(W(path));
    c.build(w);
    EXPECT_FALSE(w.isValid()) << c.what;
    EXPECT_FALSE(w.writeXMLFile()) << c.what;
    EXPECT_FALSE(toltest::PathExists(path)) << c.what;
  }
  // Elements left open are closed in the output.
  CXMLWriter open;
  open.addOpenTag("a", "");
  open.addStrTag("b", "1");
  // The indent is two spaces here, the default, as setIndentSize was not called.
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b>1</b>\n</a>\n", open.getXML());
}

TEST(CXMLWriter, Base64AndPasswordElements) {
  toltest::TempDir dir("xmlwriter");
  const unsigned char bytes[] = {'f', 'o', 'o'};
  // The key file of this test only.
  struct KeyFile {
    // The path is shared by all coders. The destructor resets it even when an ASSERT leaves the
    // test early, and it runs before that of dir, which was declared first.
    explicit KeyFile(const wxString& path) { CXMLPasswordCoder::SetKeyFilePath(path); }
    ~KeyFile() { CXMLPasswordCoder::SetKeyFilePath(wxString()); }
  } key(W(dir.file("key")));
  CXMLWriter w;
  w.addOpenTag("r", "");
  // Three bytes make four Base64 characters without padding: "foo" becomes Zm9v.
  w.addB64Tag("data", bytes, 3);
  w.addB64Tag("none", nullptr, 0);
  w.addPasswdTag("passwd", W("s3cr\xc3\xa9t"), 0, false);  // "none" asked: stored encrypted all the same
  // With true as the last argument the value counts as already encoded and is written unchanged.
  // The coding 1 appears as type="base64".
  w.addPasswdTag("copied", "c2VjcmV0", 1, true);
  w.addCloseTag("r");
  ASSERT_TRUE(w.isValid());
  wxString xml = w.getXML();
  EXPECT_NE(wxNOT_FOUND, xml.Find("<data>Zm9v</data>"));
  EXPECT_NE(wxNOT_FOUND, xml.Find("<none/>"));
  EXPECT_NE(wxNOT_FOUND, xml.Find("<copied type=\"base64\">c2VjcmV0</copied>"));
  EXPECT_EQ(wxNOT_FOUND, xml.Find("s3cr"));

  std::string utf8(xml.utf8_str());
  wxMemoryInputStream in(utf8.data(), utf8.size());
  wxXmlDocument doc;
  ASSERT_TRUE(doc.Load(in));
  for (wxXmlNode* n = doc.GetRoot()->GetChildren(); n != nullptr; n = n->GetNext()) {
    if (n->GetName() != "passwd") continue;
    EXPECT_EQ("appkey", n->GetAttribute("type"));
    // A new coder on the same key file must decode the value, so nothing may depend on the state
    // of the one that encoded it. The coding comes from the type attribute, not from the 0 passed
    // above.
    CXMLPasswordCoder coder(W(dir.file("key")));
    int coding = CXMLPasswordCoder::decodePasswordEncoding(n->GetAttribute("type"));
    EXPECT_EQ(W("s3cr\xc3\xa9t"), coder.DecodePassword(n->GetNodeContent(), coding));
  }
}

}  // namespace

}  // namespace xmlwritertest
