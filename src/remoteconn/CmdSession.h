// The log-on state of one connection of the command interface. Each
// connection has its own: logging on, off or quitting on one connection
// changes nothing for the others.
//
// Owned by the connection; read and written only on the connection's
// thread (by the connection and by the command processor it calls).
#ifndef TOL_REMOTECONN_CMDSESSION_H
#define TOL_REMOTECONN_CMDSESSION_H

#include <wx/string.h>

struct CmdSession {
  enum State {
    STATE_INITIAL = 0,           // nobody has logged on yet
    STATE_NOT_AUTHENTICATED = 1,  // after a failed PASSWD or LOGOFF
    STATE_USER_NAMED = 2,        // LOGON given, password awaited
    STATE_AUTHENTICATED = 3,
    STATE_QUIT = 4               // the connection closes after the reply
  };

  int state = STATE_INITIAL;
  // The name of the last LOGON (outside text: escape it for replies).
  wxString user;
  // The peer's IPv4 address in dotted-decimal form.
  wxString peer;
  // The peer is on the loopback network (127.0.0.0/8).
  bool loopbackPeer = false;
  // Set by the processor for the reply just made: the connection waits
  // before sending it (a failed log-on).
  bool delayReply = false;
};

#endif
