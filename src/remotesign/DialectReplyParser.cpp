#include "remotesign/DialectReplyParser.h"

namespace Tollomar {
namespace RemoteSign {

namespace {

const char* const kLeadingNames[NODE_CERTID] = {
    "", "",         "success", "errorcode", "errormsg",    "resulttype", "signature",    "signdata",
    "", "signcert", "tscert",  "ocspcert",  "information", "data",       "certificates", "certificate"};
const char* const kProcessNames[NODE_FIRST_DIALECT - NODE_SIGNPROCESSID] = {
    "signprocessid", "signprocessstate", "signprocessurl", "usersessionsalt", "usersessioncontent"};

}  // namespace

const char* SharedNodeName(int id) {
  if (id < 0 || id >= NODE_FIRST_DIALECT) return "";
  if (id < NODE_CERTID) return kLeadingNames[id];
  if (id < NODE_SIGNPROCESSID) return CertFieldName(id - NODE_CERTID);
  return kProcessNames[id - NODE_SIGNPROCESSID];
}

int FindNodeId(const wxString& name, int first, int count, const std::function<const char*(int)>& nameOf) {
  if (name.empty()) return NODE_NONE;
  for (int id = first >= 0 && first < count ? first : 0; id < count; ++id) {
    const char* known = nameOf(id);
    if (*known != '\0' && name.CmpNoCase(known) == 0) return id;
  }
  return NODE_NONE;
}

}  // namespace RemoteSign
}  // namespace Tollomar
