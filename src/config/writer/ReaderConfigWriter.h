// Writes the smart-card reader-list file: root "readers", one "reader"
// element per entry with "id", "alias" and "name", UTF-8, text escaped.
// The file is replaced through a temporary file in its folder and a rename
// (mode 0600); missing folders are created 0750.
//
// One writer per store; not shared between threads.
#ifndef TOL_CONFIG_WRITER_READERCONFIGWRITER_H
#define TOL_CONFIG_WRITER_READERCONFIGWRITER_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

class ReaderConfigWriter {
 public:
  explicit ReaderConfigWriter(wxString path);
  virtual ~ReaderConfigWriter();

  // Writes the ReaderEntry* items of `readers` in list order, creating the
  // file's folder with its parents when missing. True when the file was
  // written; on failure (also for a null list) the previous file is
  // unchanged and an ERROR is logged. The list stays the caller's.
  bool Store(const wxList* readers);

  bool ExistsDir(wxString directory);

 private:
  // True when the directory exists or has been created.
  bool CheckAndCreatePath(wxString directory);

  static log4cxx::LoggerPtr logger;
  wxString m_path;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
