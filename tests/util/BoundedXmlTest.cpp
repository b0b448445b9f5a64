// The nesting bound before an XML tree is built: the scanner counts the
// levels the toolkit's tree would have, whatever hides tags from it.
#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <string>
#include <utility>
#include <vector>

#include "util/BoundedXml.h"
#include "util/Limits.h"

using Tollomar::XmlNestsWithin;

namespace {

// The element depth of the tree the toolkit builds of `xml` (the root is
// 1), walked without recursion; -1 when it does not load.
int TreeDepth(const std::string& xml) {
  wxLogNull quiet;
  wxXmlDocument document;
  wxMemoryInputStream in(xml.data(), xml.size());
  if (!document.Load(in) || document.GetRoot() == nullptr) return -1;
  int deepest = 0;
  std::vector<std::pair<const wxXmlNode*, int>> open{{document.GetRoot(), 1}};
  while (!open.empty()) {
    const auto [node, depth] = open.back();
    open.pop_back();
    deepest = std::max(deepest, depth);
    for (const wxXmlNode* child = node->GetChildren(); child != nullptr; child = child->GetNext())
      if (child->GetType() == wxXML_ELEMENT_NODE) open.push_back({child, depth + 1});
  }
  return deepest;
}

std::string Repeated(const std::string& text, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += text;
  return all;
}

}  // namespace

// Each document is within a bound of its tree's depth and not within one
// less: tags in comments, CDATA sections, processing instructions, the
// internal subset and attribute values are none; an empty-element tag is
// a level that closes at once.
TEST(BoundedXml, CountsTheLevelsOfTheTree) {
  const struct {
    const char* name;
    std::string xml;
    int depth;
  } cases[] = {
      {"one element", "<r/>", 1},
      {"empty-element tags", "<r><a/><a/><a><b/></a></r>", 3},
      {"siblings close their levels", Repeated("<a></a>", 5).insert(0, "<r>") + "</r>", 2},
      {"a comment", "<r><!-- <a><b><c> --><a/></r>", 2},
      {"a CDATA section", "<r><![CDATA[<a><b><c>]]></r>", 1},
      {"processing instructions", "<?xml version=\"1.0\"?><r><?pi <a><b> ?></r>", 1},
      {"attribute values with > and />", "<r t='>' u=\"/>\"><a v=\"a>b\"/></r>", 2},
      {"an attribute value ending in /", "<r><a v='/'><b/></a></r>", 3},
      {"a doctype whose subset hides tags",
       "<!DOCTYPE r [<!ENTITY e \"<a><b><c>\"> <!-- it's ]> --> <?pi ]> ?>]><r>&e;<a/></r>", 2},
      {"an internal entity is not expanded", "<!DOCTYPE r [<!ENTITY e \"<a><b/></a>\">]><r>&e;</r>", 1},
      {"text with >", "<r>a > b<a>x</a></r>", 2},
      {"a blank before >", "<r ><a ><b /></a ></r >", 3},
      {"300 levels", Repeated("<a>", 300) + Repeated("</a>", 300), 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.depth, TreeDepth(c.xml));
    EXPECT_TRUE(XmlNestsWithin(c.xml, c.depth));
    EXPECT_FALSE(XmlNestsWithin(c.xml, c.depth - 1));
  }
}

// A document deeper than the bound is refused before a tree is built (one
// of 200000 levels would overrun the stack when freed); one within it is
// loaded.
TEST(BoundedXml, LoadsOnlyWithinTheBound) {
  const int deep = 200000;
  const std::string tooDeep = Repeated("<a>", deep) + Repeated("</a>", deep);
  wxXmlDocument document;
  std::string why;
  EXPECT_FALSE(Tollomar::LoadBoundedXml(&document, tooDeep, "UTF-8", 0, &why));
  EXPECT_EQ("its elements nest deeper than 256 levels", why);
  EXPECT_EQ(nullptr, document.GetRoot());

  const std::string deepest =
      Repeated("<a>", Tollomar::Limits::kMaxXmlDepth) + Repeated("</a>", Tollomar::Limits::kMaxXmlDepth);
  EXPECT_TRUE(Tollomar::LoadBoundedXml(&document, deepest, "UTF-8", 0, &why));
  EXPECT_EQ("", why);
  ASSERT_NE(nullptr, document.GetRoot());

  wxLogNull quiet;
  EXPECT_FALSE(Tollomar::LoadBoundedXml(&document, "<a><b></a>", "UTF-8", 0, &why));
  EXPECT_EQ("", why);
}
