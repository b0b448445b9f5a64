// Numbers of the CSP modes: where the signing key lives
// (CConfiguration::GetCSPMode). One numbering for the configuration
// reader's words, the writer's, the core, the engines and the tools; stored
// configuration files rely on the numbers.
#ifndef TOL_CONFIG_ENTITIES_CSPMODE_H
#define TOL_CONFIG_ENTITIES_CSPMODE_H

namespace Tollomar {
namespace Configuration {
namespace CspMode {

constexpr int kWindowsCertStore = 0;  // "WINDOWS_CERTSTORE"
constexpr int kSmartcard = 1;         // "HALVORN_CSP": a smart card in a reader
constexpr int kPkcs12 = 2;            // "PKCS#12": a key file

}  // namespace CspMode
}  // namespace Configuration
}  // namespace Tollomar

#endif
