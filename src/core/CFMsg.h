// A catalogue text filled with printf-style arguments in one step.
#ifndef TOL_CORE_CFMSG_H
#define TOL_CORE_CFMSG_H

#include <wx/string.h>

#include <type_traits>

#include "core/CMsg.h"

// The catalogue text of `id` in the current language (see CMsg), used as the
// format of wxString::Format with `args`. Arguments are type-checked by
// wxWidgets: pass wxString (or CMsg) for %s, int for %d and %i, long for %ld,
// double for %f. An id missing from the catalogue gives
// "----Error in Stringtable----" unchanged.
//
// Threads: as CMsg; any thread may build one.
class CFMsg : public wxString {
 public:
  template <typename... Args>
  explicit CFMsg(unsigned int id, const Args&... args) {
    const wxString format = CMsg(id);
    if (format.empty()) {
      assign("???");
      return;
    }
    assign(wxString::Format(format, Pass(args)...));
  }

 private:
  // wxWidgets knows wxString itself but not classes derived from it.
  static const wxString& Pass(const wxString& s) { return s; }
  template <typename T, typename = std::enable_if_t<!std::is_base_of<wxString, T>::value>>
  static const T& Pass(const T& value) {
    return value;
  }
};

#endif
