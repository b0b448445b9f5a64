// Numbers of the operation modes: which engine the service runs
// (CConfiguration::GetOperationMode). One numbering for the configuration
// reader's words, the writer's, the core, the command interface and the
// tools; stored configuration files rely on the numbers.
#ifndef TOL_CONFIG_ENTITIES_OPERATIONMODE_H
#define TOL_CONFIG_ENTITIES_OPERATIONMODE_H

namespace Tollomar {
namespace Configuration {
namespace OperationMode {

constexpr int kUnknown = -1;   // a word the reader does not know; no engine exists for it
constexpr int kFilestore = 0;  // "FILESTORE": the hot folder
constexpr int kKofax = 1;      // "KOFAX": capture batches
constexpr int kSoap = 2;       // "SOAP": the web-service engine
constexpr int kSmtp = 3;       // "SMTP"
constexpr int kTolPro = 4;     // "TOLPRO": the task database
constexpr int kNetwork = 5;    // "NETWORK": documents sent over the command interface
constexpr int kKodak = 6;      // "KODAK": batch folders
constexpr int kKofaxXml = 7;   // "KOFAX_XML": Capture-XML index files

}  // namespace OperationMode
}  // namespace Configuration
}  // namespace Tollomar

#endif
