// Helpers of the configuration writer's section files: one commented row or
// group per call, and the entering/leaving traces of a section writer.
// Internal to src/config/writer.
#ifndef TOL_CONFIG_WRITER_XMLCONFIGWRITERROWS_H
#define TOL_CONFIG_WRITER_XMLCONFIGWRITERROWS_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include "config/entities/PasswordEncoding.h"
#include "ostrelapi/core/CXMLWriter.h"

namespace Tollomar {
namespace Configuration {
namespace rows {

using ostrelapi::core::CXMLWriter;

// Traces "entering XMLConfigWriter::<name>" now and "leaving ..." when the
// section writer returns.
class SectionTrace {
 public:
  SectionTrace(const log4cxx::LoggerPtr& logger, const char* name) : logger_(logger), name_(name) {
    LOG4CXX_DEBUG(logger_, "entering XMLConfigWriter::" << name_);
  }
  ~SectionTrace() { LOG4CXX_DEBUG(logger_, "leaving XMLConfigWriter::" << name_); }
  SectionTrace(const SectionTrace&) = delete;
  SectionTrace& operator=(const SectionTrace&) = delete;

 private:
  const log4cxx::LoggerPtr& logger_;
  const char* name_;
};

inline void Open(CXMLWriter* w, const char* name, const char* comment) {
  w->addCommentTag(comment);
  w->addOpenTag(name, wxString());
}

inline void Close(CXMLWriter* w) { w->addCloseTag(wxString()); }

inline void Text(CXMLWriter* w, const char* name, const wxString& value, const char* comment) {
  w->addCommentTag(comment);
  w->addStrTag(name, value);
}

inline void Int(CXMLWriter* w, const char* name, int value, const char* comment) {
  w->addCommentTag(comment);
  w->addIntTag(name, value);
}

inline void Bool(CXMLWriter* w, const char* name, bool value, const char* comment) {
  w->addCommentTag(comment);
  w->addBoolTag(name, value);
}

// A password element: always coded "appkey", whatever coding the model was
// read with.
inline void Password(CXMLWriter* w, const char* name, const wxString& clear, const char* comment) {
  w->addCommentTag(comment);
  w->addPasswdTag(name, clear, PasswordEncoding::kAppKey, false);
}

}  // namespace rows
}  // namespace Configuration
}  // namespace Tollomar

#endif
