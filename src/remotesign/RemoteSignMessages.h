// Event texts of remote signing that the message catalogue does not hold,
// in the catalogue's current language (English for language 0, German
// otherwise); texts with a placeholder are formats. Threads: any.
#ifndef TOL_REMOTESIGN_REMOTESIGNMESSAGES_H
#define TOL_REMOTESIGN_REMOTESIGNMESSAGES_H

#include <wx/string.h>

namespace RemoteSignMessages {

enum Id {
  // A stop of the service ended an exchange with the gateway.
  EXCHANGE_CANCELLED,
  // No connector for the configured dialect (%d: the connector type).
  NO_CONNECTOR,
  // Remote signing is on, but the configuration has no settings for it.
  NO_SETTINGS,
  // The gateway is reached over plain TCP on another machine (%s: host).
  GATEWAY_NOT_LOCAL,
  // The document is no PDF for an embedded signature.
  NOT_A_PDF,
  // The trust service cancelled the sign process.
  PROCESS_CANCELLED,
  // The sign process finished without signature bytes.
  NO_SIGNATURE_DATA,
  // A step number outside 0 to 3 (%d).
  UNKNOWN_STEP,
  // Validation data of the trust service failed its check against the
  // signer and was left out of the document (%s: what and why).
  VALIDATION_DATA_DROPPED
};

wxString Text(Id id);

}  // namespace RemoteSignMessages

#endif
