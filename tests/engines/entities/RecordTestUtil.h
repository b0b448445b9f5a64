// Helpers of the record tests: a stand-in for the document API's signature
// descriptor and record fields as text for whole-record comparisons.
#ifndef TOL_TESTS_ENGINES_ENTITIES_RECORDTESTUTIL_H
#define TOL_TESTS_ENGINES_ENTITIES_RECORDTESTUTIL_H

#include <wx/string.h>

#include <string>
#include <utility>
#include <vector>

#include "engines/base/entities/TaskDocumentDescriptor.h"

namespace recordtest {

// Answers the kind queries of a signature descriptor as told.
struct FakeDescriptor {
  bool ignore = false;
  bool timestamped = false;
  bool embedded = false;
  bool tiffEmbedded = false;
  bool enveloped = false;
  bool digest = false;
  bool isIgnore() { return ignore; }
  bool isTimestampedSignature() { return timestamped; }
  bool isEmbeddedSignature() { return embedded; }
  bool isTiffEmbeddedSignature() { return tiffEmbedded; }
  bool isEnvelopedSignature() { return enveloped; }
  bool isDigestSignature() { return digest; }
};

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string S(const wxString& s) { return std::string(s.utf8_str()); }

// Every readable field of a document record.
inline Fields DocumentFields(const TaskDocumentDescriptor& d) {
  return {{"source", S(d.getSourcefile())},
          {"docdir", S(d.getDocumentdir())},
          {"offset", S(d.getPathoffset())},
          {"name", S(d.getFilename())},
          {"ext", S(d.getExtension())},
          {"p7s", S(d.getDetachedSigfileExt())},
          {"p7m", S(d.getEnvelopedSigfileExt())},
          {"tsr", S(d.getTimestampExt())},
          {"sig", S(d.getDigestSigfileExt())},
          {"dest", S(d.getDestfile())},
          {"backup", S(d.getBackupfile())},
          {"error", S(d.getErrorfile())},
          {"destdir", S(d.getDestDir())},
          {"origin", S(d.getOriginfile())},
          {"type", std::to_string(d.getFiletype())},
          {"refused", d.isPathRefused() ? "true" : "false"}};
}

}  // namespace recordtest

#endif
