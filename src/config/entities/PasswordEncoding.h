// Numbers of the codings in which the configuration file stores passwords.
// One numbering for the configuration model, the configuration reader and
// writer and the password coder: the words "none", "base64" and "appkey"
// stand for 0, 1 and 2 everywhere.
#ifndef TOL_CONFIG_ENTITIES_PASSWORDENCODING_H
#define TOL_CONFIG_ENTITIES_PASSWORDENCODING_H

namespace Tollomar {
namespace Configuration {
namespace PasswordEncoding {

constexpr int kNone = 0;    // "none": the password as it is
constexpr int kBase64 = 1;  // "base64": only hides the text from a glance
constexpr int kAppKey = 2;  // "appkey": encrypted with the installation key

// What a new configuration, the factory defaults and a configuration file
// without the "passwordencoding" attribute use.
constexpr int kDefault = kAppKey;

}  // namespace PasswordEncoding
}  // namespace Configuration
}  // namespace Tollomar

#endif
