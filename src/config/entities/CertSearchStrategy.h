// Numbers of the ways the start looks for its certificate on the card
// (CConfiguration::GetAutostartCertificateSearchStrategy). One numbering for
// the configuration reader's words, the writer's, the core and the tools;
// stored configuration files rely on the numbers. A "single" strategy takes
// a certificate only when it is the one candidate, a "first" one the first.
#ifndef TOL_CONFIG_ENTITIES_CERTSEARCHSTRATEGY_H
#define TOL_CONFIG_ENTITIES_CERTSEARCHSTRATEGY_H

namespace Tollomar {
namespace Configuration {
namespace CertSearchStrategy {

constexpr int kSerialNumber = 0;    // "CERT_SERIALNUMBER": the configured serial number
constexpr int kValidSingle = 1;     // "VALID_SINGLE_CERT"
constexpr int kValidSingleAes = 2;  // "VALID_SINGLE_AESCERT"
constexpr int kValidSingleQes = 3;  // "VALID_SINGLE_QESCERT"
constexpr int kValidFirst = 4;      // "VALID_FIRST_CERT"
constexpr int kValidFirstAes = 5;   // "VALID_FIRST_AESCERT"
constexpr int kValidFirstQes = 6;   // "VALID_FIRST_QESCERT"

}  // namespace CertSearchStrategy
}  // namespace Configuration
}  // namespace Tollomar

#endif
