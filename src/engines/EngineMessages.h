// Event texts of the engine framework that the message catalogue does not
// hold, in the catalogue's current language (English for language 0,
// German otherwise). Threads: any.
#ifndef TOL_ENGINES_ENGINEMESSAGES_H
#define TOL_ENGINES_ENGINEMESSAGES_H

#include <wx/string.h>

namespace EngineMessages {

enum Id {
  // No private work directory could be had; one "%s": why.
  NO_WORK_DIRECTORY,
  // A result would replace the result of another document of this pass.
  NAME_TAKEN,
  // A result would replace a result another document left in an earlier
  // pass or run.
  EARLIER_RESULT_OF_ANOTHER
};

wxString Text(Id id);

}  // namespace EngineMessages

#endif
