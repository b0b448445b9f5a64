// The code tables of the sign-me dialect besides its actions: certificate
// types, result types, return codes and sign modes. Each offers encode
// (code to word; the empty text for a code outside the table) and decode
// (word to code, ignoring case, untrimmed; the table's fallback when none
// matches). Return-code words are catalogue texts in the language of the
// moment. No state; any thread.
#ifndef TOL_REMOTESIGN_SIGNME_SIGNMECODES_H
#define TOL_REMOTESIGN_SIGNME_SIGNMECODES_H

#include <log4cxx/logger.h>
#include <wx/string.h>

// 0 "?", 1 "BASE", 2 "ADVANCED", 3 "QUALFIED"; fallback 0.
class CSignMeCertType {
 public:
  static wxString encode(int code);
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

// 0 "NONE", 1 "VERSION", 2 "LOGINTEST", 3 "CERTINFOS", 4 "SIGNDATA",
// 5 "SIGNFILE", 6 "PROCESSID", 7 "PROCESSSTATE"; fallback 0.
class CSignMeResultType {
 public:
  enum Code {
    NONE = 0,
    VERSION = 1,
    LOGINTEST = 2,
    CERTINFOS = 3,
    SIGNDATA = 4,
    SIGNFILE = 5,
    PROCESSID = 6,
    PROCESSSTATE = 7
  };
  static wxString encode(int code);
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

// 0, -300 to -309, -400 and -500 with the catalogue texts 13150 to 13162;
// decode tries 0, -1, ..., -500 and falls back to -500.
class CSignMeReturnCodes {
 public:
  enum Code { SUCCESS = 0, OTHER_ERROR = -500 };
  static wxString encode(int code);
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

// -10 "?", 0 "DEFAULT", 1 "BASE", 2 "ADVANCED", 3 "QUALIFIED"; fallback -10.
class CSignMeSignMode {
 public:
  static wxString encode(int code);
  static int decode(wxString text);

 private:
  static log4cxx::LoggerPtr logger;
};

#endif
