#include "KodakTestSupport.h"

#include <wx/filename.h>
#include <wx/strconv.h>
#include <wx/string.h>

#include <stdexcept>

#include "support/TestSupport.h"

namespace kodaktest {

std::string Fixture(const std::string& name, const std::string& home) {
  const std::string bytes = toltest::ReadFile(toltest::TestDataDir() + "/capture/kodak/" + name);
  const bool utf16 = bytes.compare(0, 2, "\xFF\xFE") == 0;
  const bool utf8Bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const std::string body = bytes.substr(utf16 ? 2 : utf8Bom ? 3 : 0);
  wxMBConvUTF16LE utf16le;
  wxString text = utf16 ? wxString(body.data(), utf16le, body.size()) : wxString::FromUTF8(body.data(), body.size());
  if (!body.empty() && text.empty()) throw std::runtime_error("fixture cannot be decoded: " + name);
  text.Replace("@HOME@", wxString::FromUTF8(home.c_str()));
  if (!utf16) return std::string(utf8Bom ? "\xEF\xBB\xBF" : "") + std::string(text.utf8_str());
  const wxCharBuffer encoded = text.mb_str(utf16le);
  return std::string("\xFF\xFE") + std::string(encoded.data(), encoded.length());
}

std::string IndexText(const std::string& name, const std::string& location) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IndexFile>\n  <Batch>\n"
         "    <Item name = \"Batch name\" value = \"" +
         name +
         "\" />\n"
         "    <Item name = \"Output user ID\" value = \"scanop\" />\n"
         "    <Item name = \"Batch Location\" value = \"" +
         location + "\" />\n  </Batch>\n</IndexFile>\n";
}

void MakeFiles(const std::string& folder, const std::vector<std::string>& names) {
  if (!wxFileName::Mkdir(wxString::FromUTF8(folder.c_str()), 0755, wxPATH_MKDIR_FULL))
    throw std::runtime_error("cannot make " + folder);
  for (const std::string& name : names) toltest::WriteFile(folder + "/" + name, "document " + name + "\n");
}

}  // namespace kodaktest
