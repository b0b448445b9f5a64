/*
 * A log4cxx appender that writes events to a file and rolls it by size, by a dated name pattern or
 * by a date suffix. Options arrive through setOption, then activateOptions works out the current
 * period and opens the file. From then on append formats each event and, before writing it, rolls
 * to a new period, reopens a replaced or unopened file, and rolls by size, in that order. The
 * steps share the open file (out_), the name of the current period (period_) and the reason why no
 * file is open (unopened_). Failed rolls and writes leave append as exceptions.
 */
#include "logging/OwnFileAppender.h"

#include <log4cxx/helpers/date.h>
#include <log4cxx/helpers/optionconverter.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/simpledateformat.h>
#include <log4cxx/helpers/stringhelper.h>
#include <log4cxx/layout.h>
#include <log4cxx/spi/loggingevent.h>

#include <stdexcept>

namespace Tollomar {
namespace Logging {

const helpers::Class& OwnFileAppender::getClass() const { return getStaticClass(); }

const helpers::Class& OwnFileAppender::getStaticClass() {
  // Made at the first call, so registration does not depend on the order in which static objects
  // are initialised.
  static ClazzOwnFileAppender theClass;
  return theClass;
}

const helpers::ClassRegistration& OwnFileAppender::registerClass() {
  static helpers::ClassRegistration registration(OwnFileAppender::getStaticClass);
  return registration;
}

// LoggingSettings::Apply writes this name as the appender's class, and log4cxx looks the class up
// by it.
const char OwnFileAppender::kClassName[] = "OwnFileAppender";

namespace {

bool Is(const log4cxx::LogString& option, const char* name) {
  return helpers::StringHelper::toLowerCase(option) == helpers::StringHelper::toLowerCase(name);
}

std::string DateForm(const std::string& form) {
  // A bare "%d" and an unset DatePattern both end here and roll daily. The three named forms are
  // matched in capitals only.
  if (form.empty()) return "yyyy-MM-dd";
  if (form == "ISO8601") return "yyyy-MM-dd HH:mm:ss,SSS";
  if (form == "ABSOLUTE") return "HH:mm:ss,SSS";
  if (form == "DATE") return "dd MMM yyyy HH:mm:ss,SSS";
  return form;
}

std::string FormatDate(const std::string& form, log4cxx::log4cxx_time_t time) {
  helpers::Pool pool;
  helpers::SimpleDateFormat format(DateForm(form));
  log4cxx::LogString out;
  format.format(out, time, pool);
  return out;
}

}  // namespace

// Goes through the pattern once and never expands its own output: "a%%b.%i.log" with index 3 gives
// "a%b.3.log". A "%" at the very end and unknown conversions are kept as written.
std::string OwnFileAppender::Expand(const std::string& pattern, log4cxx::log4cxx_time_t time, int index) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      out += pattern[i];
      continue;
    }
    const char kind = pattern[++i];
    if (kind == '%') {
      out += '%';
    } else if (kind == 'i') {
      out += std::to_string(index);
    } else if (kind == 'd') {
      std::string form;
      if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
        const size_t end = pattern.find('}', i + 2);
        form = pattern.substr(i + 2, end == std::string::npos ? std::string::npos : end - i - 2);
        // Leaves `i` on the closing brace, so the loop goes on behind it. Without a closing brace
        // the rest of the pattern is the form and the loop ends.
        i = end == std::string::npos ? pattern.size() : end;
      }
      out += FormatDate(form, time);
    } else {
      out += '%';
      out += kind;
    }
  }
  return out;
}

void OwnFileAppender::setOption(const log4cxx::LogString& option, const log4cxx::LogString& value) {
  using helpers::OptionConverter;
  if (Is(option, "File")) {
    file_ = helpers::StringHelper::trim(value);
  } else if (Is(option, "Append")) {
    append_ = OptionConverter::toBoolean(value, true);
  } else if (Is(option, "RollBy")) {
    const std::string by = helpers::StringHelper::toLowerCase(value);
    // Any word other than these three means no rolling.
    rollBy_ = by == "size" ? RollBy::Size : by == "time" ? RollBy::Time : by == "date" ? RollBy::Date : RollBy::None;
  } else if (Is(option, "MaxFileSize")) {
    // Here and for the indexes below, the current value is the fallback, so an empty setting
    // changes nothing.
    maxFileSize_ = OptionConverter::toFileSize(value, maxFileSize_);
  } else if (Is(option, "MaxBackupIndex")) {
    maxBackupIndex_ = OptionConverter::toInt(value, maxBackupIndex_);
  } else if (Is(option, "FileNamePattern")) {
    fileNamePattern_ = helpers::StringHelper::trim(value);
  } else if (Is(option, "MinIndex")) {
    minIndex_ = OptionConverter::toInt(value, minIndex_);
  } else if (Is(option, "MaxIndex")) {
    maxIndex_ = OptionConverter::toInt(value, maxIndex_);
  } else if (Is(option, "DatePattern")) {
    datePattern_ = value;
  } else {
    AppenderSkeleton::setOption(option, value);
  }
}

// A period is known by the file name it produces: two times belong to the same period when their
// names are equal. Rolling by size, or not at all, has no periods and gives an empty name.
std::string OwnFileAppender::PeriodName(log4cxx::log4cxx_time_t time) const {
  if (rollBy_ == RollBy::Date) return file_ + FormatDate(datePattern_, time);
  if (rollBy_ == RollBy::Time) return Expand(fileNamePattern_, time, 0);
  return std::string();
}

// Without a File option the period's own name is the active file, so period_ must be set before
// this is asked.
std::string OwnFileAppender::File() const { return file_.empty() ? period_ : file_; }

std::string OwnFileAppender::Unopened() const { return out_.IsOpen() ? std::string() : unopened_; }

std::string OwnFileAppender::RolledNames() const {
  switch (rollBy_) {
    case RollBy::Size:
      // The same "%i" test as in RollBySize, so the names told here match the names made there.
      return fileNamePattern_.find("%i") != std::string::npos ? fileNamePattern_ : file_ + ".%i";
    case RollBy::Time:
      return fileNamePattern_;
    case RollBy::Date:
      return file_ + "%d{" + datePattern_ + "}";
    case RollBy::None:
      break;
  }
  return std::string();
}

bool OwnFileAppender::OpenActive(const std::string& path, bool append) {
  std::string why;
  if (out_.Open(path, append, &why)) {
    unopened_.clear();
    return true;
  }
  unopened_ = "its file cannot be opened (" + why + ")";
  return false;
}

void OwnFileAppender::activateOptions(helpers::Pool& pool) {
  AppenderSkeleton::activateOptions(pool);
  // Without a pattern there would be no period names to roll to.
  if (rollBy_ == RollBy::Time && fileNamePattern_.empty()) rollBy_ = RollBy::None;
  period_ = PeriodName(helpers::Date::currentTime());
  const std::string active = File();
  if (active.empty()) {
    unopened_ = "it names no file";
    return;
  }
  // The Append option counts only for this first open. Later opens choose for themselves:
  // appending when a file is retried, not appending after a roll that moved the file away.
  OpenActive(active, append_);
}

void OwnFileAppender::close() {
  out_.Close();
  unopened_ = "it is closed";
}

void OwnFileAppender::RollBySize() {
  std::string why;
  // A file no longer at its name (replaced, perhaps by a link) is left
  // alone: the name is opened anew, under the same checks.
  if (out_.StillNamed()) {
    const bool window = fileNamePattern_.find("%i") != std::string::npos;
    // With "%i" in the pattern the copies run from minIndex_ to maxIndex_, otherwise from 1 to
    // maxBackupIndex_ as "a.log.1", "a.log.2" and so on.
    const int first = window ? minIndex_ : 1;
    const int last = window ? maxIndex_ : maxBackupIndex_;
    // Taken once, so that all names of one roll carry the same date.
    const log4cxx::log4cxx_time_t now = helpers::Date::currentTime();
    auto name = [&](int index) {
      return OwnLogFile::NameOf(window ? Expand(fileNamePattern_, now, index) : file_ + "." + std::to_string(index));
    };
    // With no room for copies, for example maxBackupIndex_ 0, nothing is renamed and the file is
    // just opened anew without appending.
    if (last >= first) {
      // Works from the oldest copy down so that no rename lands on a copy still needed. With a
      // last index of 3, "a.log.3" is removed, 2 becomes 3, 1 becomes 2, and "a.log" becomes
      // "a.log.1".
      if (!out_.RemoveInFolder(name(last), &why)) throw std::runtime_error(why);
      for (int index = last - 1; index >= first; --index)
        if (!out_.RenameInFolder(name(index), name(index + 1), &why)) throw std::runtime_error(why);
      if (!out_.RenameInFolder(OwnLogFile::NameOf(file_), name(first), &why)) throw std::runtime_error(why);
    }
  }
  if (!OpenActive(file_, false)) throw std::runtime_error(unopened_);
}

void OwnFileAppender::RollToPeriod(const std::string& period) {
  std::string why;
  if (file_.empty()) {
    // Each period writes its own name.
    period_ = period;
    if (!OpenActive(period_, true)) throw std::runtime_error(unopened_);
    return;
  }
  // The active file holds the lines of the period now ending, so it is renamed to that period's
  // name, not to the new one. period_ moves on before the rename can fail; the next line of the
  // same period then does not try the roll again.
  const std::string finished = period_;
  period_ = period;
  if (out_.StillNamed() && !out_.RenameTo(finished, &why)) throw std::runtime_error(why);
  if (!OpenActive(file_, false)) throw std::runtime_error(unopened_);
}

void OwnFileAppender::append(const log4cxx::spi::LoggingEventPtr& event, helpers::Pool& pool) {
  const log4cxx::LayoutPtr layout = getLayout();
  if (!layout) return;
  log4cxx::LogString text;
  layout->format(text, event, pool);
  if (rollBy_ == RollBy::Time || rollBy_ == RollBy::Date) {
    // The event's own time decides, not the clock, so an event written late still goes by the
    // period in which it was raised.
    const std::string period = PeriodName(event->getTimeStamp());
    if (period != period_) RollToPeriod(period);
  }
  if (out_.IsOpen() && !out_.StillNamed()) {
    // Replaced at its name (perhaps by a link): the name is opened anew,
    // under the same checks; a refusal fails the line, so it is told.
    if (!OpenActive(File(), true)) throw std::runtime_error(unopened_);
  }
  if (!out_.IsOpen()) {
    // Tried again at each line: a folder that came back, a name freed.
    if (!OpenActive(File(), true)) return;
  }
  // Rolls before a line that would exceed the limit: with a limit of 1000 and 950 bytes written,
  // 50 more still fit, 60 cause a roll. An empty file is not rolled, so a single line longer than
  // the limit is written whole. A limit of 0 or less turns rolling off.
  if (rollBy_ == RollBy::Size && maxFileSize_ > 0 && out_.size() > 0 &&
      out_.size() + static_cast<off_t>(text.size()) > maxFileSize_)
    RollBySize();
  std::string why;
  if (!out_.Write(text, &why)) throw std::runtime_error(why);
}

}  // namespace Logging
}  // namespace Tollomar
