// The interpreter of the command protocol of the TCP command interface:
// one command line in, one reply out. A reply is "<code> \t <word>\r\n",
// followed by each line of the handler's text with its "\r\n"; the
// connection adds the empty line that ends it. A reply holds no other
// empty line: one in the text (a line end at its end, say) would end the
// reply early for a client that reads up to the empty line.
//
// The verbs: LOGON PASSWD LOGOFF WHOAMI QUIT HELP (CmdProcessor.cpp),
// START STOP PAUSE RESUME STARTTS AUTOSTART (CmdProcessorSession.cpp),
// STATUS APPMODE VERSION TESTSESSION (CmdProcessorStatus.cpp), GETCERTS
// SELECTCERT SIGNERCERT (CmdProcessorCerts.cpp), EVENTCOUNT EVENTLOG
// (CmdProcessorEvents.cpp), SIGN (CmdProcessorSign.cpp); GETCONFIG and
// SETCONFIG are answered 200 without doing anything.
//
// Log-on state is per connection (CmdSession); users, the event threshold
// and the interface type are those of the configuration in force. Outside
// text (user and document names, connector and document-API messages,
// certificate fields) is never used as a format and has its control
// characters escaped before it goes into a reply. The request trace masks
// the arguments of PASSWD and START.
//
// Ownership: made and deleted by TCPSocketServer; the core is borrowed.
// The processor owns its event buffer, registered with the core for the
// processor's whole life.
//
// Threads: shared by every connection thread. The session and certificate
// verbs (START STARTTS AUTOSTART STOP PAUSE RESUME GETCERTS SELECTCERT
// SIGNERCERT) run one at a time under the processor's session lock, so
// that a status test and its action stay together; every other verb runs
// without waiting for them (SIGN is serialised by the engine). Nothing
// throws out of executeCommand.
#ifndef TOL_REMOTECONN_CMDPROCESSOR_H
#define TOL_REMOTECONN_CMDPROCESSOR_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "remoteconn/CmdSession.h"

class TollomarCore;
class CmdProcessorLogger;
class CRemoteSignCertInfo;

namespace Tollomar {
namespace Configuration {
class CConfiguration;
}
}  // namespace Tollomar

namespace ostrelapi {
namespace core {
class CCertRaw;
}
}  // namespace ostrelapi

class CmdProcessor {
 public:
  // Command codes of the verbs (decodeCommand).
  enum Command {
    CMD_NONE = 0,
    CMD_LOGON = 10,
    CMD_PASSWD = 11,
    CMD_LOGOFF = 12,
    CMD_WHOAMI = 13,
    CMD_QUIT = 14,
    CMD_HELP = 15,
    CMD_START = 20,
    CMD_STOP = 21,
    CMD_PAUSE = 22,
    CMD_RESUME = 23,
    CMD_STARTTS = 24,
    CMD_AUTOSTART = 25,
    CMD_STATUS = 30,
    CMD_APPMODE = 31,
    CMD_VERSION = 32,
    CMD_SIGNERCERT = 33,
    CMD_GETCERTS = 40,
    CMD_SELECTCERT = 41,
    CMD_EVENTCOUNT = 50,
    CMD_EVENTLOG = 51,
    CMD_GETCONFIG = 60,
    CMD_SETCONFIG = 61,
    CMD_SIGN = 80,
    CMD_TESTSESSION = 90
  };
  // Result codes of the replies.
  enum Code {
    CODE_SUCCESS = 100,
    CODE_WARNING = 101,
    CODE_ERROR = 200,
    CODE_AUTHENTICATION_REQUIRED = 201,
    CODE_PERMISSION_DENIED = 202,
    CODE_UNRECOGNIZED = 300,
    CODE_SYNTAX = 301,
    CODE_LIFECYCLE = 302,
    CODE_INTERNAL = 500,
    CODE_NO_CERTIFICATES = 501,
    CODE_NOT_ENQUEUING = 502
  };

  // Creates the event buffer and registers it with the core.
  explicit CmdProcessor(TollomarCore* core);
  // Unregisters the event buffer, then deletes it.
  ~CmdProcessor();
  CmdProcessor(const CmdProcessor&) = delete;
  CmdProcessor& operator=(const CmdProcessor&) = delete;

  // The complete reply to one command line; `code` gets its result code.
  wxString executeCommand(CmdSession& session, const wxString& line, int& code);
  // The same for the received bytes of a line (without its CR LF): a line
  // that is not UTF-8 text or holds a NUL is answered 301 and not run.
  wxString executeLine(CmdSession& session, const std::string& bytes, int& code);
  // The reply to a line longer than the connection's buffer: 301 with
  // "LINE TOO LONG"; the connection closes after it.
  wxString lineTooLong(CmdSession& session, int& code);
  // Event 10248 for the peer, then the greeting (the lines of catalogue
  // text 10235, as a reply's text). Fills the session's peer.
  wxString connectionEstablished(CmdSession& session, const wxString& peer, bool loopbackPeer);
  // Event 10249; "GOODBYE\n".
  wxString connectionClosed(CmdSession& session);

  // The code of the line's verb (case ignored, trailing white space
  // dropped), 0 when there is none.
  static int decodeCommand(const wxString& line);
  // Token `index` of the line cut at single blanks (0 is the verb); empty
  // beyond the last token and for a negative index.
  static wxString extractParameter(const wxString& line, int index);
  // The reply of `code` with `text` (lines separated by "\r\n"; empty
  // lines, and a line end at its end, are left out).
  static wxString formatResponse(int code, const wxString& text);
  static wxString getResultMessage(int code);

  // Checks the name and password against the users of the configuration in
  // force and raises the log-on event. See CmdProcessor.cpp for the rules.
  bool logon(CmdSession& session, const wxString& user, const wxString& password);
  // Event 10251; true.
  bool logoff(const wxString& user);

  // --- Verb handlers: the whole line, the code preset to 200; the text. ---
  wxString OnLogon(CmdSession& session, const wxString& line, int& code);
  wxString OnPassword(CmdSession& session, const wxString& line, int& code);
  wxString OnLogoff(CmdSession& session, const wxString& line, int& code);
  wxString OnWhoami(CmdSession& session, const wxString& line, int& code);
  wxString OnQuit(CmdSession& session, const wxString& line, int& code);
  wxString OnHelp(CmdSession& session, const wxString& line, int& code);
  wxString OnVersion(CmdSession& session, const wxString& line, int& code);
  wxString OnAppmode(CmdSession& session, const wxString& line, int& code);
  wxString OnStatus(CmdSession& session, const wxString& line, int& code);
  wxString OnTestSession(CmdSession& session, const wxString& line, int& code);
  wxString OnStart(CmdSession& session, const wxString& line, int& code);
  wxString OnStop(CmdSession& session, const wxString& line, int& code);
  wxString OnPause(CmdSession& session, const wxString& line, int& code);
  wxString OnResume(CmdSession& session, const wxString& line, int& code);
  wxString OnStartTimeStamp(CmdSession& session, const wxString& line, int& code);
  wxString OnAutoStart(CmdSession& session, const wxString& line, int& code);
  wxString OnGetCertificates(CmdSession& session, const wxString& line, int& code);
  wxString OnSelectCertificate(CmdSession& session, const wxString& line, int& code);
  wxString OnSignerCert(CmdSession& session, const wxString& line, int& code);
  wxString OnGetLogLimits(CmdSession& session, const wxString& line, int& code);
  wxString OnGetLogEvents(CmdSession& session, const wxString& line, int& code);
  wxString OnSignDocument(CmdSession& session, const wxString& line, int& code);

  // --- Session operations: the operator's event, then the core; true when
  // the core's operation returned 0. REQUIRES: the session lock held. ---
  bool startSession(const CmdSession& session, bool timestampOnly);
  bool startSession(const CmdSession& session, const wxString& pin, bool timestampOnly);
  bool stopSession(const CmdSession& session);
  bool pauseSession(const CmdSession& session);
  bool resumeSession(const CmdSession& session);

  // --- Certificate lines ("|"-separated fields, "\r\n" at the end). ---
  // Empty for null.
  wxString encodeCertificate(ostrelapi::core::CCertRaw* certificate) const;
  wxString encodeCertificate(CRemoteSignCertInfo* info) const;
  wxString getDummyStringForRemoteCert() const;
  // The last local certificate whose SHA-1 fingerprint equals `fingerprint`
  // ignoring case; a new object for the caller, or null.
  ostrelapi::core::CCertRaw* getCertificateByFingerprintSHA1(const wxString& fingerprint) const;

  // The event lines of the numbers from..to; `count` gets their number.
  wxString getLogEvents(int from, int to, int& count) const;
  CmdProcessorLogger* GetEventBuffer() const { return m_events; }

  // Reads a bound of EVENTLOG: leading white space, an optional sign and
  // the leading digits, saturated to the int range; 0 when the text does
  // not begin with a number.
  static int ReadNumber(const wxString& text);

 private:
  using Handler = wxString (CmdProcessor::*)(CmdSession&, const wxString&, int&);
  struct Verb;
  struct RemoteRoad;
  static const Verb* FindVerb(const wxString& line);

  // The configuration in force; may be null before the core loaded one.
  std::shared_ptr<const Tollomar::Configuration::CConfiguration> Config() const;
  // Reloads the configuration for a session start and runs `start` with
  // it (see TollomarCore::ReloadConfig: a start that fails puts back the
  // configuration in force before); when the file is not read, raises the
  // ERROR event that names it. True when read and started. `edit` may be
  // empty.
  bool ReloadForStart(const std::function<void(Tollomar::Configuration::CConfiguration&)>& edit,
                      const std::function<bool()>& start);
  // 302 with its text unless the core is stopped or only initialised (the
  // states in which certificates are chosen and sessions started); empty
  // when it is.
  wxString RefusalWhileRunning(int& code) const;
  // The start of START and AUTOSTART, with the PIN when one is given;
  // REQUIRES: the session lock held and the code preset to 500.
  wxString StartWithPin(const CmdSession& session, const wxString& pin, int& code);
  // Remote signing on, no certificate selection, operation mode SOAP.
  static bool IsNoSelectionMode(const Tollomar::Configuration::CConfiguration* config);
  // Runs the connector road of GETCERTS and SELECTCERT.
  void RunConnectorRoad(const Tollomar::Configuration::CConfiguration& config, RemoteRoad* road);
  wxString GetCertificatesRemote(const Tollomar::Configuration::CConfiguration& config, int& code);
  wxString SelectCertificateRemote(const Tollomar::Configuration::CConfiguration& config,
                                   const wxString& fingerprint, int& code);
  wxString LocalCertificateLine(ostrelapi::core::CCertRaw* certificate, int interfaceType) const;

  static log4cxx::LoggerPtr logger;

  TollomarCore* m_core;
  CmdProcessorLogger* m_events;
  std::mutex m_sessionMutex;
};

#endif
