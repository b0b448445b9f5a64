// What a rolling diagnostic log's file-name pattern (log4cxx's
// FileNamePattern: literal text, "%d{date form}", "%i", "%%") can name:
// the folder the names are made in and their form there, so that every
// file the pattern can roll to is known without a rule on names that
// merely begin the same way.
//
// Date forms follow the pattern letters log4cxx's SimpleDateFormat knows
// ("yyyy", "MM", "dd", "HH", "mm", "ss", "SSS" as digits; month and day
// names as words; quoted text as it is) and its named forms (ISO8601,
// ABSOLUTE, DATE); "%d" alone is "yyyy-MM-dd". A conversion with a width
// (padding) or of another name takes any text but "/". Pure functions.
#ifndef TOL_LOGGING_ROLLINGPATTERN_H
#define TOL_LOGGING_ROLLINGPATTERN_H

#include <string>

#include "util/NamePattern.h"

namespace Tollomar {
namespace Logging {

struct RollingPattern {
  // The folder the names are made in: the pattern's folders up to the
  // first name with a conversion, below `workingFolder` when the pattern
  // is relative. Empty for an empty pattern.
  std::string folder;
  // The form of the names made in `folder`: of files, or of folders (with
  // what they hold) when `inFolderName`. A pattern without a conversion
  // names its one file.
  NamePattern name;
  bool inFolderName = false;
  // For a pattern of files ending ".gz" or ".zip": the names without it
  // (the copy before it is compressed); empty otherwise.
  NamePattern uncompressed;
};

RollingPattern RollingPatternOf(const std::string& pattern, const std::string& workingFolder);

// The same relative to the process's working folder now.
RollingPattern RollingPatternOf(const std::string& pattern);

}  // namespace Logging
}  // namespace Tollomar

#endif
