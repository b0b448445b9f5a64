// A metafile as XML: the root "MetaInformation" with the children
// "Reason", "Location", "Subject", "Recipient" and "body" (names compared
// ignoring case; a later child overrides an earlier one).
#ifndef TOL_ENGINES_FILESTORE_XMLMETAFILE_H
#define TOL_ENGINES_FILESTORE_XMLMETAFILE_H

#include "engines/Filestore/BaseMetaFile.h"

class XMLMetaFile : public BaseMetaFile {
 public:
  XMLMetaFile();
  ~XMLMetaFile() override;

  // False when the file cannot be loaded (or is no regular file, or too
  // large) or its root is another element; nothing is set then.
  bool process(const std::string& bytes) override;
};

#endif
