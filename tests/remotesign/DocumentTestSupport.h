// Helpers of the tests of both dialects' documents: the elements of a
// written document, nesting for the reader's limit, and a request and a
// reply record of no dialect.
#ifndef TOL_TESTS_REMOTESIGN_DOCUMENTTESTSUPPORT_H
#define TOL_TESTS_REMOTESIGN_DOCUMENTTESTSUPPORT_H

#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/string.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "remotesign/IRemoteSignRequest.h"
#include "remotesign/IRemoteSignResponse.h"

namespace remotetest {

// The element paths of a document in order ("root", "a", "a/b", ...), with
// their texts.
std::vector<std::pair<std::string, std::string>> Elements(const wxString& xml);
std::vector<std::string> ElementPaths(const wxString& xml);
// The text of the element at `path`; "<absent>" without one.
std::string ElementAt(const wxString& xml, const std::string& path);
// `depth` nested elements whose attribute holds a '>'.
std::string Nested(int depth);

// A reply document, whether the reader takes it, and what it must read.
template <typename Reply>
struct ReplyRow {
  const char* name;
  std::string xml;
  bool accepted;
  std::function<void(Reply&)> check;
};

// Each row's bytes through a new Parser into a new Reply: a refused
// document leaves the record untouched.
template <typename Parser, typename Reply>
void ReadReplyRows(const std::vector<ReplyRow<Reply>>& rows) {
  for (const ReplyRow<Reply>& row : rows) {
    SCOPED_TRACE(row.name);
    Parser parser;
    Reply reply;
    reply.SetErrormessage("untouched");
    wxMemoryInputStream stream(row.xml.data(), row.xml.size());
    EXPECT_EQ(row.accepted, parser.ParseResponse(&stream, &reply));
    if (!row.accepted) {
      EXPECT_EQ("untouched", reply.GetErrormessage());
      continue;
    }
    if (reply.GetErrormessage() == "untouched") reply.SetErrormessage("");
    row.check(reply);
  }
}

class ForeignRequest : public IRemoteSignRequest {
 public:
  int GetAction() override { return 0; }
  unsigned char* getHashvalue() override { return nullptr; }
  int getHashvalueLen() override { return 0; }
  wxString GetHashalgo() override { return ""; }
  wxString GetSignprocessid() override { return ""; }
  int GetSignprocessmode() override { return 0; }
  void SetAction(int) override {}
  void SetHashvalue(unsigned char*, int) override {}
  void SetHashalgo(wxString) override {}
  void SetSignprocessid(wxString) override {}
  void SetSignprocessmode(int) override {}
};

class ForeignReply : public IRemoteSignResponse {
 public:
  bool IsSuccess() override { return false; }
  int GetErrorcode() override { return 0; }
  wxString GetErrormessage() override { return ""; }
  int GetResulttype() override { return 0; }
  unsigned char* GetSigndata() override { return nullptr; }
  int GetSigndataLen() override { return 0; }
  wxString GetInformation() override { return ""; }
  wxString GetSignProcessID() override { return ""; }
  int GetSignProcessState() override { return 0; }
  wxString GetSignProcessURL() override { return ""; }
  bool IsSynchronRequest() override { return false; }
  void SetSuccess(bool) override {}
  void SetErrorcode(int) override {}
  void SetErrormessage(wxString) override {}
  void SetError(int, wxString) override {}
  void SetResulttype(int) override {}
  void SetSigndata(unsigned char*, int) override {}
  void SetInformation(wxString) override {}
  void SetSignProcessID(wxString) override {}
  void SetSignProcessState(int) override {}
  void SetSignProcessURL(wxString) override {}
  void SetSynchronRequest(bool) override {}
};

}  // namespace remotetest

#endif
