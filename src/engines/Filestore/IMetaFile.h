// A reader of one hot-folder metafile: the signature reason and location
// (and recipient, subject and body, which the hot folder does not use) of
// a document or of the documents of a folder.
//
// Order of calls: initialize (the configured defaults), process (the file
// overrides what it names), the getters. Threads: one thread per reader.
#ifndef TOL_ENGINES_FILESTORE_IMETAFILE_H
#define TOL_ENGINES_FILESTORE_IMETAFILE_H

#include <wx/string.h>

#include <string>

namespace Tollomar {
namespace Configuration {
class CConfiguration;
}
}  // namespace Tollomar

class IMetaFile {
 public:
  virtual ~IMetaFile() {}
  // Takes the configured defaults; false without a configuration.
  virtual bool initialize(const Tollomar::Configuration::CConfiguration* configuration) = 0;
  // Reads the file's bytes; false when they are not this format.
  virtual bool process(const std::string& bytes) = 0;
  virtual wxString getReason() = 0;
  virtual wxString getLocation() = 0;
  virtual wxString getRecipient() = 0;
  virtual wxString getSubject() = 0;
  virtual wxString getBody() = 0;
};

#endif
