// The code tables of the Swisscom dialect: actions, certificate types,
// result types and return codes. Each offers encode (code to word; the
// empty text for a code outside the table) and decode (word to code,
// ignoring case, untrimmed; the table's fallback when none matches).
// Return-code words are catalogue texts in the language of the moment.
// No state; any thread.
#ifndef TOL_REMOTESIGN_SWISSCOM_SWISSCOMCODES_H
#define TOL_REMOTESIGN_SWISSCOM_SWISSCOMCODES_H

#include <log4cxx/logger.h>
#include <wx/string.h>

// -10 "?", 0 "VERSION", 1 "SIGN_HASH", 2 "GET_STATE", 3 "GET_SIGNEDDATA";
// decode tries 0 to 3 and falls back to -10.
class CSwisscomAction {
 public:
  enum Code { UNDEFINED = -10, VERSION = 0, SIGN_HASH = 1, GET_STATE = 2, GET_SIGNEDDATA = 3 };
  CSwisscomAction() {}
  ~CSwisscomAction() {}
  static wxString encode(int code);
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

// 0 "?", 1 "BASE", 2 "ADVANCED", 3 "QUALFIED"; fallback 0.
class CSwisscomCertType {
 public:
  enum Code { UNKNOWN = 0, BASE = 1, ADVANCED = 2, QUALIFIED = 3 };
  CSwisscomCertType() {}
  ~CSwisscomCertType() {}
  static wxString encode(int code);
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

// 0 "NONE", 1 "VERSION", 2 "SIGNDATA", 3 "PROCESSSTATE", 4 "PROCESSID";
// fallback 0.
class CSwisscomResultType {
 public:
  enum Code { NONE = 0, VERSION = 1, SIGNDATA = 2, PROCESSSTATE = 3, PROCESSID = 4 };
  CSwisscomResultType() {}
  ~CSwisscomResultType() {}
  static wxString encode(int code);
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

// 0, -300 to -302, -304 to -306, -309, -400 and -500 with the catalogue
// texts 13180 to 13189 (-303, -307 and -308 have none); decode tries 0,
// -1, ..., -500 and falls back to -500.
class CSwisscomReturnCodes {
 public:
  enum Code { SUCCESS = 0, OTHER_ERROR = -500 };
  CSwisscomReturnCodes() {}
  ~CSwisscomReturnCodes() {}
  static wxString encode(int code);
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

#endif
