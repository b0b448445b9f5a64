/*
 * Keeps the settings of the TCP command interface and manages the RemoteConnUser objects, which a
 * list of raw pointers owns. AddUser() takes a user over after FindUser() has tested it for a
 * duplicate, SetUsers() passes a whole list through AddUser(), and ClearUsers() does the deleting
 * for SetUsers() and the destructor.
 */
#include "config/entities/CRemoteConnDescriptor.h"

using Tollomar::Configuration::RemoteConnUser;

CRemoteConnDescriptor::CRemoteConnDescriptor(bool) {}

CRemoteConnDescriptor::CRemoteConnDescriptor(const CRemoteConnDescriptor* source) {
  // Replaces the class's initial 7880, and stays in force only for a null source.
  m_port = 7890;
  if (source == nullptr) return;
  m_port = source->GetPort();
  m_activated = source->IsActivated();
  m_evtThreshold = source->GetEvtThreshold();
  m_rcEvents = source->IsRcEventsActivated();
  m_interfaceType = source->GetInterfaceType();
  // A copy keeps the source's list as it is, without the duplicate rule.
  for (wxList::compatibility_iterator node = source->GetUsers()->GetFirst(); node;
       node = node->GetNext()) {
    auto* user = static_cast<RemoteConnUser*>(node->GetData());
    if (user == nullptr) continue;
    // Each descriptor deletes its own users, so the copy needs new objects; shared pointers would
    // be deleted twice.
    auto* copy = new RemoteConnUser();
    copy->setName(user->getName());
    copy->setPassword(user->getPassword());
    m_users.Append(copy);
  }
}

CRemoteConnDescriptor::~CRemoteConnDescriptor() { ClearUsers(nullptr); }

bool CRemoteConnDescriptor::FindUser(const RemoteConnUser* user) const {
  for (wxList::compatibility_iterator node = m_users.GetFirst(); node; node = node->GetNext()) {
    auto* listed = static_cast<RemoteConnUser*>(node->GetData());
    if (listed == nullptr) continue;
    // Both texts must match: "Anna"/"x1" equals "ANNA"/"X1", but the same name with another
    // password is a different user.
    if (listed->getName().CmpNoCase(user->getName()) != 0) continue;
    if (listed->getPassword().CmpNoCase(user->getPassword()) == 0) return true;
  }
  return false;
}

void CRemoteConnDescriptor::AddUser(RemoteConnUser* user) {
  // A user that is already ours would otherwise be found as its own
  // duplicate and deleted while the list still points to it.
  if (user == nullptr || m_users.Find(user) != nullptr) return;
  if (FindUser(user)) {
    delete user;
    return;
  }
  m_users.Append(user);
}

void CRemoteConnDescriptor::SetUsers(wxList* users) {
  // Users that also stand in the new list must survive the clearing, because the loop below hands
  // the same pointers to AddUser().
  ClearUsers(users != &m_users ? users : nullptr);
  if (users == nullptr || users == &m_users) return;
  for (wxList::compatibility_iterator node = users->GetFirst(); node; node = node->GetNext())
    AddUser(static_cast<RemoteConnUser*>(node->GetData()));
}

void CRemoteConnDescriptor::ClearUsers(const wxList* keep) {
  for (wxList::compatibility_iterator node = m_users.GetFirst(); node; node = node->GetNext()) {
    wxObject* user = node->GetData();
    if (keep == nullptr || keep->Find(user) == nullptr) delete static_cast<RemoteConnUser*>(user);
  }
  // Removes the nodes; a wxList does not delete its items unless DeleteContents(true) was set,
  // hence the loop above.
  m_users.Clear();
}
