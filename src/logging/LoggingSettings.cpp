/*
 * Finds the file appenders in a log4cxx properties text, tells which folders they write in, and
 * configures log4cxx with each of them replaced by OwnFileAppender. Parse keeps the raw text and a
 * list of the appenders; Folders and Refusal only read that list. Apply loads the raw text again,
 * rewrites the entries of the listed appenders and hands the result to log4cxx. Apply does not ask
 * Refusal itself, so its caller has to do that first.
 */
#include "logging/LoggingSettings.h"

#include <log4cxx/helpers/bytearrayinputstream.h>
#include <log4cxx/helpers/optionconverter.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/propertyconfigurator.h>

#include <algorithm>
#include <cctype>

#include "logging/OwnFileAppender.h"
#include "logging/RollingPattern.h"

namespace Tollomar {
namespace Logging {

namespace {

const char kAppenderPrefix[] = "log4j.appender.";

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7f would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The kind of a file appender class, by the class name's last part; false
// for any other class.
bool FileAppenderKind(const std::string& className, FileAppenderSettings::Kind* kind) {
  std::string last = className;
  // Cuts at the last separator of a dotted, "::" or "$" name:
  // "org.apache.log4j.RollingFileAppender" leaves "RollingFileAppender". A name without a
  // separator is compared whole.
  const size_t cut = last.find_last_of(".:$");
  if (cut != std::string::npos) last = last.substr(cut + 1);
  last = Lower(last);
  if (last == "fileappender")
    *kind = FileAppenderSettings::Kind::Plain;
  else if (last == "rollingfileappender")
    *kind = FileAppenderSettings::Kind::Rolling;
  else if (last == "dailyrollingfileappender")
    *kind = FileAppenderSettings::Kind::Daily;
  else
    return false;
  return true;
}

void Load(const std::string& text, log4cxx::helpers::Properties* properties) {
  // The stream gets a copy of the bytes, and the smart pointer deletes it after the load.
  properties->load(log4cxx::helpers::InputStreamPtr(
      new log4cxx::helpers::ByteArrayInputStream(std::vector<unsigned char>(text.begin(), text.end()))));
}

// The folder a file of `path` lies in.
std::string FolderOf(const std::string& path) {
  // "logs/a.log" gives "logs", "a.log" gives "." and "/a.log" gives "/", which would otherwise be
  // cut to an empty string.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Why the rolling pattern `pattern` could name a file outside the folder
// of its last name; empty when it cannot.
std::string PatternProblem(const std::string& pattern) {
  // Checks each part between slashes as a whole, so "a/../b" is refused but "a..b" is not. The
  // `<=` lets the last part, even an empty one after a closing slash, pass through the same test.
  size_t begin = 0;
  while (begin <= pattern.size()) {
    size_t end = pattern.find('/', begin);
    if (end == std::string::npos) end = pattern.size();
    if (pattern.compare(begin, end - begin, "..") == 0) return "it goes through \"..\"";
    begin = end + 1;
  }
  // Looks for the first real conversion; "%%" is a literal percent sign and is stepped over. One
  // search from there is enough, since a slash behind a later conversion is behind the first one
  // too. A slash inside a date form counts as well: "logs/%d{yyyy/MM}.log" is refused,
  // "logs/app.%i.log" is not.
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    if (pattern.find('/', i) != std::string::npos)
      return "a conversion stands before its last \"/\" (conversions may stand only in the file name)";
    break;
  }
  return std::string();
}

}  // namespace

std::string LoggingSettings::Refusal() const {
  // Stops at the first problem found, so the text names one setting even when several are wrong.
  for (const FileAppenderSettings& appender : m_appenders) {
    const std::string patternProblem = PatternProblem(appender.fileNamePattern);
    if (!patternProblem.empty())
      return "the setting " + Key(appender.name, "rollingPolicy.FileNamePattern") + " (" +
             appender.fileNamePattern + ") could make names outside its folder: " + patternProblem;
    // The formatted date is appended straight to the file's path, so a slash in it would start
    // another folder.
    if (appender.datePattern.find('/') != std::string::npos)
      return "the setting " + Key(appender.name, "DatePattern") + " (" + appender.datePattern +
             ") could make names outside the folder of its file: it holds \"/\"";
  }
  return std::string();
}

std::string LoggingSettings::Key(const std::string& name, const std::string& option) {
  return kAppenderPrefix + name + "." + option;
}

LoggingSettings LoggingSettings::Parse(const std::string& text) {
  LoggingSettings settings;
  settings.m_text = text;
  log4cxx::helpers::Properties properties;
  Load(text, &properties);
  using log4cxx::helpers::OptionConverter;
  std::vector<std::string> keys = properties.propertyNames();
  // Sorting fixes the order of the appenders, and with it which one Refusal names first.
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    if (key.rfind(kAppenderPrefix, 0) != 0) continue;
    // sizeof counts the closing NUL of the prefix, hence the 1 taken off.
    const std::string name = key.substr(sizeof kAppenderPrefix - 1);
    // "log4j.appender.A1" declares an appender, while "log4j.appender.A1.File" leaves "A1.File",
    // an option, and is passed over.
    if (name.empty() || name.find('.') != std::string::npos) continue;
    FileAppenderSettings appender;
    appender.name = name;
    // The value of the declaring key is the class name. An appender of another class stays out of
    // the list, so Apply leaves its settings as they are.
    if (!FileAppenderKind(OptionConverter::findAndSubst(key, properties), &appender.kind)) continue;
    appender.file = OptionConverter::findAndSubst(Key(name, "File"), properties);
    if (appender.kind == FileAppenderSettings::Kind::Daily)
      appender.datePattern = OptionConverter::findAndSubst(Key(name, "DatePattern"), properties);
    if (appender.kind == FileAppenderSettings::Kind::Rolling)
      appender.fileNamePattern =
          OptionConverter::findAndSubst(Key(name, "rollingPolicy.FileNamePattern"), properties);
    settings.m_appenders.push_back(appender);
  }
  return settings;
}

std::vector<LoggingSettings::Folder> LoggingSettings::Folders() const {
  std::vector<Folder> folders;
  // One appender can give two entries, one for its file and one for its rolling pattern. The same
  // folder may therefore appear more than once.
  for (const FileAppenderSettings& appender : m_appenders) {
    // Size-rolled and dated copies lie beside the file.
    if (!appender.file.empty()) folders.push_back({Key(appender.name, "File"), FolderOf(appender.file), false});
    if (appender.fileNamePattern.empty()) continue;
    const RollingPattern rolled = RollingPatternOf(appender.fileNamePattern);
    if (!rolled.folder.empty())
      folders.push_back({Key(appender.name, "rollingPolicy.FileNamePattern"), rolled.folder, rolled.inFolderName});
  }
  return folders;
}

void LoggingSettings::Apply() const {
  log4cxx::helpers::Properties properties;
  Load(m_text, &properties);
  using log4cxx::helpers::OptionConverter;
  // Has to come before configure, which makes the appenders by class name and would not find this
  // one otherwise.
  OwnFileAppender::registerClass();
  // Every file appender is made as the service's own, its rolling taken
  // over as options of its own.
  for (const FileAppenderSettings& appender : m_appenders) {
    const std::string name = appender.name;
    // Only the class is replaced here; options such as the layout keep their keys and reach the
    // new appender unchanged.
    properties.setProperty(kAppenderPrefix + name, OwnFileAppender::kClassName);
    auto get = [&](const char* option) { return OptionConverter::findAndSubst(Key(name, option), properties); };
    const char* rollBy = "none";
    if (appender.kind == FileAppenderSettings::Kind::Daily) {
      rollBy = "date";
    } else if (appender.kind == FileAppenderSettings::Kind::Rolling) {
      const std::string policy = Lower(get("rollingPolicy"));
      // Size is the default for a rolling appender, also when no policy is set. A policy class
      // with "timebased" in its name, in any letter case, such as TimeBasedRollingPolicy, switches
      // to time.
      rollBy = "size";
      if (policy.find("timebased") != std::string::npos) rollBy = "time";
      // The nested policy options are copied to the appender's own level, because
      // OwnFileAppender::setOption knows them under these flat names.
      if (!appender.fileNamePattern.empty()) properties.setProperty(Key(name, "FileNamePattern"), appender.fileNamePattern);
      for (const char* index : {"MinIndex", "MaxIndex"}) {
        const std::string value = get((std::string("rollingPolicy.") + index).c_str());
        if (!value.empty()) properties.setProperty(Key(name, index), value);
      }
      const std::string size = get("triggeringPolicy.MaxFileSize");
      // A MaxFileSize set directly on the appender stands unless the triggering policy gives one.
      if (!size.empty()) properties.setProperty(Key(name, "MaxFileSize"), size);
    }
    // Written for each listed appender, "none" included, so a RollBy in the settings text cannot
    // contradict the appender's class.
    properties.setProperty(Key(name, "RollBy"), rollBy);
  }
  log4cxx::PropertyConfigurator::configure(properties);
}

}  // namespace Logging
}  // namespace Tollomar
