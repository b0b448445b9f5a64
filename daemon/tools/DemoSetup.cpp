// tollomar-demo-setup: writes the configuration of a demo service home.
//
//   tollomar-demo-setup --home=DIR --p12=FILE < password
//   tollomar-demo-setup --home=DIR --remote=signme --gateway=HOST:PORT
//                       --user=NAME --certificate=ID [--ca-folder=CA] < password
//
// Reads the password (of the PKCS#12 file, or of the remote-signing
// account) from the first line of standard input (never from the command
// line, where other users could see it) and writes DIR/config.xml: hot
// folder (operation mode FILESTORE) on DIR/in, out, error and backup, PDFs
// signed invisibly and every other document with a detached signature,
// events in rolling log files in DIR/log, the command interface off, and
// automatic start: with the first valid end-entity certificate of the
// PKCS#12 file, or with remote signing through the signing gateway of the
// sign-me dialect, on the account's certificate ID (CA: the folder of the
// gateway's CA certificates, which names the issuers of the validation data
// it returns). The password is stored with the "appkey" coding, with the
// key file of the service home. An existing configuration file is left
// alone (exit status 3).
//
//   tollomar-demo-setup --home=DIR --soap-dsn=NAME [--db-user=USER] [< password]
//   tollomar-demo-setup --home=DIR --tolpro-dsn=NAME [--db-user=USER] [< password]
//   tollomar-demo-setup --home=DIR --network [--command-port=N] < password
//   tollomar-demo-setup --home=DIR --capture=kofax_xml|kodak|kofax
//   tollomar-demo-setup --home=DIR --ltv --p12=FILE --tsa=URL < password
//
// write a variant of the demo home's DIR/config.xml with the same signer
// and signature settings: DIR/config-soap.xml, operation mode SOAP on the
// ODBC data source NAME (engine id 1, poll interval 1 s);
// DIR/config-tolpro.xml, operation mode TOLPRO on NAME (site 1, node 1);
// DIR/config-network.xml, operation mode NETWORK on DIR/network (a folder
// of its own: the documents it signs stay there with their signatures, and
// the hot folder's in/ would take them; backups in DIR/backup) with the
// command interface on port N (7890) for the user
// "operator"; DIR/config-<mode>.xml, the capture mode KOFAX_XML, KODAK or
// KOFAX with its documents in DIR/in, out, error and backup and its index
// files in DIR/index/in, spool, out, error and backup (KODAK: beside the
// documents); DIR/config-ltv.xml, the hot folder signing PDFs with a time
// stamp of URL and validation data (B-LT) by the signer of FILE. With
// --db-user the database password, with --network the operator's password
// and with --ltv the password of FILE comes from the first line of standard
// input. The folders must exist.
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "config/entities/CConfiguration.h"
#include "config/entities/CKodakEngineDescriptor.h"
#include "config/entities/CKofaxEngineDescriptor.h"
#include "config/entities/CKofaxXmlEngineDescriptor.h"
#include "config/entities/CSOAPNodeDescriptor.h"
#include "config/entities/CTolProNodeDescriptor.h"
#include "config/entities/CertSearchStrategy.h"
#include "config/entities/CspMode.h"
#include "config/entities/Language.h"
#include "config/entities/OperationMode.h"
#include "config/entities/RemoteConnUser.h"
#include "config/entities/SignatureMode.h"
#include "core/ApplicationContext.h"
#include "core/CSetup.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "util/ExactInteger.h"
#include "util/Limits.h"

using Tollomar::Configuration::CConfiguration;

namespace {

namespace CertSearchStrategy = Tollomar::Configuration::CertSearchStrategy;
namespace CspMode = Tollomar::Configuration::CspMode;
namespace Language = Tollomar::Configuration::Language;
namespace OperationMode = Tollomar::Configuration::OperationMode;
namespace SignatureMode = Tollomar::Configuration::SignatureMode;

// Exit statuses.
const int kExitWritten = 0;
const int kExitNotWritten = 1;  // not written, or not read back as written
const int kExitRefused = 2;     // usage, or an input missing
const int kExitExists = 3;      // the file to write exists and is left alone
// Seconds between two looks at the capture folders, as the hot folder's.
const int kCapturePollSeconds = 2;

struct Options {
  wxString home;
  wxString p12;
  // Remote signing: the dialect, the gateway, the account and certificate.
  wxString remote;
  wxString gateway;
  wxString user;
  wxString certificate;
  wxString host;
  long port = 0;
  wxString caFolder;
  // A variant of an existing home: SOAP or TOLPRO on a data source, NETWORK
  // with the command interface, a capture mode, or B-LT signatures by the
  // signer of p12 with time stamps of tsa.
  wxString soapDsn;
  wxString tolproDsn;
  wxString dbUser;
  bool network = false;
  long commandPort = 7890;
  wxString capture;
  bool ltv = false;
  wxString tsa;
  int Variants() const { return !soapDsn.empty() + !tolproDsn.empty() + network + !capture.empty() + ltv; }
  bool IsVariant() const { return Variants() > 0; }
  // The variant's name in its file name config-<name>.xml.
  wxString VariantName() const {
    if (!soapDsn.empty()) return "soap";
    if (!tolproDsn.empty()) return "tolpro";
    if (network) return "network";
    if (ltv) return "ltv";
    return capture;
  }
};

// A TCP port given on the command line: exactly its digits, 1 to 65535.
bool ParsePort(const wxString& text, long* port) {
  long long value = 0;
  if (!Tollomar::ParseExactInRange(std::string(text.utf8_str()), 1, 65535, &value)) return false;
  *port = static_cast<long>(value);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const wxString arg = wxString::FromUTF8(argv[i]);
    wxString port;
    if (arg.StartsWith("--home=", &options->home) || arg.StartsWith("--p12=", &options->p12) ||
        arg.StartsWith("--remote=", &options->remote) || arg.StartsWith("--gateway=", &options->gateway) ||
        arg.StartsWith("--user=", &options->user) ||
        arg.StartsWith("--certificate=", &options->certificate) ||
        arg.StartsWith("--soap-dsn=", &options->soapDsn) ||
        arg.StartsWith("--tolpro-dsn=", &options->tolproDsn) ||
        arg.StartsWith("--db-user=", &options->dbUser) ||
        arg.StartsWith("--ca-folder=", &options->caFolder) ||
        arg.StartsWith("--capture=", &options->capture) || arg.StartsWith("--tsa=", &options->tsa))
      continue;
    if (arg == "--network") {
      options->network = true;
      continue;
    }
    if (arg == "--ltv") {
      options->ltv = true;
      continue;
    }
    if (arg.StartsWith("--command-port=", &port) && ParsePort(port, &options->commandPort)) continue;
    return false;
  }
  if (options->home.empty()) return false;
  const int variants = options->Variants();
  if (variants > 1) return false;
  if (!options->capture.empty() && options->capture != "kofax_xml" && options->capture != "kodak" &&
      options->capture != "kofax")
    return false;
  if (options->ltv != !options->tsa.empty()) return false;
  if (variants == 1) {
    const bool database = !options->soapDsn.empty() || !options->tolproDsn.empty();
    return options->p12.empty() == !options->ltv && options->remote.empty() && options->caFolder.empty() &&
           (database || options->dbUser.empty());
  }
  if (!options->dbUser.empty()) return false;
  if (options->remote.empty()) return !options->p12.empty() && options->caFolder.empty();
  // Only the sign-me dialect is part of this build.
  options->host = options->gateway.BeforeLast(':');
  return options->p12.empty() && options->remote == "signme" && !options->host.empty() &&
         ParsePort(options->gateway.AfterLast(':'), &options->port) && !options->user.empty() &&
         !options->certificate.empty();
}

wxString Absolute(const wxString& path) {
  wxFileName name(path);
  name.MakeAbsolute();
  return name.GetFullPath();
}

void AddDoctype(CFilestoreProperties* properties, const char* name, const char* extension, int openMode) {
  auto* type = new CDocTypeDscr();
  type->SetName(name);
  type->SetExtension(extension);
  type->SetOpenMode(openMode);
  properties->AddDoctype(type);
}

void ApplyDemoSettings(CConfiguration* config, const wxString& home, const Options& options,
                       const wxString& password) {
  config->SetOperationMode(OperationMode::kFilestore);
  config->SetLanguage(Language::kEnglish);

  config->SetAutostart(true);
  if (options.remote.empty()) {
    config->SetCSPMode(CspMode::kPkcs12);
    auto* device = new CPKCS12ModuleDescriptor();
    device->SetFilename(options.p12);
    device->SetPassword(password);
    config->GetPKCS12ModuleDescriptor(device);
    config->SetAutostartCertificate(wxString());
    config->SetAutostartCertificateSearchStrategy(CertSearchStrategy::kValidFirst);
  } else {
    CRemoteSignDescriptor* remote = config->GetRemoteSignDescriptor();
    remote->SetActivated(true);
    remote->SetConnectorType(CRemoteSignDescriptor::kConnectorSignMe);
    remote->SetHost(options.host);
    remote->SetPort(static_cast<int>(options.port));
    remote->SetUser(options.user);
    remote->SetPassword(password);
    remote->SetSignatureType(CRemoteSignDescriptor::kSignatureCertSelected);
    config->SetAutostartCertificate(options.certificate);
    if (!options.caFolder.empty()) config->GetSignatureMode()->SetSSLCAPath(Absolute(options.caFolder));
  }
  auto* constraint = new CSignatureSessionConstraint();
  constraint->SetMode(CSignatureSessionConstraint::kNone);
  constraint->SetLimit(0);
  config->SetSignatureSessionConstraint(constraint);

  CSignatureModeDescriptor* modes = config->GetSignatureMode();
  modes->SetPDFMode(SignatureMode::kPdfSig);
  modes->SetImageMode(SignatureMode::kSmimeDetached);
  modes->SetXMLMode(SignatureMode::kSmimeDetached);
  modes->SetBinaryMode(SignatureMode::kSmimeDetached);
  CPDFSignatureAttributes* pdf = config->GetPDFSignatureAttributes();
  pdf->SetReason("Signed by the Tollomar demo");
  pdf->SetLocation("Tollomar demo");

  auto* hotFolder = new CFilestoreProperties();
  hotFolder->SetInputdir(home + "/in");
  hotFolder->SetOutputdir(home + "/out");
  hotFolder->SetErrordir(home + "/error");
  hotFolder->SetBackupdir(home + "/backup");
  hotFolder->SetBackupDocuments(true);
  hotFolder->SetRecursiveSearch(true);
  AddDoctype(hotFolder, "PDF Documents", "pdf", CDocTypeDscr::kOpen);
  AddDoctype(hotFolder, "Text Documents", "txt", CDocTypeDscr::kDisabled);
  AddDoctype(hotFolder, "XML Documents", "xml", CDocTypeDscr::kDisabled);
  config->SetFilestoreProperties(hotFolder);

  config->SetLoggerTypeId(LOGGER_ROLLINGFILE);
  config->SetLogLocation(home + "/log");

  // The demo listens on no port.
  auto* commandInterface = new CRemoteConnDescriptor(false);
  commandInterface->SetPort(7890);
  commandInterface->SetActivated(false);
  config->SetRemoteConnDescriptor(commandInterface);

  config->SetStoreXMLComments(true);
  config->SetPasswordEncoding(Tollomar::Configuration::PasswordEncoding::kAppKey);
}

// The settings read back the way the service will read them.
bool ReadsBack(const CConfiguration& check, const Options& options, const wxString& password) {
  if (check.GetOperationMode() != OperationMode::kFilestore || !check.IsAutostart()) return false;
  if (options.remote.empty()) {
    const CPKCS12ModuleDescriptor* device = check.GetPKCS12ModuleDescriptor();
    return check.GetCSPMode() == CspMode::kPkcs12 && device != nullptr &&
           device->GetFilename() == options.p12 && device->GetPassword() == password;
  }
  const CRemoteSignDescriptor* remote = check.GetRemoteSignDescriptor();
  return remote != nullptr && remote->IsActivated() && remote->GetHost() == options.host &&
         remote->GetPort() == options.port && remote->GetUser() == options.user &&
         remote->GetPassword() == password && check.GetAutostartCertificate() == options.certificate &&
         check.GetSignatureMode()->GetSSLCAPath() ==
             (options.caFolder.empty() ? wxString() : Absolute(options.caFolder));
}

int Run(Options options) {
  const wxString home = Absolute(options.home);
  const wxString configFile = home + "/config.xml";
  if (wxFileExists(configFile)) {
    std::fprintf(stderr, "tollomar-demo-setup: %s exists, left as it is\n",
                 (const char*)configFile.utf8_str());
    return kExitExists;
  }
  if (options.remote.empty()) {
    options.p12 = Absolute(options.p12);
    if (!wxFileExists(options.p12)) {
      std::fprintf(stderr, "tollomar-demo-setup: %s not found\n", (const char*)options.p12.utf8_str());
      return kExitRefused;
    }
  }
  std::string line;
  std::getline(std::cin, line);
  const wxString password = wxString::FromUTF8(line);
  if (password.empty()) {
    std::fprintf(stderr, "tollomar-demo-setup: no password on standard input\n");
    return kExitRefused;
  }

  CSetup::APPLICATION_MODE = CSetup::EDITION_SERVICE;
  ostrelapi::core::CXMLPasswordCoder::SetServiceHome(home);
  ApplicationContext context("Halvorn Tollomar Nexo", "2.4.0.0", home);
  context.SetConfigfile(configFile);

  // The missing file makes the model write the factory defaults first;
  // the demo settings then replace what they name.
  CConfiguration config(&context);
  ApplyDemoSettings(&config, home, options, password);
  if (!config.Store()) {
    std::fprintf(stderr, "tollomar-demo-setup: %s could not be written\n",
                 (const char*)configFile.utf8_str());
    return kExitNotWritten;
  }

  CConfiguration check(&context);
  if (!ReadsBack(check, options, password)) {
    std::fprintf(stderr, "tollomar-demo-setup: %s does not read back as written\n",
                 (const char*)configFile.utf8_str());
    return kExitNotWritten;
  }
  std::printf("tollomar-demo-setup: wrote %s\n", (const char*)configFile.utf8_str());
  return kExitWritten;
}

// The folders of the capture modes: the documents where the hot folder
// has them, the index files in DIR/index (KODAK's beside the documents).
template <typename Settings>
void SetIndexFolders(Settings* settings, const wxString& home) {
  settings->SetIdxSrcDir(home + "/index/in");
  settings->SetIdxSpoolDir(home + "/index/spool");
  settings->SetIdxOutDir(home + "/index/out");
  settings->SetIdxErrDir(home + "/index/error");
  settings->SetIdxBkupDir(home + "/index/backup");
  settings->SetDocSrcDir(home + "/in");
  settings->SetDocOutDir(home + "/out");
  settings->SetDocErrDir(home + "/error");
  settings->SetDocBkupDir(home + "/backup");
  settings->SetIdxPriority(kCapturePollSeconds);
  settings->SetDocPriority(kCapturePollSeconds);
}

void ApplyCapture(CConfiguration* config, const wxString& home, const wxString& mode) {
  if (mode == "kofax_xml") {
    config->SetOperationMode(OperationMode::kKofaxXml);
    auto* settings = new CKofaxXmlEngineDescriptor();
    SetIndexFolders(settings, home);
    config->SetKofaxXmlEngineDescriptor(settings);
  } else if (mode == "kofax") {
    config->SetOperationMode(OperationMode::kKofax);
    auto* settings = new CKofaxEngineDescriptor();
    SetIndexFolders(settings, home);
    config->SetKofaxEngineDescriptor(settings);
  } else {
    config->SetOperationMode(OperationMode::kKodak);
    auto* settings = new CKodakEngineDescriptor();
    settings->SetDocInDir(home + "/in");
    settings->SetDocOutDir(home + "/out");
    settings->SetDocErrorDir(home + "/error");
    settings->SetDocBackupDir(home + "/backup");
    settings->SetPriority(kCapturePollSeconds);
    config->SetKodakEngineDescriptor(settings);
  }
}

// What a variant of the demo home's configuration changes.
void ApplyVariant(CConfiguration* config, const wxString& home, const Options& options,
                  const wxString& secret) {
  if (!options.capture.empty()) {
    ApplyCapture(config, home, options.capture);
  } else if (options.ltv) {
    config->GetSignatureMode()->SetPDFMode(SignatureMode::kPdfTimestampSig);
    CPDFSignatureAttributes* pdf = config->GetPDFSignatureAttributes();
    pdf->SetTimestampURL(options.tsa);
    pdf->SetAddDSSInfos(true);
    pdf->SetAddCACertDSSInfos(CPDFSignatureAttributes::kCaDssAlways);
  } else if (!options.soapDsn.empty()) {
    config->SetOperationMode(OperationMode::kSoap);
    auto* node = new CSOAPNodeDescriptor();
    node->SetDSN(options.soapDsn);
    node->SetUser(options.dbUser);
    node->SetPassword(secret);
    node->SetEngineId(1);
    node->SetPriority(1);
    config->SetSOAPDescriptor(node);
  } else if (!options.tolproDsn.empty()) {
    config->SetOperationMode(OperationMode::kTolPro);
    auto* node = new CTolProNodeDescriptor();
    node->SetDSN(options.tolproDsn);
    node->SetUser(options.dbUser);
    node->SetPassword(secret);
    node->SetSiteId(1);
    node->SetNodeId(1);
    config->SetTolProDescriptor(node);
  } else {
    config->SetOperationMode(OperationMode::kNetwork);
    auto* network = new NetworkConnectorEngineProperties();
    network->SetInputdir(home + "/network");
    network->SetBackupdir(home + "/backup");
    network->SetBackupDocuments(true);
    config->SetNetworkConnectorEngineProperties(network);
    auto* commandInterface = new CRemoteConnDescriptor(false);
    commandInterface->SetPort(static_cast<int>(options.commandPort));
    commandInterface->SetActivated(true);
    auto* user = new Tollomar::Configuration::RemoteConnUser();
    user->setName("operator");
    user->setPassword(secret);
    commandInterface->AddUser(user);
    config->SetRemoteConnDescriptor(commandInterface);
  }
}

bool VariantReadsBack(const CConfiguration& check, const Options& options) {
  if (options.capture == "kofax_xml")
    return check.GetOperationMode() == OperationMode::kKofaxXml &&
           check.GetKofaxXmlEngineDescriptor() != nullptr;
  if (options.capture == "kofax")
    return check.GetOperationMode() == OperationMode::kKofax && check.GetKofaxEngineDescriptor() != nullptr;
  if (options.capture == "kodak")
    return check.GetOperationMode() == OperationMode::kKodak && check.GetKodakEngineDescriptor() != nullptr;
  if (options.ltv)
    return check.GetOperationMode() == OperationMode::kFilestore &&
           check.GetSignatureMode()->GetPDFMode() == SignatureMode::kPdfTimestampSig &&
           check.GetPDFSignatureAttributes()->GetTimestampURL() == options.tsa &&
           check.GetPDFSignatureAttributes()->IsAddDSSInfos();
  if (!options.soapDsn.empty())
    return check.GetOperationMode() == OperationMode::kSoap && check.GetSOAPDescriptor() != nullptr &&
           check.GetSOAPDescriptor()->GetDSN() == options.soapDsn;
  if (!options.tolproDsn.empty())
    return check.GetOperationMode() == OperationMode::kTolPro && check.GetTolProDescriptor() != nullptr &&
           check.GetTolProDescriptor()->GetDSN() == options.tolproDsn;
  const CRemoteConnDescriptor* commandInterface = check.GetRemoteConnDescriptor();
  return check.GetOperationMode() == OperationMode::kNetwork && commandInterface != nullptr &&
         commandInterface->IsActivated() && commandInterface->GetPort() == options.commandPort &&
         commandInterface->GetUsers()->GetCount() == 1;
}

// A variant of an existing demo home's configuration.
int RunVariant(const Options& options) {
  const wxString home = Absolute(options.home);
  const wxString demoFile = home + "/config.xml";
  const wxString variantFile = home + "/config-" + options.VariantName() + ".xml";
  if (wxFileExists(variantFile)) {
    std::fprintf(stderr, "tollomar-demo-setup: %s exists, left as it is\n",
                 (const char*)variantFile.utf8_str());
    return kExitExists;
  }
  if (!wxFileExists(demoFile)) {
    std::fprintf(stderr, "tollomar-demo-setup: %s not found\n", (const char*)demoFile.utf8_str());
    return kExitRefused;
  }
  // The database password (with --db-user), the operator's, or that of
  // the B-LT signer's file.
  wxString secret;
  if (!options.dbUser.empty() || options.network || options.ltv) {
    std::string line;
    std::getline(std::cin, line);
    secret = wxString::FromUTF8(line);
    if ((options.network || options.ltv) && secret.empty()) {
      std::fprintf(stderr, "tollomar-demo-setup: no password on standard input\n");
      return kExitRefused;
    }
    const CConfiguration::LogonPasswordFault fault = CConfiguration::CheckLogonPassword(line);
    if (options.network && fault == CConfiguration::LOGON_PASSWORD_BUILT_IN) {
      std::fprintf(stderr,
                   "tollomar-demo-setup: that password was once built into the program and is refused at "
                   "every log-on; choose another\n");
      return kExitRefused;
    }
    if (options.network && fault != CConfiguration::LOGON_PASSWORD_OK) {
      std::fprintf(
          stderr,
          "tollomar-demo-setup: a log-on cannot send that password (it takes UTF-8 text of at most %zu "
          "bytes without blanks or line breaks); choose another\n",
          Tollomar::Limits::kMaxLogonPasswordBytes);
      return kExitRefused;
    }
  }
  const wxString ltvSigner = options.ltv ? Absolute(options.p12) : wxString();
  if (options.ltv && !wxFileExists(ltvSigner)) {
    std::fprintf(stderr, "tollomar-demo-setup: %s not found\n", (const char*)ltvSigner.utf8_str());
    return kExitRefused;
  }

  CSetup::APPLICATION_MODE = CSetup::EDITION_SERVICE;
  ostrelapi::core::CXMLPasswordCoder::SetServiceHome(home);
  wxString p12;
  wxString password;
  {
    ApplicationContext context("Halvorn Tollomar Nexo", "2.4.0.0", home);
    context.SetConfigfile(demoFile);
    CConfiguration demo(&context);
    const CPKCS12ModuleDescriptor* device = demo.GetPKCS12ModuleDescriptor();
    if (device == nullptr || device->GetPassword().empty()) {
      std::fprintf(stderr, "tollomar-demo-setup: %s holds no PKCS#12 signer\n",
                   (const char*)demoFile.utf8_str());
      return kExitRefused;
    }
    p12 = device->GetFilename();
    password = device->GetPassword();
  }

  ApplicationContext context("Halvorn Tollomar Nexo", "2.4.0.0", home);
  context.SetConfigfile(variantFile);
  CConfiguration config(&context);
  Options demoSigner;
  demoSigner.p12 = options.ltv ? ltvSigner : p12;
  ApplyDemoSettings(&config, home, demoSigner, options.ltv ? secret : password);
  ApplyVariant(&config, home, options, secret);
  if (!config.Store()) {
    std::fprintf(stderr, "tollomar-demo-setup: %s could not be written\n",
                 (const char*)variantFile.utf8_str());
    return kExitNotWritten;
  }
  CConfiguration check(&context);
  if (!VariantReadsBack(check, options)) {
    std::fprintf(stderr, "tollomar-demo-setup: %s does not read back as written\n",
                 (const char*)variantFile.utf8_str());
    return kExitNotWritten;
  }
  std::printf("tollomar-demo-setup: wrote %s\n", (const char*)variantFile.utf8_str());
  return kExitWritten;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: tollomar-demo-setup --home=DIR --p12=FILE < password\n"
                 "       tollomar-demo-setup --home=DIR --remote=signme --gateway=HOST:PORT --user=NAME "
                 "--certificate=ID [--ca-folder=CA] < password\n"
                 "       tollomar-demo-setup --home=DIR --soap-dsn=NAME [--db-user=USER] [< password]\n"
                 "       tollomar-demo-setup --home=DIR --tolpro-dsn=NAME [--db-user=USER] [< password]\n"
                 "       tollomar-demo-setup --home=DIR --network [--command-port=N] < password\n"
                 "       tollomar-demo-setup --home=DIR --capture=kofax_xml|kodak|kofax\n"
                 "       tollomar-demo-setup --home=DIR --ltv --p12=FILE --tsa=URL < password\n");
    return kExitRefused;
  }
  wxInitializer wx;
  if (!wx.IsOk()) {
    std::fprintf(stderr, "tollomar-demo-setup: wxWidgets could not be initialised\n");
    return kExitNotWritten;
  }
  log4cxx::BasicConfigurator::configure();
  log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());
  const int status = options.IsVariant() ? RunVariant(options) : Run(options);
  log4cxx::LogManager::shutdown();
  return status;
}
