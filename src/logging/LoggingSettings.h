// The logging settings (log4cxx properties) as read, before anything is
// configured: the file appenders they name, the folders those write in
// (each file and every name its rollovers can make), and log4cxx
// configured from them once the layout is accepted.
//
// Threads: one at a time.
#ifndef TOL_LOGGING_LOGGINGSETTINGS_H
#define TOL_LOGGING_LOGGINGSETTINGS_H

#include <string>
#include <vector>

namespace Tollomar {
namespace Logging {

// One appender of a file appender class (FileAppender, RollingFileAppender
// of either package, DailyRollingFileAppender; by the class name's last
// part, in any letter case, as log4cxx finds classes).
struct FileAppenderSettings {
  enum class Kind { Plain, Rolling, Daily };
  std::string name;
  Kind kind = Kind::Plain;
  // File ("" when not set), with ${...} substituted.
  std::string file;
  // rollingPolicy.FileNamePattern of a Rolling one; "" when not set.
  std::string fileNamePattern;
  // DatePattern of a Daily one, as set ("" when not set).
  std::string datePattern;
};

class LoggingSettings {
 public:
  // Parses the properties text; configures nothing.
  static LoggingSettings Parse(const std::string& text);

  const std::vector<FileAppenderSettings>& FileAppenders() const { return m_appenders; }

  // A folder the appenders write in: the setting that names it, and
  // whether all it holds is the service's (`whole`) or only the names made.
  struct Folder {
    std::string setting;
    std::string folder;
    bool whole = false;
  };
  std::vector<Folder> Folders() const;

  // Why a setting could make a name outside its folder, naming the
  // setting; empty when none could. A rolling pattern's conversions may
  // stand only in its last name (no "/" after the first conversion), and
  // no name of it may be ".."; a DatePattern holds no "/".
  std::string Refusal() const;

  // Configures log4cxx from the settings.
  void Apply() const;

 private:
  // The key of appender `name`'s option `option`.
  static std::string Key(const std::string& name, const std::string& option);

  std::string m_text;
  std::vector<FileAppenderSettings> m_appenders;
};

}  // namespace Logging
}  // namespace Tollomar

#endif
