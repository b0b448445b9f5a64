// A metafile as text: one record per line, fields separated by "|" in the
// order reason, location, recipient, subject, body; empty lines and lines
// beginning with ";" are left out; later records override earlier ones.
#ifndef TOL_ENGINES_FILESTORE_CSVMETAFILE_H
#define TOL_ENGINES_FILESTORE_CSVMETAFILE_H

#include "engines/Filestore/BaseMetaFile.h"

class CSVMetaFile : public BaseMetaFile {
 public:
  CSVMetaFile();
  ~CSVMetaFile() override;

  // False when the file cannot be opened (or is no regular file, or too
  // large); the values keep what they held.
  bool process(const std::string& bytes) override;
  // One record; a line without "|" sets nothing.
  void processRecord(wxString line);
};

#endif
