// Small helpers of the configuration tests: descriptor fields as text.
#ifndef TOL_TESTS_CONFIG_CONFIGTESTUTIL_H
#define TOL_TESTS_CONFIG_CONFIGTESTUTIL_H

#include <fcntl.h>
#include <unistd.h>
#include <wx/list.h>
#include <wx/string.h>

#include <string>
#include <utility>
#include <vector>

#include "config/entities/CDocTypeDscr.h"
#include "config/entities/RemoteConnUser.h"
#include "config/reader/IConfigReader.h"

namespace configtest {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string S(const wxString& s) { return std::string(s.utf8_str()); }

// Reads the file at `path` with `reader` as the configuration reads it: from
// a descriptor (none when the file cannot be opened).
inline bool ReadWith(Tollomar::Configuration::IConfigReader& reader, const std::string& path,
                     Tollomar::Configuration::CConfiguration* target, wxString& message) {
  reader.Initialize(wxString::FromUTF8(path.c_str()));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = reader.Deserialize(target, fd, message);
  if (fd >= 0) close(fd);
  return read;
}
inline std::string B(bool b) { return b ? "true" : "false"; }
inline std::string I(int i) { return std::to_string(i); }

// "name|extension|mode;" per document type, in list order.
inline std::string DocTypes(const wxList* list) {
  std::string out;
  for (wxList::compatibility_iterator n = list->GetFirst(); n; n = n->GetNext()) {
    auto* t = static_cast<CDocTypeDscr*>(n->GetData());
    out += S(t->GetName()) + "|" + S(t->GetExtension()) + "|" + I(t->GetOpenMode()) + ";";
  }
  return out;
}

// Appends the document types "PDF"/"pdf"/1 and "Tiff"/"tif"/2.
template <typename Holder>
void AddTwoDocTypes(Holder& holder) {
  auto* pdf = new CDocTypeDscr();
  pdf->SetName("PDF");
  pdf->SetExtension("pdf");
  pdf->SetOpenMode(1);
  holder.AddDoctype(pdf);
  auto* tif = new CDocTypeDscr();
  tif->SetName("Tiff");
  tif->SetExtension("tif");
  tif->SetOpenMode(2);
  holder.AddDoctype(tif);
}

inline std::string Users(const wxList* list) {
  std::string out;
  for (wxList::compatibility_iterator n = list->GetFirst(); n; n = n->GetNext()) {
    auto* u = static_cast<Tollomar::Configuration::RemoteConnUser*>(n->GetData());
    out += S(u->getName()) + "|" + S(u->getPassword()) + ";";
  }
  return out;
}

inline Tollomar::Configuration::RemoteConnUser* User(const char* name, const char* password) {
  auto* u = new Tollomar::Configuration::RemoteConnUser();
  u->setName(name);
  u->setPassword(password);
  return u;
}

}  // namespace configtest

#endif
