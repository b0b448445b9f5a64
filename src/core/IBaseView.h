// An optional operator view attached to the core. The service attaches
// none; the core hands an attached view its titles, the stop notice and
// the PIN hand-overs.
#ifndef TOL_CORE_IBASEVIEW_H
#define TOL_CORE_IBASEVIEW_H

#include <wx/string.h>

// Owned by the core once attached (TollomarCore::SetView). Called on the
// thread of the core operation that hands something over.
class IBaseView {
 public:
  virtual ~IBaseView() {}
  // Status text of the signing session.
  virtual void SetTitle(wxString title) = 0;
  virtual void SetAppTitle(wxString title) = 0;
  // The core was told to stop.
  virtual void OnStop() = 0;
  // Asks the operator for the PIN of the card in the reader; "" when none
  // was given. The answer is a secret: it is never logged.
  virtual wxString RequestPin(int readerId, wxString readerName) = 0;
  // PIN entry on the reader's own keypad begins / ends.
  virtual void ShowReaderPinNotice(wxString readerName) = 0;
  virtual void EndReaderPinNotice() = 0;
};

#endif
