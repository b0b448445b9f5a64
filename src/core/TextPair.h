// Event texts that the message catalogue does not hold, one English and
// one German text each, as the message files of the core, the engines and
// the connectors keep them.
#ifndef TOL_CORE_TEXTPAIR_H
#define TOL_CORE_TEXTPAIR_H

#include <wx/string.h>

struct TextPair {
  const char* english;  // UTF-8
  const char* german;   // UTF-8
};

// The text in the catalogue's current language (English for language 0,
// German otherwise). Any thread.
wxString InCatalogueLanguage(const TextPair& text);

#endif
