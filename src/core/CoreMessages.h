// Event texts of the service core that the message catalogue does not
// hold, in the catalogue's current language (English for language 0,
// German otherwise), filled with their arguments. Threads: any.
#ifndef TOL_CORE_COREMESSAGES_H
#define TOL_CORE_COREMESSAGES_H

#include <wx/string.h>

namespace CoreMessages {

enum Id {
  // The service home is locked by another instance: home, lock file.
  HOME_IN_USE,
  // The lock file of the service home cannot be used: lock file, reason.
  HOME_NOT_LOCKED,
  // A file with secrets or settings is readable by others: file.
  READABLE_BY_OTHERS,
  // The configuration file could not be read and was kept aside: file,
  // where it was kept.
  CONFIG_KEPT_ASIDE,
  // The configuration file could not be read nor kept aside: file.
  CONFIG_LEFT_AS_IS,
  // There was no configuration file; the factory defaults were written
  // there: file.
  CONFIG_DEFAULTS_WRITTEN,
  // A log target failed, its events are lost: the target, what failed.
  LOG_TARGET_FAILED,
  // A log target that failed took an event again: the target.
  LOG_TARGET_WORKS_AGAIN,
  // The stored PKCS#12 password cannot be decoded: why.
  PASSWORD_NOT_DECODED,
  // The PKCS#12 file cannot be opened: why.
  PKCS12_NOT_OPENED,
  // The automatic start ends without a session: why.
  AUTOSTART_ENDED,
  // Follows CONFIG_KEPT_ASIDE or CONFIG_LEFT_AS_IS when the factory
  // defaults would switch the network interface on.
  INTERFACE_HELD_OFF,
  // A number of the configuration file with other text: element, text,
  // the number used.
  NUMBER_WITH_TEXT,
  // An operation mode the configuration reader does not know: the word,
  // the known words.
  UNKNOWN_OPERATION_MODE,
  // The network interface is off, and how to switch it on: the
  // configuration file.
  INTERFACE_OFF,
  // The factory defaults refused TOLLOMAR_DEFAULT_ADMIN_PASSWORD: why (one
  // of the texts below).
  DEFAULT_PASSWORD_REFUSED,
  // Why a password cannot serve a user of the network interface
  // (CConfiguration::LogonPasswordFault).
  PASSWORD_NOT_UTF8,
  PASSWORD_BLANK,
  PASSWORD_LINE_BREAK,
  // The longest length.
  PASSWORD_TOO_LONG,
  PASSWORD_BUILT_IN,
  // A file the configuration names is not used, as users other than the
  // service user may change it: file, why (TrustedFile::why).
  FILE_NOT_TRUSTED,
  // A log target's queue is full, its events are dropped: the target, the
  // queue's size.
  LOG_TARGET_BEHIND,
  // A log target that dropped events has written its queue: the target,
  // the number dropped.
  LOG_TARGET_CAUGHT_UP,
  // A log target stuck in a write was closed (replaced or unregistered)
  // with events not written: the target, their number.
  LOG_TARGET_CLOSED_BEHIND,
  // A switch of the configuration file that reads neither on nor off:
  // element, text, the value used.
  SWITCH_NOT_READ
};

// The text of `id` with the arguments it names, in that order.
wxString Text(Id id, const wxString& first = wxString(), const wxString& second = wxString(),
              const wxString& third = wxString());
// Why a password cannot serve a user: the text for a
// CConfiguration::LogonPasswordFault other than OK and EMPTY; empty for
// those.
wxString PasswordFault(int fault);

}  // namespace CoreMessages

#endif
