// The command line of tollomard: five settings, each given as
// "--option=value" and defaulting to values derived from the working
// directory.
//
//   --svchome       service home          (working directory)
//   --svcid         service identifier    ("TOLNEXO")
//   --logging       log4cxx properties    (empty)
//   --config        configuration file    (working directory + "/config.xml")
//   --resourcepath  resource directory    (working directory + "/xml")
//
// The arguments are joined with blanks and cut at every "--", so argument
// boundaries do not matter: a value with a blank in it reads the same
// whether it came as one argument or two, and a "--" inside a value ends
// it. Option names are compared ignoring case; key and value are split at
// the first "=" and never trimmed. Nothing is ever rejected: unknown
// options, tokens without "=" and text before the first "--" are ignored,
// and a later occurrence of an option replaces an earlier one.
//
// Holds the final values once constructed; checks nothing about them
// (no existence test). Not thread-safe; used on the daemon's main thread.
#ifndef TOLLOMARD_CMDLINEPARSER_H
#define TOLLOMARD_CMDLINEPARSER_H

#include <wx/arrstr.h>
#include <wx/string.h>

class CmdLineParser {
 public:
  // argv[0] (the program name) is skipped; argv may be null when argc < 2.
  CmdLineParser(int argc, char** argv);
  ~CmdLineParser();
  CmdLineParser(const CmdLineParser&) = delete;
  CmdLineParser& operator=(const CmdLineParser&) = delete;

  wxString GetServiceHome() const { return m_serviceHome; }
  wxString GetServiceId() const { return m_serviceId; }
  wxString GetLoggingCfg() const { return m_loggingCfg; }
  wxString GetConfig() const { return m_config; }
  wxString GetResourcePath() const { return m_resourcePath; }

  // The steps of the constructor, in this order.
  // Defaults from the working directory; when it cannot be read (or its
  // path is 1024 bytes or longer) the home is "." and the derived paths
  // are relative to it.
  void InitDefaults();
  // Cuts the joined arguments into tokens that each start at a "--".
  void PrepareTokens(int argc, char** argv);
  // Applies the tokens in order.
  void DecodeArguments();

 private:
  void SetServiceHome(const wxString& value);

  wxString m_serviceHome;
  wxString m_serviceId;
  wxString m_loggingCfg;
  wxString m_config;
  wxString m_resourcePath;
  wxArrayString m_tokens;
};

#endif
