// The sign-me request document and the reader of reply documents.
#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <functional>
#include <memory>

#include "DocumentTestSupport.h"
#include "remotesign/RemoteSignLogin.h"
#include "remotesign/signme/SignMeCertInfo.h"
#include "remotesign/signme/SignMeRequest.h"
#include "remotesign/signme/SignMeResponse.h"
#include "remotesign/signme/SignMeXMLRequestBuilder.h"
#include "remotesign/signme/SignMeXMLResponseParser.h"

using namespace remotetest;

namespace {

// Paths leave out the root: "hash/value" is the value element inside hash, directly under
// signmerequest.
std::string Text(const wxString& xml, const std::string& path) { return ElementAt(xml, path); }

}  // namespace

// One request record and one builder serve the whole test, so each later step also shows that
// values set earlier are overwritten and do not leak into the next document.
TEST(SignMeRequestDocument, EveryElementInItsPlaceWhateverTheRecordHolds) {
  CSignMeXMLRequestBuilder builder;
  CSignMeRequest request;
  const wxString xml = builder.BuildRequest(&request);
  const std::vector<std::string> paths = ElementPaths(xml);
  const std::vector<std::string> expected = {
      "signmerequest",      "action",        "signmode",      "signtan",       "signtansalt",
      "signcerti",          "signprocessid", "signprocessmode", "usersessionsalt", "usersessioncontent",
      "use2faapp",          "login",         "login/username", "login/useremail", "login/pwdata",
      "login/pwsalt",       "hash",          "hash/value",     "hash/algo",      "document",
      "document/name",      "document/data", "document/path",  "document/reason", "document/location",
      "tasktoken"};
  // Comparing whole vectors fixes presence and order together. An element dropped because its
  // value is empty, or written in another position, fails here even if its text is right.
  EXPECT_EQ(expected, paths);
  EXPECT_EQ("VERSION", Text(xml, "action"));
  EXPECT_EQ("DEFAULT", Text(xml, "signmode"));
  // The element exists, as the path list above shows, but a fresh record has no word for it.
  // Action and signmode do have default words.
  EXPECT_EQ("", Text(xml, "signprocessmode"));
  EXPECT_EQ("false", Text(xml, "use2faapp"));

  // Codes map to words separately for each field. The code -10 gives "?" for action and signmode,
  // while numbers without a word, such as 12, 7 or 9, give an empty element and not a failed
  // build.
  const struct {
    int action, signmode, processmode;
    const char *actionWord, *signmodeWord, *processWord;
  } codes[] = {{-10, 3, 1, "?", "QUALIFIED", "DOCU"}, {12, -10, 2, "", "?", "HASH"}, {-1, 7, 9, "", "", ""}};
  for (const auto& c : codes) {
    request.SetAction(c.action);
    request.SetSignmode(c.signmode);
    request.SetSignprocessmode(c.processmode);
    const wxString built = builder.BuildRequest(&request);
    EXPECT_EQ(c.actionWord, Text(built, "action"));
    EXPECT_EQ(c.signmodeWord, Text(built, "signmode"));
    EXPECT_EQ(c.processWord, Text(built, "signprocessmode"));
  }

  unsigned char hash[] = {0xde, 0xad, 0xbe, 0xef};
  request.SetHashvalue(hash, 4);
  // The caller's buffer is changed after the setter to show that the record keeps its own bytes.
  // With a kept pointer the document would carry 00 ad be ef, which is "AK2+7w==", and not the
  // "3q2+7w==" expected below.
  hash[0] = 0;
  // These characters are markup in XML, so the builder has to escape them; reading the element
  // back must give the plain text again.
  request.SetDocumentreason("a < b & \"c\"");
  request.SetUse2FAApp(true);
  const wxString filled = builder.BuildRequest(&request);
  EXPECT_EQ("3q2+7w==", Text(filled, "hash/value"));
  EXPECT_EQ("a < b & \"c\"", Text(filled, "document/reason"));
  EXPECT_EQ("true", Text(filled, "use2faapp"));
  // Building twice from an unchanged record gives identical text, so a build neither alters the
  // record nor leaves anything behind in the builder.
  EXPECT_EQ(filled, builder.BuildRequest(&request));

  // A null record and a record of another request type both give an empty string, never a partly
  // filled document.
  EXPECT_EQ("", builder.BuildRequest(nullptr));
  ForeignRequest foreign;
  EXPECT_EQ("", builder.BuildRequest(&foreign));
}

TEST(SignMeRequestDocument, LoginGoesAsPlainPasswordOrAsPasswordData) {
  CSignMeRequest request;
  // Set beforehand so that the plain login below can show that it leaves an existing salt alone.
  request.SetPasswordsalt("earlier salt");
  CRemoteSignLogin plain("alice", "secret");
  request.AssignLogin(&plain);
  EXPECT_EQ("secret", request.GetPassworddata());
  EXPECT_EQ("earlier salt", request.GetPasswordsalt());
  // The four-argument login brings its own password data and salt, and here both replace what the
  // record held.
  CRemoteSignLogin prepared("bob", "pw-data", "pw-salt", "");
  request.AssignLogin(&prepared);
  EXPECT_EQ("bob", request.GetUsername());
  EXPECT_EQ("pw-data", request.GetPassworddata());
  EXPECT_EQ("pw-salt", request.GetPasswordsalt());
  // A null login changes nothing: the user name of the previous login stays.
  request.AssignLogin(nullptr);
  EXPECT_EQ("bob", request.GetUsername());
}

namespace {

using Row = ReplyRow<CSignMeResponse>;

// Adds no XML declaration, so rows built with it are read as UTF-8. Rows that need a declaration
// or another root spell out the whole text.
std::string Doc(const std::string& body) { return "<signmeresponse>" + body + "</signmeresponse>"; }

// Each row holds a name, the reply's bytes, whether the parser must accept them, and a check of
// the filled record. Refused rows have no check and pass nullptr. The table is built once, on the
// first call.
const std::vector<Row>& ReplyRows() {
  static const std::vector<Row> rows = {
      {"empty root keeps the defaults", Doc(""), true,
       [](CSignMeResponse& r) {
         // Accepting the document and reporting success are separate: an empty root parses, yet
         // the record says that the operation did not succeed.
         EXPECT_FALSE(r.IsSuccess());
         // Without a certificates element the list is null; an empty element gives an empty list
         // instead, as a later row shows. Callers have to handle both.
         EXPECT_EQ(nullptr, r.GetCertificates());
       }},
      {"root in any case", "<SignMeResponse><SUCCESS>True</SUCCESS></SignMeResponse>", true,
       [](CSignMeResponse& r) { EXPECT_TRUE(r.IsSuccess()); }},
      {"another root", "<signmerequest><success>true</success></signmerequest>", false, nullptr},
      {"not XML", "signmeresponse", false, nullptr},
      {"empty text", "", false, nullptr},
      {"flags only for true", Doc("<success> true</success><use2faapp>yes</use2faapp>"), true,
       [](CSignMeResponse& r) {
         // Case is ignored in "True" above, but blanks are not trimmed and other words do not
         // count, so " true" and "yes" both leave the flag false.
         EXPECT_FALSE(r.IsSuccess());
         EXPECT_FALSE(r.IsUse2FAApp());
       }},
      {"error code leading number", Doc("<ErrorCode>-305x</ErrorCode><errormsg>a</errormsg><errormsg>b</errormsg>"),
       true,
       [](CSignMeResponse& r) {
         // The error code takes the leading number, so "-305x" gives -305 and "abc" gives 0. The
         // reserved size is stricter: "12a" gives 0, not 12.
         EXPECT_EQ(-305, r.GetErrorcode());
         // When an element is repeated, the last one wins.
         EXPECT_EQ("b", r.GetErrormessage());
       }},
      {"error code without number", Doc("<errorcode>abc</errorcode>"), true,
       [](CSignMeResponse& r) { EXPECT_EQ(0, r.GetErrorcode()); }},
      {"reserved size strict", Doc("<reservedsigncontentsize>12a</reservedsigncontentsize>"), true,
       [](CSignMeResponse& r) { EXPECT_EQ(0u, r.GetReservedSignContentSize()); }},
      {"reserved size", Doc("<reservedsigncontentsize>20000</reservedsigncontentsize>"), true,
       [](CSignMeResponse& r) { EXPECT_EQ(20000u, r.GetReservedSignContentSize()); }},
      {"words", Doc("<resulttype>signdata</resulttype><signprocessstate>send_tan</signprocessstate>"), true,
       [](CSignMeResponse& r) {
         // The words match in lower case too, and each field has its own word list.
         EXPECT_EQ(4, r.GetResulttype());
         EXPECT_EQ(4, r.GetSignProcessState());
       }},
      {"unknown words", Doc("<resulttype>BOGUS</resulttype><signprocessstate>UNKNOWN</signprocessstate>"), true,
       [](CSignMeResponse& r) {
         EXPECT_EQ(0, r.GetResulttype());
         EXPECT_EQ(0, r.GetSignProcessState());
       }},
      {"elements out of place are passed over",
       Doc("<certid>x</certid><signdata>AAAA</signdata><data>info</data><certificate/>"
           "<signmeresponse><success>true</success></signmeresponse>"),
       true,
       [](CSignMeResponse& r) {
         // An element counts only under its proper parent. Here certid, signdata, data and
         // certificate stand directly under the root, and the success flag sits in a nested
         // signmeresponse, so none of them reaches the record.
         EXPECT_FALSE(r.IsSuccess());
         EXPECT_EQ(0, r.GetSigndataLen());
         EXPECT_EQ("", r.GetInformation());
         EXPECT_EQ(nullptr, r.GetCertificates());
       }},
      {"certificate lists add up",
       Doc("<certificates><certificate><certid>1</certid><certtype>qualfied</certtype></certificate>"
           "<certificate/></certificates><certificates><certificate><certtype>QUALIFIED</certtype>"
           "<validfrom>not a date</validfrom></certificate><certificate><certid>4</certid></certificate>"
           "</certificates>"),
       true,
       [](CSignMeResponse& r) {
         ASSERT_NE(nullptr, r.GetCertificates());
         ASSERT_EQ(4u, r.GetCertificates()->GetCount());
         // The list hands out base pointers and the cast is unchecked, so it holds only as long as
         // the parser stores CSignMeCertInfo objects.
         auto at = [&](size_t i) { return static_cast<CSignMeCertInfo*>(r.GetCertificates()->Item(i)->GetData()); };
         // The type word that counts in a certificate is "qualfied", giving 3; "QUALIFIED", a word
         // of the request's signmode, gives 0 here.
         EXPECT_EQ(3, at(0)->GetCertType());
         // An empty certificate element still takes a place in the list, which keeps the later
         // indexes as they are.
         EXPECT_EQ("", at(1)->GetCertID());
         EXPECT_EQ(0, at(2)->GetCertType());
         // An unreadable date leaves the date invalid but does not drop the certificate or refuse
         // the reply.
         EXPECT_FALSE(at(2)->GetValidfrom().IsValid());
         EXPECT_EQ("4", at(3)->GetCertID());
       }},
      {"empty certificate list", Doc("<certificates/>"), true,
       [](CSignMeResponse& r) {
         ASSERT_NE(nullptr, r.GetCertificates());
         EXPECT_TRUE(r.GetCertificates()->IsEmpty());
       }},
      {"signature parts",
       Doc("<signature><signdata>3q2+7w==</signdata><signcert><certid>a</certid></signcert>"
           "<signcert><certid>b</certid><rawdata>AQID</rawdata></signcert><tscert/><ocspcert>"
           "<ocsprespdata>!!!</ocsprespdata></ocspcert></signature><information><data>1</data><data>2</data>"
           "</information>"),
       true,
       [](CSignMeResponse& r) {
         EXPECT_EQ(4, r.GetSigndataLen());
         ASSERT_NE(nullptr, r.GetSignerCertificate());
         // The second signcert replaces the first; its rawdata "AQID" decodes to the three bytes
         // 01 02 03.
         EXPECT_EQ("b", r.GetSignerCertificate()->GetCertID());
         EXPECT_EQ(3, r.GetSignerCertificate()->GetCertdataLen());
         // An empty element is enough to create the certificate record.
         EXPECT_NE(nullptr, r.GetSignerTSCertificate());
         ASSERT_NE(nullptr, r.GetSignerOCSPCertificate());
         // Text that is not base64 decodes to nothing, and the rest of the reply is still
         // accepted.
         EXPECT_EQ(0, r.GetSignerOCSPCertificate()->GetOCSPRespdataLen());
         EXPECT_EQ("2", r.GetInformation());
       }},
      {"declared ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><signmeresponse><errormsg>Gr\xF6\xDF" "e</errormsg>"
       "</signmeresponse>",
       true, [](CSignMeResponse& r) { EXPECT_EQ(wxString::FromUTF8("Größe"), r.GetErrormessage()); }},
      {"UTF-8 without a declaration",
       Doc("<errormsg>Gr\xC3\xB6\xC3\x9F" "e</errormsg>"), true,
       [](CSignMeResponse& r) { EXPECT_EQ(wxString::FromUTF8("Größe"), r.GetErrormessage()); }},
      {"bytes that are no UTF-8", Doc("<errormsg>Gr\xF6\xDF" "e</errormsg>"), false, nullptr},
      {"nested too deep", Doc(Nested(40)), false, nullptr},
      {"more elements than the limit", Doc([] {
         std::string many;
         // The loop includes its end value and so writes 100001 elements. They are siblings, so
         // the refusal comes from their number and not from depth.
         for (int i = 0; i <= 100000; ++i) many += "<x/>";
         return many;
       }()),
       false, nullptr},
      {"an entity declaration", "<!DOCTYPE signmeresponse [<!ENTITY a \"x\">]>" + Doc("<errormsg>&a;</errormsg>"),
       false, nullptr},
      {"texts in lines, CDATA, after a comment",
       Doc("<signature><signdata>\n3q2+\n7w==\n</signdata></signature><errormsg><![CDATA[a<b]]></errormsg>"
           "<signprocessid> <!-- none yet -->P1</signprocessid>"),
       true,
       [](CSignMeResponse& r) {
         // Line breaks inside base64 are skipped, so the split text still gives the four bytes de
         // ad be ef.
         EXPECT_EQ(4, r.GetSigndataLen());
         EXPECT_EQ("a<b", r.GetErrormessage());
         // The comment splits the text into two nodes, a blank and "P1". Reading only the first
         // node would lose the id.
         EXPECT_EQ("P1", r.GetSignProcessID());
       }},
      {"nested within the limit", Doc(Nested(20) + "<success>true</success>"), true,
       [](CSignMeResponse& r) { EXPECT_TRUE(r.IsSuccess()); }},
  };
  return rows;
}

}  // namespace

// The parser type is a template argument of the shared row reader, which takes the expectations
// from the table.
TEST(SignMeReplyDocument, ReadFromItsBytes) {
  ReadReplyRows<CSignMeXMLResponseParser>(ReplyRows());
}

TEST(SignMeReplyReader, TextFormAndForeignRecords) {
  CSignMeXMLResponseParser parser;
  CSignMeResponse reply;
  const wxString latin = wxString::FromUTF8(
      "<?xml version='1.0' encoding='ISO-8859-1'?><signmeresponse><errormsg>Größe</errormsg></signmeresponse>");
  // The string is already decoded, yet its declaration still counts: text that ISO-8859-1 can
  // express is accepted, while the euro sign below, which it lacks, makes the reply fail.
  ASSERT_TRUE(parser.ParseResponse(latin, &reply));
  EXPECT_EQ(wxString::FromUTF8("Größe"), reply.GetErrormessage());
  const wxString unrepresentable = wxString::FromUTF8(
      "<?xml version='1.0' encoding='ISO-8859-1'?><signmeresponse><errormsg>€</errormsg></signmeresponse>");
  EXPECT_FALSE(parser.ParseResponse(unrepresentable, &reply));

  // A cancel ends the reading of a long reply; the record stays untouched.
  const std::string longReply =
      "<signmeresponse><errormsg>x</errormsg><bulk>" + std::string(3u << 20, 'A') + "</bulk></signmeresponse>";
  int asked = 0;
  // Answers true on the third question. The count of 3 checked below shows that the reader asks
  // repeatedly during a long reply and stops asking at the first true.
  parser.SetCancelCheck([&] { return ++asked > 2; });
  // The stream reads straight from the string's memory, so longReply has to outlive it.
  wxMemoryInputStream stream(longReply.data(), longReply.size());
  EXPECT_FALSE(parser.ParseResponse(&stream, &reply));
  EXPECT_EQ(3, asked);
  // The cancelled reply has its errormsg "x" ahead of the bulk, so a parser that filled the record
  // while reading would have replaced the earlier text.
  EXPECT_EQ(wxString::FromUTF8("Größe"), reply.GetErrormessage());

  ForeignReply other;
  EXPECT_FALSE(parser.ParseResponse(wxString("<signmeresponse/>"), &other));
  EXPECT_FALSE(parser.ParseResponse(wxString("<signmeresponse/>"), nullptr));
  // The cast selects the stream overload, so this checks a null stream and not a null text.
  EXPECT_FALSE(parser.ParseResponse(static_cast<wxInputStream*>(nullptr), &reply));
}
