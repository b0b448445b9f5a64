// Settings of the TCP command interface: activation, port, the users who may
// log on, the event threshold for clients, and the interface type (the form
// of certificate descriptions: the kInterface constants; any other value
// gives the default line).
//
// Owns its users. Through AddUser the list never holds two users whose names
// and passwords are both equal ignoring case. Filled while a configuration
// is built, then only read; no lock.
#ifndef TOL_CONFIG_ENTITIES_CREMOTECONNDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CREMOTECONNDESCRIPTOR_H

#include <wx/list.h>
#include <wx/object.h>

#include "config/entities/RemoteConnUser.h"

class CRemoteConnDescriptor : public wxObject {
 public:
  // Interface types.
  static constexpr int kInterfaceDefault = 0;
  static constexpr int kInterfaceExtended = 1;   // the signer's name says whether it is qualified
  static constexpr int kInterfaceQualified = 2;  // one more field: 1 qualified, 0 not

  // The argument has no effect: port 7880, not activated, no users.
  explicit CRemoteConnDescriptor(bool unused);
  // A deep copy of *source; null gives the defaults but port 7890.
  explicit CRemoteConnDescriptor(const CRemoteConnDescriptor* source);
  ~CRemoteConnDescriptor() override;
  CRemoteConnDescriptor(const CRemoteConnDescriptor&) = delete;
  CRemoteConnDescriptor& operator=(const CRemoteConnDescriptor&) = delete;

  int GetPort() const { return m_port; }
  void SetPort(int port) { m_port = port; }
  bool IsActivated() const { return m_activated; }
  void SetActivated(bool activated) { m_activated = activated; }
  // Events with a lower severity are not passed to the clients.
  int GetEvtThreshold() const { return m_evtThreshold; }
  void SetEvtThreshold(int threshold) { m_evtThreshold = threshold; }
  bool IsRcEventsActivated() const { return m_rcEvents; }
  void SetShowRcEvents(bool show) { m_rcEvents = show; }
  int GetInterfaceType() const { return m_interfaceType; }
  void SetInterfaceType(int type) { m_interfaceType = type; }

  // The descriptor's own list of RemoteConnUser*; the items stay owned by it.
  wxList* GetUsers() { return &m_users; }
  const wxList* GetUsers() const { return &m_users; }
  // Whether a listed user has the name and the password of `user`, both
  // compared ignoring case. REQUIRES: user != null.
  bool FindUser(const Tollomar::Configuration::RemoteConnUser* user) const;
  // Takes `user` over: appends it, or deletes it when it is a duplicate.
  // Null, and a user the list already holds, are ignored. The caller must
  // not use the pointer afterwards.
  void AddUser(Tollomar::Configuration::RemoteConnUser* user);
  // Replaces the users by those of `users`, each handed to AddUser; the
  // caller empties `users` afterwards without deleting its items. Users that
  // are in both lists are kept, not deleted.
  void SetUsers(wxList* users);

 private:
  void ClearUsers(const wxList* keep);

  int m_port = 7880;
  bool m_activated = false;
  wxList m_users;
  int m_evtThreshold = 0;
  bool m_rcEvents = false;
  int m_interfaceType = kInterfaceDefault;
};

#endif
