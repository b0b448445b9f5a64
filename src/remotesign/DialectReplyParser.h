// The frame of both dialects' reply readers: the core they are given, and
// the two forms of ParseResponse, which take the reply only as the
// dialect's record `Reply` and hand the document's bytes to the dialect's
// doParseResponse (see ReplyReading.h for the bytes of a text).
//
// Ownership: made by the connector for one exchange, deleted by the
// transport; the reply stays the caller's. One thread.
#ifndef TOL_REMOTESIGN_DIALECTREPLYPARSER_H
#define TOL_REMOTESIGN_DIALECTREPLYPARSER_H

#include <log4cxx/logger.h>

#include <functional>
#include <string>
#include <utility>

#include "remotesign/IRemoteSignResponseParser.h"
#include "remotesign/ReplyReading.h"

template <typename Reply>
class CDialectReplyParser : public IRemoteSignResponseParser {
 public:
  void Initialize(TollomarCore* core) override {
    LOG4CXX_DEBUG(Logger(), "Initialize");
    m_core = core;
  }
  // False for a reply of another dialect (or null), and for bytes that
  // cannot be had.
  bool ParseResponse(wxString text, IRemoteSignResponse* reply) override {
    LOG4CXX_DEBUG(Logger(), "entering ParseResponse (text)");
    std::string bytes;
    Reply* own = Tollomar::RemoteSign::ReplyAndBytes<Reply>(text, reply, &bytes);
    return own != nullptr && doParseResponse(bytes, own);
  }
  bool ParseResponse(wxInputStream* stream, IRemoteSignResponse* reply) override {
    LOG4CXX_DEBUG(Logger(), "entering ParseResponse (stream)");
    std::string bytes;
    Reply* own = Tollomar::RemoteSign::ReplyAndBytes<Reply>(stream, reply, &bytes);
    return own != nullptr && doParseResponse(bytes, own);
  }
  void SetCancelCheck(std::function<bool()> cancelled) override { m_cancelled = std::move(cancelled); }
  TollomarCore* GetCore() const { return m_core; }

  // The document's bytes into the reply; false for a null reply, bytes that
  // are no readable document or another root (the reply then untouched).
  virtual bool doParseResponse(const std::string& bytes, Reply* reply) = 0;

 protected:
  CDialectReplyParser() {}
  // The dialect's class logger.
  virtual log4cxx::LoggerPtr Logger() const = 0;
  // The document's root when its bytes load and it is named `rootName`
  // (any case); none otherwise (see LoadReplyRoot).
  Tollomar::RemoteSign::ReplyNode LoadRoot(const std::string& bytes, Tollomar::RemoteSign::ReplyDocument* document,
                                           const wxString& rootName) const {
    return Tollomar::RemoteSign::LoadReplyRoot(bytes, document, rootName, m_cancelled, Logger());
  }

 private:
  TollomarCore* m_core = nullptr;
  std::function<bool()> m_cancelled;
};

#endif
