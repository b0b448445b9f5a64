#include "engines/Filestore/BaseMetaFile.h"

#include "config/entities/CConfiguration.h"
#include "config/entities/CPDFSignatureAttributes.h"
#include <sys/stat.h>

#include "util/FileIdentity.h"

BaseMetaFile::BaseMetaFile() = default;

BaseMetaFile::~BaseMetaFile() = default;

bool BaseMetaFile::initialize(const Tollomar::Configuration::CConfiguration* configuration) {
  if (configuration == nullptr) return false;
  m_configuration = configuration;
  const CPDFSignatureAttributes* attributes = configuration->GetPDFSignatureAttributes();
  if (attributes != nullptr) {
    m_reason = attributes->GetReason();
    m_location = attributes->GetLocation();
  }
  return true;
}

bool BaseMetaFile::process(wxString) { return true; }

bool BaseMetaFile::IsReadable(const wxString& path) {
  // A descriptor's path (a file the engine opened without following
  // links) is the one link that is followed.
  struct stat st;
  if (IsDescriptorPath(PathBytes(path)))
    return stat(PathBytes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSize;
  const FileIdentity file = FileIdentity::Of(path);
  return file.regular && file.size <= kMaxSize;
}
