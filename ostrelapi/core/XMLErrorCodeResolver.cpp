/*
 * Loads an XML catalogue of error codes into a map and answers lookups of message and severity
 * from it. Initialize fills a separate map and swaps it in only once the whole file has passed, so
 * the lookups keep seeing the previous catalogue after a failure. The lookups only read that map
 * and leave their output argument alone for an unknown code.
 */
#include "ostrelapi/core/XMLErrorCodeResolver.h"

#include <log4cxx/logger.h>
#include <wx/xml/xml.h>

#include "ostrelapi/core/HelperXmlFile.h"
#include "ostrelapi/core/Limits.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ostrelapi.XMLErrorCodeResolver");
  return logger;
}

}  // namespace

XMLErrorCodeResolver::XMLErrorCodeResolver() = default;

XMLErrorCodeResolver::~XMLErrorCodeResolver() = default;

bool XMLErrorCodeResolver::Initialize(wxString path) {
  LOG4CXX_DEBUG(Logger(), "entering XMLErrorCodeResolver::Initialize");
  wxXmlDocument doc;
  std::string error;
  std::string where(path.utf8_str());
  if (!helperxml::LoadXmlFile(path, ostrelapi::Limits::kMaxErrorCatalogueBytes, doc, error)) {
    LOG4CXX_ERROR(Logger(), "error-code catalogue " << where << " cannot be read: " << error);
    return false;
  }
  wxXmlNode* root = doc.GetRoot();
  if (root->GetName() != "errorcodes") {
    LOG4CXX_ERROR(Logger(), "error-code catalogue " << where << " has no root \"errorcodes\"");
    return false;
  }
  std::map<int, Entry> entries;
  for (wxXmlNode* node = root->GetChildren(); node != nullptr; node = node->GetNext()) {
    // Skips the text and comment nodes between the entries as well as elements of other names.
    if (node->GetType() != wxXML_ELEMENT_NODE || node->GetName() != "error") continue;
    int code = 0;
    int severity = 3;
    wxString severityText;
    // The severity is judged only when the attribute is present, so an entry without one keeps 3.
    // A severity of "5" drops the entire entry, not just the attribute.
    if (!helperxml::ParseInt(node->GetAttribute("code", wxString()), code) ||
        (node->GetAttribute("severity", &severityText) &&
         (!helperxml::ParseInt(severityText, severity) || severity < 0 || severity > 4))) {
      LOG4CXX_WARN(Logger(), "error-code catalogue " << where << ": entry at line " << node->GetLineNumber()
                                                     << " skipped (bad code or severity)");
      continue;
    }
    // emplace does not overwrite, which is what makes the first entry of a code win.
    if (!entries.emplace(code, Entry{node->GetNodeContent(), severity}).second)
      LOG4CXX_WARN(Logger(),
                   "error-code catalogue " << where << ": code " << code << " given twice; first kept");
    // Checked after the insertion: a catalogue of exactly the limit passes, one more fails the
    // load. Duplicates do not count, as they add nothing to the map.
    if (entries.size() > ostrelapi::Limits::kMaxErrorCatalogueEntries) {
      LOG4CXX_ERROR(Logger(), "error-code catalogue " << where << " has too many entries");
      return false;
    }
  }
  if (entries.empty()) {
    LOG4CXX_ERROR(Logger(), "error-code catalogue " << where << " holds no entry");
    return false;
  }
  // Nothing below can fail the load, so entries and language change together. Without the
  // attribute the language becomes empty.
  entries_.swap(entries);
  language_ = root->GetAttribute("language", wxString());
  LOG4CXX_DEBUG(Logger(), "read " << entries_.size() << " error codes from " << where);
  return true;
}

bool XMLErrorCodeResolver::ResolveErrorCode(int code, wxString& text) const {
  auto it = entries_.find(code);
  if (it == entries_.end()) return false;
  text = it->second.text;
  return true;
}

bool XMLErrorCodeResolver::ResolveSeverity(int code, int& severity) const {
  auto it = entries_.find(code);
  if (it == entries_.end()) return false;
  severity = it->second.severity;
  return true;
}

std::vector<int> XMLErrorCodeResolver::GetCodes() const {
  std::vector<int> codes;
  codes.reserve(entries_.size());
  // The map is ordered by code, so the result needs no sorting.
  for (const auto& e : entries_) codes.push_back(e.first);
  return codes;
}

}  // namespace core
}  // namespace ostrelapi
