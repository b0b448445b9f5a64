// The reader interface of the main configuration file.
#ifndef TOL_CONFIG_READER_ICONFIGREADER_H
#define TOL_CONFIG_READER_ICONFIGREADER_H

#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

class CConfiguration;

class IConfigReader {
 public:
  virtual ~IConfigReader() = default;

  // Keeps the path of the file to read (it names the file); opens nothing.
  virtual void Initialize(wxString path) = 0;

  // Reads the file open as `fd` (borrowed, read from where it stands; the
  // caller opened the path given to Initialize, see
  // CConfiguration::ReadConfigFile) into `target` through its setters; -1
  // when there is no such file. Sets `message` to "File does not exist"
  // (target untouched), why the file did not load (too large, nested too
  // deep), "XML parse error" or "Initialization OK" and
  // returns true only in the last case. The root attribute
  // "passwordencoding" sets the target's password encoding; when it is
  // absent the reader sets PasswordEncoding::kDefault.
  // REQUIRES: target != null.
  virtual bool Deserialize(CConfiguration* target, int fd, wxString& message) = 0;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
