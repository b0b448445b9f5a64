// The SIGN verb: a document of the NETWORK engine's input folder, signed
// in place on the connection's thread.
#include "core/TollomarCore.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "logging/LogText.h"
#include "remoteconn/CmdProcessor.h"

using Tollomar::Logging::EscapeControls;

// The session state is tested before engine support, and only then does the document named by
// parameter 1 go to the core. The name is outside text: it reaches the signing call as received
// and is escaped only for the replies.
wxString CmdProcessor::OnSignDocument(CmdSession& session, const wxString& line, int& code) {
  if (m_core->GetStatus() != TollomarCore::STATUS_RUNNING) {
    code = CODE_LIFECYCLE;
    return "SIGNATURE SESSION NOT RUNNING";
  }
  if (!m_core->IsRemoteSigningSupported()) {
    code = CODE_NOT_ENQUEUING;
    return "SELECTED ENGINE DOESN'T SUPPORT ENQUEUING";
  }
  const wxString name = extractParameter(line, 1);
  SignResultDescriptor result;
  // Exactly 1 counts as success; another value leads to the error reply, whose code and message
  // come from result.
  if (m_core->RemoteUserSignDocument(session.user, name, &result) == 1) {
    code = CODE_SUCCESS;
    return "DOCUMENT " + EscapeControls(name) + " SUCCESFULLY SIGNED";
  }
  code = CODE_ERROR;
  return wxString::Format("SIGNING DOCUMENT %s IS FAILED\r\nERRORCODE %d\r\n%s", EscapeControls(name),
                          result.GetOstrelApiResult(), EscapeControls(result.GetOstrelApiMessage()));
}
