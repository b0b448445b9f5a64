/*
 * Fills, copies and resets the record of one remote signature, and names or checks its step
 * number. Both constructors go through init, so every record starts from the same blank state. The
 * traces name only the constructor or destructor, never field values, because the record carries
 * secrets.
 */
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"

#include "util/Logging.h"

log4cxx::LoggerPtr CRemoteSignTaskDescriptor::logger = Tollomar::GetClassLogger("CRemoteSignTaskDescriptor");

CRemoteSignTaskDescriptor::CRemoteSignTaskDescriptor() {
  LOG4CXX_DEBUG(logger, "entering CRemoteSignTaskDescriptor::ctor");
  init();
}

CRemoteSignTaskDescriptor::CRemoteSignTaskDescriptor(const CRemoteSignTaskDescriptor* source) {
  LOG4CXX_DEBUG(logger, "entering CRemoteSignTaskDescriptor::cctor");
  // Runs before the null check, so a null source yields a blank record.
  init();
  if (source == nullptr) return;
  // Copied field by field: a new member must be added here and in init, or copies silently lose
  // it.
  m_login = source->m_login;
  m_email = source->m_email;
  m_passworddata = source->m_passworddata;
  m_passwordsalt = source->m_passwordsalt;
  m_action = source->m_action;
  m_signTAN = source->m_signTAN;
  m_signTANSalt = source->m_signTANSalt;
  m_processid = source->m_processid;
  m_processmode = source->m_processmode;
  m_step = source->m_step;
  m_hashAlgo = source->m_hashAlgo;
  m_hashHexStr = source->m_hashHexStr;
  m_userSessionSalt = source->m_userSessionSalt;
  m_userSessionContent = source->m_userSessionContent;
}

CRemoteSignTaskDescriptor::~CRemoteSignTaskDescriptor() {
  LOG4CXX_DEBUG(logger, "entering CRemoteSignTaskDescriptor::dtor");
}

void CRemoteSignTaskDescriptor::init() {
  m_login.clear();
  m_email.clear();
  m_passworddata.clear();
  m_passwordsalt.clear();
  m_action = 0;
  m_signTAN.clear();
  m_signTANSalt.clear();
  m_processid.clear();
  m_processmode = 0;
  m_step = TASK_STEP_PROCESS_SIGN;
  m_hashAlgo.clear();
  m_hashHexStr.clear();
  m_userSessionSalt.clear();
  m_userSessionContent.clear();
}

// For example, 3 gives "TASK_STEP_REQUEST_TAN [3]" and 7 gives "TASK_STEP_UNKNOWN [7]".
wxString CRemoteSignTaskDescriptor::EncodeRemoteSignTaskSet(int step) {
  const char* name = "TASK_STEP_UNKNOWN";
  switch (step) {
    case TASK_STEP_PROCESS_SIGN:
      name = "TASK_STEP_PROCESS_SIGN";
      break;
    case TASK_STEP_TAN_RECIEVED:
      name = "TASK_STEP_TAN_RECIEVED";
      break;
    case TASK_STEP_WAITING_SIGN:
      name = "TASK_STEP_WAITING_SIGN";
      break;
    case TASK_STEP_REQUEST_TAN:
      name = "TASK_STEP_REQUEST_TAN";
      break;
    default:
      break;
  }
  return wxString::Format("%s [%d]", name, step);
}

bool CRemoteSignTaskDescriptor::IsKnownStep(int step) {
  // Relies on the step values being contiguous; a step added past the last one needs a new upper
  // bound here and a case in EncodeRemoteSignTaskSet.
  return step >= TASK_STEP_PROCESS_SIGN && step <= TASK_STEP_REQUEST_TAN;
}
