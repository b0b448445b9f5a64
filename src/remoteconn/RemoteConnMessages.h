// Event texts of the command interface that the message catalogue does not
// hold, in the catalogue's current language (English for language 0,
// German otherwise). Threads: any.
#ifndef TOL_REMOTECONN_REMOTECONNMESSAGES_H
#define TOL_REMOTECONN_REMOTECONNMESSAGES_H

#include <wx/string.h>

namespace RemoteConnMessages {

enum Id {
  // A user of the command interface still has the password once built
  // into the program, which is refused.
  BUILT_IN_PASSWORD,
  // A user whose password a log-on cannot send: "%s" the user, "%s" why.
  UNSENDABLE_PASSWORD,
  // The configuration file could not be read before a session start; %s is
  // the file.
  RELOAD_FAILED,
  // The interface listens: "%s" the address, "%d" the port.
  LISTENING,
  // Failed log-ons from one address: its further tries are delayed; "%s"
  // the address.
  LOGONS_DELAYED,
  // Failed log-ons for one user name: further tries for it from peers not
  // trusted are delayed; "%s" the name.
  LOGONS_FOR_USER_DELAYED,
  // The interface cannot listen and the service ends: "%s" the address,
  // "%d" the port, "%s" the reason (one of the texts below or the system's).
  LISTEN_FAILED,
  // Reasons of LISTEN_FAILED.
  PORT_IN_USE,
  PORT_NOT_PERMITTED,
  ADDRESS_NOT_AVAILABLE,
  PORT_OUT_OF_RANGE,
  BIND_NOT_IPV4
};

wxString Text(Id id);

}  // namespace RemoteConnMessages

#endif
