// Numbers of the configuration's languages (CConfiguration::GetLanguage).
// One numbering for the configuration reader's words, the writer's, the
// core, the profile files and the tools; stored configuration files rely on
// the numbers.
#ifndef TOL_CONFIG_ENTITIES_LANGUAGE_H
#define TOL_CONFIG_ENTITIES_LANGUAGE_H

namespace Tollomar {
namespace Configuration {
namespace Language {

constexpr int kGerman = 0;   // "GERMAN"; also what an unknown word reads as
constexpr int kEnglish = 1;  // "ENGLISH"
constexpr int kPolish = 2;   // "POLISH": the English catalogue at the start

}  // namespace Language
}  // namespace Configuration
}  // namespace Tollomar

#endif
