// Writes the smart-card reader-list file: root "readers", one "reader"
// element per entry with "id", "alias" and "name", UTF-8, text escaped.
// The file is replaced through a temporary file in its folder and a rename.
//
// One writer per store; not shared between threads.
#ifndef TOL_CONFIG_WRITER_READERCONFIGWRITER_H
#define TOL_CONFIG_WRITER_READERCONFIGWRITER_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

#include <string>

namespace Tollomar {
namespace Configuration {

class ReaderConfigWriter {
 public:
  explicit ReaderConfigWriter(wxString path);
  virtual ~ReaderConfigWriter();

  // Writes the ReaderEntry* items of `readers` in list order, creating the
  // file's folder with its parents when missing. True when the file was
  // written; on failure the previous file is unchanged and an ERROR is
  // logged. The list stays the caller's.
  bool Store(const wxList* readers);

  // True when the directory exists or has been created (mode 0777 before
  // the umask).
  bool CheckAndCreatePath(wxString directory);
  bool ExistsDir(wxString directory);

  // The document Store writes, for the given list.
  static std::string BuildDocument(const wxList& readers);

 private:
  static log4cxx::LoggerPtr logger;
  wxString m_path;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
