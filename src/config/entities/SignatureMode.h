// Numbers of the signature modes: what the service does with each kind of
// document (CSignatureModeDescriptor). One numbering for the configuration
// reader's words, the writer's, the engines, the command interface and the
// tools; stored configuration files and peers rely on the numbers.
#ifndef TOL_CONFIG_ENTITIES_SIGNATUREMODE_H
#define TOL_CONFIG_ENTITIES_SIGNATUREMODE_H

namespace Tollomar {
namespace Configuration {
namespace SignatureMode {

constexpr int kIgnored = 0;                  // "IGNORED": left where it is
constexpr int kSmimeDetached = 10;           // "SMIME_DETACHED"
constexpr int kSmimeEmbedded = 11;           // "SMIME_EMBEDDED": an enveloping signature
constexpr int kPdfSig = 20;                  // "PDF_SIG": an invisible PDF signature
constexpr int kPdfTimestampSig = 21;         // "PDF_TIMESTAMP_SIG"
constexpr int kPdfVisibleSig = 22;           // "PDF_VISIBLE_SIG"
constexpr int kPdfVisibleTimestampSig = 23;  // "PDF_VISIBLE_TIMESTAMP_SIG"
constexpr int kXmlDetached = 30;             // "XML_DETACHED"
constexpr int kXmlEnveloped = 31;            // "XML_ENVELOPED"
constexpr int kXmlEnveloping = 32;           // "XML_ENVELOPING"
constexpr int kConvertImage = 40;            // "CONVERT_IMAGE": an image made a PDF first
constexpr int kConvertXml = 41;              // "CONVERT_XML"
constexpr int kSmimeTimestamp = 50;          // "SMIME_TIMESTAMP": a time stamp only
constexpr int kMove = 60;                    // "MOVE": moved to its destination unsigned
constexpr int kCopy = 61;                    // "COPY": copied to its destination unsigned
constexpr int kTiffEmbedded = 70;            // "TIFF_EMBEDDED"
constexpr int kTiffEmbeddedTimestamp = 71;   // "TIFF_EMBEDDED_TIMESTAMP"
constexpr int kDigestPkcs1 = 80;             // "DIGEST_PKCS1": a digest file signed as PKCS#1
constexpr int kBinaryMode = 81;              // "BINARY_MODE": as the other binary documents

}  // namespace SignatureMode
}  // namespace Configuration
}  // namespace Tollomar

#endif
