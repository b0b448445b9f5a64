/*
 * Maps element ids to names and back for both dialects. Name picks the table by id range, and Find
 * scans ids upwards through Name, so the lowest id wins where names repeat.
 */
#include "remotesign/DialectReplyParser.h"

namespace Tollomar {
namespace RemoteSign {

namespace {

// Indexed directly by ReplyNodeId, so the order must follow the enum; ids 0, 1 and 8 stay empty
// because Name answers them earlier.
const char* const kLeadingNames[NODE_CERTID] = {
    "", "",         "success", "errorcode", "errormsg",    "resulttype", "signature",    "signdata",
    "", "signcert", "tscert",  "ocspcert",  "information", "data",       "certificates", "certificate"};
const char* const kProcessNames[NODE_FIRST_DIALECT - NODE_SIGNPROCESSID] = {
    "signprocessid", "signprocessstate", "signprocessurl", "usersessionsalt", "usersessioncontent"};

}  // namespace

const char* DialectNodes::Name(int id) const {
  if (id < 0 || id >= Count()) return "";
  if (id == NODE_ROOT) return root;
  if (id == NODE_SIGNFILE) return signFile != nullptr ? signFile : "";
  if (id >= NODE_FIRST_DIALECT) return own[id - NODE_FIRST_DIALECT];
  if (id < NODE_CERTID) return kLeadingNames[id];
  if (id < NODE_SIGNPROCESSID) return CertFieldName(id - NODE_CERTID);
  // Ids 34 to 38 remain here: 36 gives index 2, "signprocessurl".
  return kProcessNames[id - NODE_SIGNPROCESSID];
}

int DialectNodes::Find(const wxString& name, int first) const {
  if (name.empty()) return NODE_NONE;
  for (int id = first >= 0 && first < Count() ? first : 0; id < Count(); ++id) {
    const char* known = Name(id);
    if (*known != '\0' && name.CmpNoCase(known) == 0) return id;
  }
  return NODE_NONE;
}

}  // namespace RemoteSign
}  // namespace Tollomar
