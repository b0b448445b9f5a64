#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/log.h>
#include <wx/xml/xml.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/TestSupport.h"
#include "util/BoundedXml.h"
#include "util/IXmlBaseParser.h"
#include "util/Limits.h"
#include "util/UniqueFd.h"

namespace {

// Records every hook call as one line; nodes that are not elements are
// named by their kind so the record does not depend on the XML library.
class Recorder : public IXmlBaseParser {
 public:
  explicit Recorder(const wxString& root, const std::string& throwAt = "")
      : root_(root), throwAt_(throwAt) {}
  std::vector<std::string> calls;

  void startDocument() override { calls.push_back("startDocument"); }
  void startElement(wxString name, wxXmlNode* node) override {
    std::string n = Name(name, node);
    if (n == throwAt_) throw std::runtime_error("hook failed");
    stack_.push_back(n);
    calls.push_back("start " + n);
  }
  void characters(wxString text) override { calls.push_back("chars '" + std::string(text.utf8_str()) + "'"); }
  void endElement(wxString) override {
    calls.push_back("end " + stack_.back());
    stack_.pop_back();
  }
  void endDocument() override { calls.push_back("endDocument"); }
  wxString getRootName() override { return root_; }

 private:
  static std::string Name(const wxString& name, wxXmlNode* node) {
    switch (node->GetType()) {
      case wxXML_TEXT_NODE: return "#text";
      case wxXML_CDATA_SECTION_NODE: return "#cdata";
      case wxXML_COMMENT_NODE: return "#comment";
      default: return std::string(name.utf8_str());
    }
  }
  wxString root_;
  std::string throwAt_;
  std::vector<std::string> stack_;
};

// Reads the file at `path` as a caller hands it over: from a descriptor.
bool Parse(IXmlBaseParser& reader, const std::string& path) {
  const Tollomar::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return reader.parseXmlFrom(fd.get());
}

template <class T, class = void>
struct ParsesByName : std::false_type {};
template <class T>
struct ParsesByName<T, std::void_t<decltype(std::declval<T&>().parseXml(std::declval<wxString>()))>>
    : std::true_type {};

// No reader opens a file by its name: what it reads is a descriptor its
// caller opened (the one opener, or the trusted-file check).
static_assert(!ParsesByName<IXmlBaseParser>::value, "a reader by name is back");

std::string Join(const std::vector<std::string>& calls) {
  std::string out;
  for (const std::string& c : calls) out += c + "\n";
  return out;
}

TEST(IXmlBaseParser, WalksNestedFixtureInHookOrder) {
  toltest::LogCapture log;
  Recorder reader("r");
  ASSERT_TRUE(Parse(reader, toltest::TestDataDir() + "/util/nested.xml"));
  EXPECT_EQ(Join({"startDocument", "start r", "start a", "chars '1'", "end a", "start b", "chars ''",
                  "start c", "chars '2'", "end c", "end b", "end r", "endDocument"}),
            Join(reader.calls));
  EXPECT_TRUE(log.contains("entering IXmlBaseParser::processChild(wxXmlNode* xmlNode)", "DEBUG"));
  bool named = false;
  for (const auto& e : log.entries()) named = named || e.logger == "Tollomar.IXmlBaseParser";
  EXPECT_TRUE(named);
}

// The descent rule: an element whose first child is text is not descended
// into; the root's child list is always walked; comments and CDATA as first
// child are descended into and visited as nodes.
TEST(IXmlBaseParser, DescentRuleTable) {
  struct Case {
    const char* xml;
    const char* calls;  // between "start r" and "end r"
  } cases[] = {
      {"<r>note<a/></r>", "start #text|chars ''|end #text|start a|chars ''|end a|"},
      {"<r><a>x<b/></a></r>", "start a|chars 'x'|end a|"},
      {"<r><a><b/>tail</a></r>",
       "start a|chars 'tail'|start b|chars ''|end b|start #text|chars ''|end #text|end a|"},
      {"<r><a>1</a><!-- c --><b>2</b></r>",
       "start a|chars '1'|end a|start #comment|chars ''|end #comment|start b|chars '2'|end b|"},
      {"<r><a><![CDATA[x]]></a></r>", "start a|chars 'x'|start #cdata|chars ''|end #cdata|end a|"},
      {"<r>\n  <a>\n    <b>v</b>\n  </a>\n</r>", "start a|chars ''|start b|chars 'v'|end b|end a|"},
  };
  toltest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    toltest::WriteFile(dir.file("t.xml"), c.xml);
    Recorder reader("r");
    ASSERT_TRUE(Parse(reader, dir.file("t.xml")));
    std::string inner;
    for (size_t i = 2; i + 2 < reader.calls.size(); ++i) inner += reader.calls[i] + "|";
    EXPECT_EQ("startDocument", reader.calls.front());
    EXPECT_EQ("start r", reader.calls[1]);
    EXPECT_EQ(c.calls, inner);
    EXPECT_EQ("end r", reader.calls[reader.calls.size() - 2]);
  }
}

TEST(IXmlBaseParser, RootNameIgnoresCaseAndRejectsOthers) {
  toltest::TempDir dir;
  struct Case {
    const char* root;
    const char* expected;
    bool accepted;
  } cases[] = {
      {"Configuration", "configuration", true},
      {"configuration", "Configuration", true},
      {"config", "Configuration", false},
      {"configuration", "", false},  // the base root name accepts nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    toltest::WriteFile(dir.file("c.xml"), std::string("<") + c.root + "><x>1</x></" + c.root + ">");
    Recorder reader(c.expected);
    EXPECT_EQ(c.accepted, Parse(reader, dir.file("c.xml")));
    if (!c.accepted) {
      EXPECT_EQ(Join({"startDocument", "endDocument"}), Join(reader.calls));
    }
  }

  class Plain : public IXmlBaseParser {};
  Plain plain;
  EXPECT_FALSE(Parse(plain, dir.file("c.xml")));
}

// A file that does not load calls no hook; loadProblem() names what kept
// it from the parser (nothing for the XML itself): a descriptor that
// cannot be read, a file over the size limit, one nested too deep. A FIFO
// is not waited for.
TEST(IXmlBaseParser, UnloadableFilesCallNoHook) {
  toltest::TempDir dir;
  auto nested = [](int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += i == 0 ? "<r>" : "<a>";
    for (int i = 0; i < depth; ++i) xml += i == depth - 1 ? "</r>" : "</a>";
    return xml;
  };
  const struct {
    const char* name;
    std::string content;
    const char* problem;  // null: the file loads
  } cases[] = {
      {"empty.xml", "", ""},
      {"cut.xml", "<r><a>1</a><b", ""},
      {"folder.xml", "", "Is a directory"},
      {"fifo.xml", "", ""},
      {"as deep as allowed.xml", nested(Tollomar::Limits::kMaxXmlDepth), nullptr},
      {"one level deeper.xml", nested(Tollomar::Limits::kMaxXmlDepth + 1),
       "its elements nest deeper than 256 levels"},
      {"200000 deep.xml", nested(200000), "its elements nest deeper than 256 levels"},
      {"as large as allowed.xml", "<r>" + std::string(Tollomar::Limits::kMaxXmlFileBytes - 7, ' ') + "</r>",
       nullptr},
      {"one byte larger.xml", "<r>" + std::string(Tollomar::Limits::kMaxXmlFileBytes - 6, ' ') + "</r>",
       "it is larger than 4194304 bytes"},
  };
  ASSERT_EQ(0, mkfifo(dir.file("fifo.xml").c_str(), 0600));
  ASSERT_EQ(0, mkdir(dir.file("folder.xml").c_str(), 0700));
  wxLogNull quiet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    if (!c.content.empty()) toltest::WriteFile(path, c.content);
    if (std::string(c.name) == "empty.xml") toltest::WriteFile(path, "");
    Recorder reader("r");
    EXPECT_EQ(c.problem == nullptr, Parse(reader, path));
    EXPECT_EQ(c.problem == nullptr, !reader.calls.empty());
    EXPECT_EQ(c.problem == nullptr ? "" : c.problem, std::string(reader.loadProblem().utf8_str()));
  }
}

TEST(IXmlBaseParser, ThrowingHookGivesFalse) {
  toltest::LogCapture log;
  Recorder reader("r", "c");
  EXPECT_FALSE(Parse(reader, toltest::TestDataDir() + "/util/nested.xml"));
  // The walk ends where the hook threw: no end calls for the open nodes.
  EXPECT_EQ("chars ''", reader.calls.back());
  EXPECT_TRUE(log.contains("IXmlBaseParser::parseXmlFrom: Error during initialization!", "DEBUG"));
}

}  // namespace
