/*
 * Flattens an XML document into element paths with their texts by one recursive walk, which the
 * path list and the text lookup each run anew on the document they get, and builds nested elements
 * as input for a reader.
 */
#include "DocumentTestSupport.h"

#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <functional>

namespace remotetest {

namespace {

std::string U(const wxString& s) { return std::string(s.utf8_str()); }

}  // namespace

std::vector<std::pair<std::string, std::string>> Elements(const wxString& xml) {
  std::vector<std::pair<std::string, std::string>> out;
  const wxScopedCharBuffer bytes = xml.utf8_str();
  wxMemoryInputStream stream(bytes.data(), bytes.length());
  wxXmlDocument document;
  // Text that does not parse gives an empty list, so a lookup in it ends in "<absent>".
  if (!document.Load(stream)) return out;
  std::function<void(wxXmlNode*, const std::string&)> walk = [&](wxXmlNode* node, const std::string& prefix) {
    for (wxXmlNode* child = node->GetChildren(); child; child = child->GetNext()) {
      if (child->GetType() != wxXML_ELEMENT_NODE) continue;
      const std::string path = prefix + U(child->GetName());
      out.push_back({path, U(child->GetNodeContent())});
      walk(child, path + "/");
    }
  };
  // The root stands first under its bare name and is left out of the paths below it: a root r
  // holding a, which holds b, gives r, a, a/b.
  out.push_back({U(document.GetRoot()->GetName()), ""});
  walk(document.GetRoot(), "");
  return out;
}

std::vector<std::string> ElementPaths(const wxString& xml) {
  std::vector<std::string> paths;
  for (const auto& e : Elements(xml)) paths.push_back(e.first);
  return paths;
}

std::string ElementAt(const wxString& xml, const std::string& path) {
  for (const auto& e : Elements(xml))
    if (e.first == path) return e.second;
  return "<absent>";
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a x='>'>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

}  // namespace remotetest
