// Reading the library's small XML resource files (error catalogue,
// algorithm policy): bounded load and strict number parsing.
#ifndef OSTRELAPI_CORE_HELPERXMLFILE_H
#define OSTRELAPI_CORE_HELPERXMLFILE_H

#include <wx/string.h>
#include <wx/xml/xml.h>

#include <string>

namespace ostrelapi {
namespace core {
namespace helperxml {

// Loads the XML file at `path` (at most `maxSize` bytes) into `doc`. False
// with a reason in `error` when it cannot be read or is not well-formed.
bool LoadXmlFile(const wxString& path, size_t maxSize, wxXmlDocument& doc, std::string& error);

// A whole decimal int with an optional sign, no blanks; false otherwise.
bool ParseInt(const wxString& text, int& value);

}  // namespace helperxml
}  // namespace core
}  // namespace ostrelapi

#endif
