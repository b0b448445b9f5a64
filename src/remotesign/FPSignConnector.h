// The FPSIGN dialect: declared, never made (the factory gives no connector
// for it), so it stays abstract.
#ifndef TOL_REMOTESIGN_FPSIGNCONNECTOR_H
#define TOL_REMOTESIGN_FPSIGNCONNECTOR_H

#include "remotesign/BaseRemoteSignConnector.h"

class CFPSignConnector : public CBaseRemoteSignConnector {};

#endif
