// Language-neutral tokens of the message catalogue: file extensions, colour
// names and the keys of signature-appearance fields.
#include "core/CMsgTable.h"

namespace Tollomar {

// clang-format off
const CMsgRow kMsgTableNeutral[] = {
    {13000, "p7m"},
    {13001, "p7s"},
    {13002, "pdf"},
    {13003, "tsr"},
    {13004, "xml"},
    {13005, "p7s|pkcs7|p7m|cms|"},
    {13006, "eml|demail|"},
    {13007, "tif|tiff|"},
    {13008, "bak"},
    {13009, "|"},
    {13010, "mbox"},
    {13015, "RED"},
    {13016, "BLACK"},
    {13017, "GREEN"},
    {13011, "cer|crt|"},
    {13020, "CERT:DN"},
    {13021, "CERT:SERIAL"},
    {13022, "CERT:ISSUER"},
    {13023, "CERT:ORG"},
    {13024, "CERT:OU"},
    {13025, "CERT:EMAIL"},
    {13026, "CERT:FINGERPRINT"},
    {13027, "SIG:DATE"},
    {13028, "SIG:REASON"},
    {13029, "SIG:LOCATION"},
    {13030, "SIG:DATETZ"},
    {13031, "SIG:DATEUTC"},
    {-1, nullptr},
};
// clang-format on

}  // namespace Tollomar
