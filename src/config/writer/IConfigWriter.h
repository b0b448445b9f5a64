// The writer interface of the main configuration file.
#ifndef TOL_CONFIG_WRITER_ICONFIGWRITER_H
#define TOL_CONFIG_WRITER_ICONFIGWRITER_H

#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

class CConfiguration;

class IConfigWriter {
 public:
  virtual ~IConfigWriter() = default;

  // Keeps the path of the file to write; returns true.
  virtual bool Initialize(wxString path) = 0;

  // Writes the whole configuration to the path (temporary file in the target
  // folder, then a rename; mode 0600: the file holds secrets). Reads the
  // source only through its const getters. Returns true when the file was
  // written; on failure the previous file is unchanged and the writer has
  // logged why. REQUIRES: source != null.
  virtual bool Serialize(const CConfiguration* source) = 0;

  // As Serialize, but the file is made only where nothing stands when it
  // is renamed into place: what appeared there since the caller looked is
  // left untouched, and the result is false.
  virtual bool SerializeNew(const CConfiguration* source) = 0;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
