// One test of the configuration parser's start chain (internal to the
// parser's .cpp files).
#ifndef TOL_CONFIG_READER_CONFIGURATIONPARSERCHAIN_H
#define TOL_CONFIG_READER_CONFIGURATIONPARSERCHAIN_H

#include "config/reader/ConfigurationParser.h"

namespace Tollomar {
namespace Configuration {

struct CConfigurationParser::StartRule {
  // Which state variable the test looks at besides the name.
  enum Test { kNameOnly, kSection, kSubsection, kGroup };
  // What a hit does.
  enum Effect { kRoot, kToSection, kToSubsection, kToGroup, kToLeaf };
  using OpenFn = void (*)(CConfigurationParser&);
  using LeafFn = void (*)(CConfigurationParser&, const wxString&);

  const char* name;
  Test test;
  int state;  // the value the tested variable must hold
  Effect effect;
  int next;          // the new value of a state effect
  bool clearsGroup;  // a subsection start that also ends the group
  OpenFn open;       // creates the object the hit opens; may be null
  LeafFn leaf;       // receives the leaf's text; null: the text is ignored
  bool goesOn;       // testing continues after this hit
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
