// Settings of remote signing: activation, the gateway dialect (a
// connector type), the gateway's host and port, the account at the trust
// service, the kind of certificate asked for (a signature type) and two
// session-start flags. The password is held in clear
// text; never log it. A plain holder; no lock.
#ifndef TOL_CONFIG_ENTITIES_CREMOTESIGNDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CREMOTESIGNDESCRIPTOR_H

#include <wx/object.h>
#include <wx/string.h>

class CRemoteSignDescriptor : public wxObject {
 public:
  // Connector types (stored in configuration files by their words).
  static constexpr int kConnectorSignMe = 0;    // "SIGNME"
  static constexpr int kConnectorSwisscom = 1;  // "SWISSCOM"
  static constexpr int kConnectorFpSign = 2;    // "FPSIGN"; no connector is built for it
  // Signature types: the kind of certificate asked for.
  static constexpr int kSignatureCertSelected = 0;  // "CERTSELECTED": the one the user selected
  static constexpr int kSignatureBase = 1;          // "BASE"
  static constexpr int kSignatureAdvanced = 2;      // "ADVANCED"
  static constexpr int kSignatureQualified = 3;     // "QUALIFIED"

  // The defaults of init(), activated as given.
  explicit CRemoteSignDescriptor(bool activated);
  // A copy of *source; null gives the defaults, not activated.
  explicit CRemoteSignDescriptor(const CRemoteSignDescriptor* source);
  ~CRemoteSignDescriptor() override;

  // Every field back to its default, the activation off.
  void init();

  bool IsActivated() const { return m_activated; }
  void SetActivated(bool activated) { m_activated = activated; }
  int GetConnectorType() const { return m_connectorType; }
  void SetConnectorType(int type) { m_connectorType = type; }
  int GetPort() const { return m_port; }
  void SetPort(int port) { m_port = port; }
  wxString GetHost() const { return m_host; }
  void SetHost(wxString host) { m_host = host; }
  wxString GetUser() const { return m_user; }
  void SetUser(wxString user) { m_user = user; }
  wxString GetEmail() const { return m_email; }
  void SetEmail(wxString email) { m_email = email; }
  wxString GetPassword() const { return m_password; }
  void SetPassword(wxString password) { m_password = password; }
  bool IsShowLoginDlg() const { return m_showLoginDlg; }
  void SetShowLoginDlg(bool show) { m_showLoginDlg = show; }
  int GetSignatureType() const { return m_signatureType; }
  void SetSignatureType(int type) { m_signatureType = type; }
  bool IsNoCertSelection() const { return m_noCertSelection; }
  void SetNoCertSelection(bool noSelection) { m_noCertSelection = noSelection; }

  // The words of the two type fields; a value outside the tables gives the
  // word of 0.
  static wxString EncodeConnectorType(int type);
  static wxString EncodeSignatureType(int type);
  wxString GetConnectorTypeStr() const { return EncodeConnectorType(m_connectorType); }
  wxString GetSignatureTypeStr() const { return EncodeSignatureType(m_signatureType); }

 private:
  bool m_activated;
  int m_connectorType;
  int m_port;
  wxString m_host;
  wxString m_user;
  wxString m_email;
  wxString m_password;
  bool m_showLoginDlg;
  int m_signatureType;
  bool m_noCertSelection;
};

#endif
