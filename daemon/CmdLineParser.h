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
// An option begins with an argument that begins with "--"; the arguments
// after it that do not are joined to its value with blanks, so a value
// with a blank in it reads the same whether it came as one argument or
// two. A value is never cut inside: "--svchome=/srv/a--b" is that folder.
// Option names are compared ignoring case; key and value are split at the
// first "=" and never trimmed (white space at the end of an option goes).
// Nothing is ever rejected: unknown options, options without "=" and
// arguments before the first option are ignored, and a later occurrence
// of an option replaces an earlier one.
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
  // Groups the arguments into options (tokens that each start with "--").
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
