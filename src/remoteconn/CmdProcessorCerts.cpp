// The certificate verbs GETCERTS, SELECTCERT and SIGNERCERT, on the local
// road (the signature provider's certificates) and on the connector road
// (a remote trust service's, through a connector made for each request),
// and the certificate lines. All run under the session lock.
#include <memory>
#include <vector>

#include "config/entities/CConfiguration.h"
#include "config/entities/OperationMode.h"
#include "core/CFMsg.h"
#include "core/TollomarCore.h"
#include "logging/LogText.h"
#include "ostrelapi/core/CCertRaw.h"
#include "remoteconn/CmdProcessor.h"
#include "remotesign/CRemoteSignFactory.h"
#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignConfig.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignLogin.h"
#include "remotesign/RemoteSignResult.h"
#include "util/Logging.h"

using ostrelapi::core::CCertRaw;
using Tollomar::Configuration::CConfiguration;
using Tollomar::Logging::EscapeControls;

namespace {

const char kRemoteFailed[] = "ERROR ON GET CERTIFICATES FROM REMOTESIGN API";
const char kNotFound[] = "CERTIFICATE NOT FOUND";

// The validity check comes first because Format must not be called on an invalid wxDateTime; a
// missing date becomes an empty field, so the number of bars in the line stays the same.
wxString Date(const wxDateTime& time) {
  return time.IsValid() ? time.Format("%Y.%m.%d %H:%M:%S", wxDateTime::Local) : wxString();
}

// The remote signature type (1 BASE, 2 ADVANCED, 3 QUALIFIED) as a sign
// mode or certificate type; anything else 0.
int TypeOf(int signatureType) { return signatureType >= 1 && signatureType <= 3 ? signatureType : 0; }

// The one caller passes a value that has gone through TypeOf, so it falls in 0 to 3. Any other
// number gives an empty word instead of "?".
wxString CertTypeWord(int type) {
  switch (type) {
    case 0: return "?";
    case 1: return "BASE";
    case 2: return "ADVANCED";
    case 3: return "QUALFIED";
    default: return wxString();
  }
}

// The lines must each end with "\r\n" already. For count 1 and the line "L\r\n" the reply is "1
// CERTIFICATES AVAILABLE\r\nL\r\n CERTIFICATE-LIST-END", with one blank before the end mark.
wxString ListReply(int count, const wxString& lines) {
  return wxString::Format("%d CERTIFICATES AVAILABLE\r\n%s CERTIFICATE-LIST-END", count, lines);
}

// Frees the certificates as well as the list, because a wxList does not delete its data by
// default. Whatever a caller still needs must be copied out before this call, and the list itself
// must not be null.
void DeleteCertificates(wxList* list) {
  for (wxList::compatibility_iterator node = list->GetFirst(); node; node = node->GetNext())
    delete static_cast<CCertRaw*>(node->GetData());
  delete list;
}

}  // namespace

// What the connector road ended with.
struct CmdProcessor::RemoteRoad {
  // Only VERSION_FAILED and LISTING_FAILED come with a message. LISTED says that the listing call
  // went through, not that it found something: the certificates may still be empty.
  enum End { LOGIN_MISSING, NO_CONNECTOR, VERSION_FAILED, NO_SELECTION, LISTING_FAILED, LISTED };
  // Holds until the road gets further, so an exception before the listing is told apart from one
  // after it by this value.
  End end = NO_CONNECTOR;
  wxString message;  // the connector's error text
  // Stays as constructed in the no-selection mode, where no user or password is read from the
  // configuration.
  CRemoteSignLogin login;
  // Copies owned by the road, so they can be used after the connector and its result are gone.
  std::vector<std::unique_ptr<CRemoteSignCertInfo>> certificates;
};

// All three conditions must hold: remote signing activated, the no-selection setting on, and the
// SOAP operation mode. With the setting on in another mode, certificates are listed and selected
// as usual. A null configuration counts as false, so callers may pass config.get() unchecked.
bool CmdProcessor::IsNoSelectionMode(const CConfiguration* config) {
  if (config == nullptr || config->GetRemoteSignDescriptor() == nullptr) return false;
  const CRemoteSignDescriptor* remote = config->GetRemoteSignDescriptor();
  return remote->IsActivated() && remote->IsNoCertSelection() &&
         config->GetOperationMode() == Tollomar::Configuration::OperationMode::kSoap;
}

// --- Lines -----------------------------------------------------------------------------------

wxString CmdProcessor::LocalCertificateLine(CCertRaw* certificate, int interfaceType) const {
  // The names are escaped before they go into the line or into a message text, so that a control
  // character in a certificate cannot break the one-line format.
  const wxString issuer = EscapeControls(certificate->getIssuerCN());
  wxString signer = EscapeControls(certificate->getSignerCN());
  // The extended interface gets a message text in the signer field, built from signer and issuer
  // and chosen by whether the certificate is qualified. The number of fields does not change.
  if (interfaceType == CRemoteConnDescriptor::kInterfaceExtended)
    signer = CFMsg(certificate->isQualified() ? 10490 : 10491, signer, issuer);
  // Nine fields, with serial number and SHA-1 hash in front. The remote encoder cuts this line at
  // its second bar, so a change to the first two fields must be made there too.
  wxString line = wxString::Format(
      "%s|%s|%s|%s|%s|%s|%d|%s|%s", EscapeControls(certificate->getSerialNum()),
      EscapeControls(certificate->getHashSHA1()), signer, EscapeControls(certificate->getDisplayname()),
      EscapeControls(certificate->getSubject("")), issuer, certificate->getKeyUsageRaw(),
      Date(certificate->getValidFrom()), Date(certificate->getValidTo()));
  // Only this interface type gets a tenth field, 1 for a qualified certificate and 0 for any
  // other.
  if (interfaceType == CRemoteConnDescriptor::kInterfaceQualified)
    line += certificate->isQualified() ? "|1" : "|0";
  return line + "\r\n";
}

// The interface type is looked up for each line, so the format follows the configuration that
// Config() returns at that moment. Without a configuration or connection descriptor the default
// type applies.
wxString CmdProcessor::encodeCertificate(CCertRaw* certificate) const {
  if (certificate == nullptr) return wxString();
  std::shared_ptr<const CConfiguration> config = Config();
  const int type = config && config->GetRemoteConnDescriptor() != nullptr
                       ? config->GetRemoteConnDescriptor()->GetInterfaceType()
                       : CRemoteConnDescriptor::kInterfaceDefault;
  return LocalCertificateLine(certificate, type);
}

// Prefers the fields read from the certificate bytes, if the service sent any that parse, and
// otherwise builds the line from the texts the service reported. Serial number and fingerprint
// come from the service in both cases, since SELECTCERT compares against that same fingerprint.
wxString CmdProcessor::encodeCertificate(CRemoteSignCertInfo* info) const {
  if (info == nullptr) return wxString();
  const wxString serial = EscapeControls(info->GetSerialnum());
  // Shown in upper case whatever the service sent; a client can send it back in this form because
  // the selection ignores case.
  const wxString fingerprint = EscapeControls(info->GetFingerprintSha1().Upper());
  if (info->GetCertdataLen() > 0) {
    CCertRaw certificate(info->GetCertdata(), info->GetCertdataLen(), 0, -1, -1, wxEmptyString, false, -1,
                         nullptr);
    // Bytes that are no certificate give the line without them.
    if (!certificate.isEmpty()) {
      const wxString fields = LocalCertificateLine(&certificate, 0);
      // Fields 3 to 9 of the local line, after serial and fingerprint.
      const size_t first = fields.find('|');
      const size_t second = fields.find('|', first + 1);
      // The cut starts at the second bar itself, so no separator has to be added. For "S|H|N|..."
      // first is 1 and second is 3, and Mid(3) gives "|N|..." up to and including the closing line
      // break.
      return serial + "|" + fingerprint + fields.Mid(second);
    }
  }
  return wxString::Format("%s|%s|%s|%s|%s|%s|%s|%s|%s\r\n", serial, fingerprint,
                          EscapeControls(info->GetIssuer()), EscapeControls(info->GetIssuer()),
                          EscapeControls(info->GetSubject()), EscapeControls(info->GetSubject()),
                          EscapeControls(info->GetUsage()), Date(info->GetValidfrom()), Date(info->GetValidto()));
}

wxString CmdProcessor::getDummyStringForRemoteCert() const {
  std::shared_ptr<const CConfiguration> config = Config();
  const CRemoteSignDescriptor* remote = config ? config->GetRemoteSignDescriptor() : nullptr;
  // A signature type outside 1 to 3 becomes 0 here and is shown as "?".
  const int type = remote != nullptr ? TypeOf(remote->GetSignatureType()) : 0;
  const wxString connector = remote != nullptr ? remote->GetConnectorTypeStr() : wxString("SIGNME");
  // One connector type shows REQUESTED in the issuer text whatever its signature type; the others
  // show the word for their type.
  const wxString word =
      remote != nullptr && remote->GetConnectorType() == CRemoteSignDescriptor::kConnectorSwisscom
          ? wxString("REQUESTED")
          : CertTypeWord(type);
  CRemoteSignCertInfo info;
  info.SetCertType(type);
  info.SetSerialnum("1");
  info.SetFingerprintSha1("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  info.SetIssuer(CFMsg(10492, word, connector));
  info.SetSubject(CFMsg(10493, connector));
  const wxDateTime now = wxDateTime::Now();
  // The validity is a 24-hour window around the moment of the call, so the entry is current
  // whenever it is asked for. A call at noon gives midnight to midnight, and a later call gives
  // other times.
  info.SetValidfrom(now - wxTimeSpan::Hours(12));
  info.SetValidto(now + wxTimeSpan::Hours(12));
  info.SetUsage("64");
  return encodeCertificate(&info);
}

// Searches a fresh list from the core, ignoring case. The result is a copy that the caller must
// delete, or null when there is no list or no match.
CCertRaw* CmdProcessor::getCertificateByFingerprintSHA1(const wxString& fingerprint) const {
  wxList* list = m_core->GetCertificates();
  if (list == nullptr) return nullptr;
  CCertRaw* found = nullptr;
  for (wxList::compatibility_iterator node = list->GetFirst(); node; node = node->GetNext()) {
    CCertRaw* certificate = static_cast<CCertRaw*>(node->GetData());
    if (certificate == nullptr || !certificate->getHashSHA1().IsSameAs(fingerprint, false)) continue;
    // The walk goes on after a match, so with duplicate fingerprints the last one wins and the
    // earlier copy is freed here. Deleting the initial null does nothing.
    delete found;
    // A copy is needed because the listed certificate is deleted with the list below.
    found = new CCertRaw(certificate);
  }
  DeleteCertificates(list);
  return found;
}

// --- Connector road ----------------------------------------------------------------------------

void CmdProcessor::RunConnectorRoad(const CConfiguration& config, RemoteRoad* road) {
  // The configuration must have a remote-signing descriptor, as it is used without a check; both
  // verbs test for it before they come here. The outcome is left in the road and each verb makes
  // its own reply from it.
  const CRemoteSignDescriptor* remote = config.GetRemoteSignDescriptor();
  const bool noSelection = IsNoSelectionMode(&config);
  // Declared before the connector, which gets its address below, and therefore destroyed after it.
  CRemoteSignConfig address;
  address.SetHost(remote->GetHost());
  address.SetPort(remote->GetPort());
  if (!noSelection) {
    road->login.SetUsername(remote->GetUser());
    road->login.SetPassword(remote->GetPassword());
    // There is no dialog on this road, so a setting that asks for the login dialog counts as a
    // missing login even when user and password are stored.
    if (remote->GetUser().empty() || remote->GetPassword().empty() || remote->IsShowLoginDlg()) {
      road->end = RemoteRoad::LOGIN_MISSING;
      return;
    }
  }
  const int type = remote->GetConnectorType();
  std::unique_ptr<IRemoteSignConnector> connector;
  try {
    // An exception from the factory leaves the pointer empty and so ends the same way as a null
    // result.
    connector.reset(CRemoteSignFactory::GetConnector(type));
  } catch (...) {
    LOG4CXX_ERROR(logger, "CRemoteSignFactory::GetConnector failed with an exception");
  }
  if (!connector) {
    road->end = RemoteRoad::NO_CONNECTOR;
    return;
  }
  // A connector that throws counts as one that reported an error.
  try {
    CRemoteSignInput input;
    CRemoteSignResult result;
    // The connector is given core, address and login before its first request. They are passed as
    // pointers, and the login belongs to the caller's road, which outlives the connector.
    connector->Initialize(m_core);
    connector->SetConfiguration(&address);
    connector->SetLogin(&road->login);
    // The version request serves as a first test of the service: an error here ends the road
    // before a listing is tried. In the no-selection mode it is the only request made.
    connector->GetVersion(&input, &result);
    if (connector->GetLastErrorCode() != 0) {
      road->end = RemoteRoad::VERSION_FAILED;
      road->message = connector->GetLastErrorMessage();
      return;
    }
    if (noSelection) {
      road->end = RemoteRoad::NO_SELECTION;
      return;
    }
    const int signMode = TypeOf(remote->GetSignatureType());
    input.SetSignmode(signMode);
    // Types 1 to 3 ask for the signing certificate of that mode; with 0 the connector is asked for
    // its certificates without a given mode.
    if (signMode != 0)
      connector->GetSignCertificate(&input, &result);
    else
      connector->GetCertificates(&input, &result);
    if (connector->GetLastErrorCode() != 0) {
      road->end = RemoteRoad::LISTING_FAILED;
      road->message = connector->GetLastErrorMessage();
      return;
    }
    // Set before the copying, so that an exception in the loop is recorded as a failed listing. An
    // exception from the listing request itself still finds the initial value and is recorded as
    // VERSION_FAILED; both verbs treat the two alike.
    road->end = RemoteRoad::LISTED;
    wxList* list = result.GetCertificates();
    for (wxList::compatibility_iterator node = list->GetFirst(); node; node = node->GetNext()) {
      CRemoteSignCertInfo* info = static_cast<CRemoteSignCertInfo*>(node->GetData());
      // Copied because the result goes out of scope at the end of the try block.
      if (info != nullptr) road->certificates.emplace_back(new CRemoteSignCertInfo(info));
    }
  } catch (...) {
    LOG4CXX_ERROR(logger, "The remote-signing connector failed with an exception");
    road->end = road->end == RemoteRoad::LISTED ? RemoteRoad::LISTING_FAILED : RemoteRoad::VERSION_FAILED;
    // Drops what was copied before the exception, so a failed road does not hold part of a list.
    road->certificates.clear();
    road->message = kRemoteFailed;
  }
}

// --- Verbs ---------------------------------------------------------------------------------------

wxString CmdProcessor::OnGetCertificates(CmdSession&, const wxString&, int& code) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  // Asked before any certificate is touched: outside the stopped and initialized states neither
  // the provider nor a connector is called.
  const wxString refused = RefusalWhileRunning(code);
  if (!refused.empty()) return refused;
  std::shared_ptr<const CConfiguration> config = Config();
  // An activated remote service replaces the local list completely; the two are not merged.
  if (config && config->GetRemoteSignDescriptor() != nullptr && config->GetRemoteSignDescriptor()->IsActivated())
    return GetCertificatesRemote(*config, code);

  const bool qualifiedOnly = config && config->IsDisplayQualifiedCertsOnly();
  wxList* list = m_core->GetCertificates();
  if (list == nullptr) {
    code = CODE_NO_CERTIFICATES;
    return wxString();
  }
  int count = 0;
  wxString lines;
  for (wxList::compatibility_iterator node = list->GetFirst(); node; node = node->GetNext()) {
    CCertRaw* certificate = static_cast<CCertRaw*>(node->GetData());
    // Filtered certificates are not counted either: of five certificates with two qualified ones,
    // the reply announces 2 when only qualified ones are to be shown.
    if (certificate == nullptr || (qualifiedOnly && !certificate->isQualified())) continue;
    lines += encodeCertificate(certificate);
    ++count;
  }
  DeleteCertificates(list);
  // A list that is empty and one whose entries were all filtered out give the same answer as no
  // list.
  if (count == 0) {
    code = CODE_NO_CERTIFICATES;
    return wxString();
  }
  code = CODE_SUCCESS;
  return ListReply(count, lines);
}

wxString CmdProcessor::GetCertificatesRemote(const CConfiguration& config, int& code) {
  RemoteRoad road;
  RunConnectorRoad(config, &road);
  switch (road.end) {
    case RemoteRoad::LOGIN_MISSING:
      return kRemoteFailed;
    case RemoteRoad::NO_CONNECTOR:
      code = CODE_NO_CERTIFICATES;
      return kRemoteFailed;
    case RemoteRoad::VERSION_FAILED:
    case RemoteRoad::LISTING_FAILED:
      code = CODE_NO_CERTIFICATES;
      return EscapeControls(road.message);
    case RemoteRoad::NO_SELECTION:
      code = CODE_SUCCESS;
      return ListReply(1, getDummyStringForRemoteCert());
    case RemoteRoad::LISTED:
      break;
  }
  wxString lines;
  for (const auto& info : road.certificates) lines += encodeCertificate(info.get());
  // A listing that succeeded without certificates is answered with the same text as a failed one.
  if (road.certificates.empty()) {
    code = CODE_NO_CERTIFICATES;
    return kRemoteFailed;
  }
  code = CODE_SUCCESS;
  return ListReply(static_cast<int>(road.certificates.size()), lines);
}

wxString CmdProcessor::OnSelectCertificate(CmdSession&, const wxString& line, int& code) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  const wxString refused = RefusalWhileRunning(code);
  if (!refused.empty()) return refused;
  const wxString fingerprint = extractParameter(line, 1);
  if (fingerprint.empty()) {
    code = CODE_SYNTAX;
    return "A CERTIFICATE FINGERPRINT MUST BE GIVEN";
  }
  std::shared_ptr<const CConfiguration> config = Config();
  if (config && config->GetRemoteSignDescriptor() != nullptr && config->GetRemoteSignDescriptor()->IsActivated())
    return SelectCertificateRemote(*config, fingerprint, code);

  // Takes ownership of the copy; it is freed when this function returns.
  std::unique_ptr<CCertRaw> certificate(getCertificateByFingerprintSHA1(fingerprint));
  if (!certificate) {
    code = CODE_UNRECOGNIZED;
    return kNotFound;
  }
  code = CODE_SUCCESS;
  const wxString reply = wxString::Format("SELECTED %s", EscapeControls(certificate->getHashSHA1()));
  m_core->SelectCertificate(certificate.get());
  return reply;
}

wxString CmdProcessor::SelectCertificateRemote(const CConfiguration& config, const wxString& fingerprint,
                                               int& code) {
  // A failed selection leaves nothing selected.
  m_core->SetRemoteSignCertInfo(nullptr);
  m_core->SetRemoteSignLogin(nullptr);
  RemoteRoad road;
  RunConnectorRoad(config, &road);
  switch (road.end) {
    case RemoteRoad::LOGIN_MISSING:
      return kRemoteFailed;
    case RemoteRoad::VERSION_FAILED:
    case RemoteRoad::LISTING_FAILED:
      return EscapeControls(road.message);
    case RemoteRoad::NO_SELECTION: {
      CRemoteSignCertInfo info;
      const int type = config.GetRemoteSignDescriptor()->GetSignatureType();
      // Unlike TypeOf, this has no "unknown": 1 and 2 are kept and all else, such as 0 or 3,
      // becomes qualified.
      info.SetCertType(type == 1 || type == 2 ? type : CRemoteSignCertInfo::CERTTYPE_QUALIFIED);
      m_core->SetRemoteSignCertInfo(&info);
      m_core->SetRemoteSignLogin(&road.login);
      code = CODE_SUCCESS;
      return "THERE IS NO CERTIFICATE SELECTION NECESSARY";
    }
    // Without a connector the certificates are empty, so the search below finds nothing and the
    // answer is CERTIFICATE NOT FOUND.
    case RemoteRoad::NO_CONNECTOR:
    case RemoteRoad::LISTED:
      break;
  }
  for (const auto& info : road.certificates) {
    // Here the first match wins, while the local search keeps the last. Case is ignored in both.
    if (!info->GetFingerprintSha1().IsSameAs(fingerprint, false)) continue;
    m_core->SetRemoteSignCertInfo(info.get());
    // The login is handed over together with the certificate, so that the core holds both or,
    // after a failure, neither.
    m_core->SetRemoteSignLogin(&road.login);
    code = CODE_SUCCESS;
    return wxString::Format("SELECTED %s", EscapeControls(info->GetFingerprintSha1()));
  }
  code = CODE_UNRECOGNIZED;
  return kNotFound;
}

wxString CmdProcessor::OnSignerCert(CmdSession&, const wxString&, int& code) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  std::shared_ptr<const CConfiguration> config = Config();
  if (IsNoSelectionMode(config.get())) {
    code = CODE_SUCCESS;
    return getDummyStringForRemoteCert();
  }
  std::unique_ptr<CCertRaw> certificate(m_core->CopyCertificate());
  if (certificate) {
    code = CODE_SUCCESS;
    return encodeCertificate(certificate.get());
  }
  const bool remoteOn =
      config && config->GetRemoteSignDescriptor() != nullptr && config->GetRemoteSignDescriptor()->IsActivated();
  // A remote certificate is looked at only while remote signing is activated. Both copies belong
  // to this function and are freed on return.
  std::unique_ptr<CRemoteSignCertInfo> info(remoteOn ? m_core->CopyRemoteSignCertInfo() : nullptr);
  if (info) {
    code = CODE_SUCCESS;
    return encodeCertificate(info.get());
  }
  code = CODE_LIFECYCLE;
  return "NO CERTIFICATE SELECTED";
}
