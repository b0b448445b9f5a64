// The device and connection sections: the command interface inside "core",
// and smart-card support, proxy and PKCS#12 file at the root level.
#include "config/entities/CConfiguration.h"
#include "config/writer/XMLConfigWriter.h"
#include "config/writer/XMLConfigWriterRows.h"
#include "ostrelapi/core/CProxySettings.h"

namespace Tollomar {
namespace Configuration {

using namespace rows;
using ostrelapi::core::CProxySettings;

// Turns the connection and device parts of the configuration model into nested XML elements, one
// method per section. Each method traces its call, gives up on a null writer or configuration,
// fetches one borrowed object from the model and writes its rows in a fixed order between Open and
// Close. Close takes no name, so each Open must be matched before the method returns, or later
// sections would end up nested inside this one. Missing settings leave a section out, except for
// the remote connector, which then writes an empty element.
void XMLConfigWriter::appendRemoteConnectorToWriter(CXMLWriter* writer,
                                                    const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendRemoteConnectorToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "remoteconnector", "Remote connector configuration. Used from the Nexo webconsole");
  if (const CRemoteConnDescriptor* r = configuration->GetRemoteConnDescriptor()) {
    Bool(w, "activated", r->IsActivated(), "Active the remote connector: false, true");
    Int(w, "port", r->GetPort(), "Remote connector user this port: default value is 7890");
    Int(w, "interfacetype", r->GetInterfaceType(),
        "Remote connector interface type: 0 (default), 1 (extended)");
    // An empty list still gives an empty "users" element, since the loop runs between this Open
    // and its own Close.
    Open(w, "users", "List of users for the remote connector");
    const wxList* users = r->GetUsers();
    for (wxList::compatibility_iterator node = users->GetFirst(); node; node = node->GetNext()) {
      const auto* user = static_cast<const RemoteConnUser*>(node->GetData());
      // Skipped before "user-account" is opened, so a null entry leaves neither an empty account
      // nor an unmatched Close.
      if (user == nullptr) continue;
      Open(w, "user-account", "Users for the remote connector");
      Text(w, "name", user->getName(), "Loginname");
      Password(w, "password", user->getPassword(), "Password");
      Close(w);
    }
    Close(w);
  }
  // Stands outside the descriptor check because its Open ran before that check; without a
  // descriptor the element is opened and closed at once.
  Close(w);
}

// Without a module descriptor nothing is written, not even an empty element, because the check
// comes before the first Open. The PIN is a secret and goes through Password, while its restart
// count is an ordinary number.
void XMLConfigWriter::appendSmartCardToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendSmartCardToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CCSPModuleDescriptor* m = configuration->GetCSPModuleDescriptor();
  if (m == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "smartcardsupport", "Smartcard support");
  Open(w, "reader", "Smartcard reader configuration");
  Int(w, "id", m->GetReaderId(), "Smartcard reader ID");
  Text(w, "name", m->GetName(), "Smartcard reader name");
  Int(w, "slot", m->GetSlotId(), "Smartcard reader slot");
  Int(w, "cert", m->GetCertId(), "Smartcard reader certificate");
  Password(w, "advancedpin", m->GetAdvancedPin(), "Smartcard reader advanced pin");
  Int(w, "restart", m->GetAdvancedPinAutoRestart(), "Smartcard reader advanced pin restart count");
  Text(w, "logfile", m->GetLogfile(), "Smartcard module logfile");
  Int(w, "logdetail", m->GetLogdetail(),
      "Smartcard module loglevel: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 (0 -> no logging, 9 -> detailed logging");
  // Two groups are open here: this Close ends "reader", the next one ends "smartcardsupport".
  Close(w);
  Close(w);
}

void XMLConfigWriter::appendProxySettingsToWriter(CXMLWriter* writer,
                                                  const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendProxySettingsToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CProxySettings* p = configuration->GetProxySetting();
  if (p == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "proxy", "proxy settings");
  Bool(w, "activated", p->isActivated(), "proxy activated: false, true");
  Text(w, "type", p->getProxyTypeEncoded(), "proxy type: BOTH, OPENSSL, WINDOWS");
  Text(w, "host", p->getHost(), "proxy host (name or ip)");
  Int(w, "port", p->getPort(), "proxy port");
  // A static query, so the answer belongs to the class and not to these settings. When it is
  // false, both elements are absent instead of empty, even if the model holds a user name.
  if (CProxySettings::supportsUsernamePassword()) {
    Text(w, "username", p->getUsername(), "proxy username");
    Password(w, "password", p->getPassword(), "proxy password");
  }
  if (CProxySettings::supportsUserAgent()) Text(w, "useragent", p->getUseragent(), "proxy user agent");
  Close(w);
}

// The smallest section: two rows directly under the root-level element, with no inner group, so
// one Close is enough.
void XMLConfigWriter::appendPKCS12SettingsToWriter(CXMLWriter* writer,
                                                   const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendPKCS12SettingsToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CPKCS12ModuleDescriptor* m = configuration->GetPKCS12ModuleDescriptor();
  if (m == nullptr) return;
  Open(writer, "pkcs12settings", "pkcs#12 settings");
  Text(writer, "filename", m->GetFilename(), "pkcs#12 filename (.p12)");
  Password(writer, "password", m->GetPassword(), "pkcs#12 file password");
  Close(writer);
}

}  // namespace Configuration
}  // namespace Tollomar
