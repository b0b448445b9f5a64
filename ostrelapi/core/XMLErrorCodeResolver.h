// The error-code catalogue of one language, read from our own XML file
// (ERRORCODES-<lang>.xml in the resource directory):
//
//   <errorcodes language="EN" version="1">
//     <error code="-500" severity="3">General error!</error>
//     ...
//   </errorcodes>
//
// "code" is a decimal int (unique in the file), "severity" 0 success,
// 1 info, 2 warning, 3 error, 4 fatal (the signing session must end); it
// defaults to 3. The element text is the message, taken as it stands.
// Entries with a missing or malformed code or severity are skipped with a
// WARN; a later duplicate of a code is skipped too.
//
// Initialize is not thread-safe; once it has returned, the const
// operations may be called from any thread.
#ifndef OSTRELAPI_CORE_XMLERRORCODERESOLVER_H
#define OSTRELAPI_CORE_XMLERRORCODERESOLVER_H

#include <wx/string.h>

#include <map>
#include <vector>

#include "ostrelapi/core/IErrorCodeResolver.h"

namespace ostrelapi {
namespace core {

class XMLErrorCodeResolver : public IErrorCodeResolver {
 public:
  XMLErrorCodeResolver();
  ~XMLErrorCodeResolver() override;

  // Reads the catalogue at `path`. True when the file was read and held at
  // least one entry; the new entries then replace the old ones. On false
  // (logged) the previous catalogue stays.
  bool Initialize(wxString path);

  bool ResolveErrorCode(int code, wxString& text) const override;
  // The severity of `code`; false (and `severity` untouched) when unknown.
  bool ResolveSeverity(int code, int& severity) const;

  bool IsInitialized() const { return !entries_.empty(); }
  // The catalogue's language attribute, e.g. "EN".
  wxString GetLanguage() const { return language_; }
  // Every code of the catalogue in ascending order.
  std::vector<int> GetCodes() const;

 private:
  struct Entry {
    wxString text;
    int severity;
  };
  std::map<int, Entry> entries_;
  wxString language_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
