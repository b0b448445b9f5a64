// The Swisscom request document, the reader of reply documents and the
// reply record.
#include <gtest/gtest.h>
#include <wx/mstream.h>

#include <functional>
#include <memory>

#include "DocumentTestSupport.h"
#include "remotesign/swisscom/SwisscomCertInfo.h"
#include "remotesign/swisscom/SwisscomRequest.h"
#include "remotesign/swisscom/SwisscomResponse.h"
#include "remotesign/swisscom/SwisscomXMLRequestBuilder.h"
#include "remotesign/swisscom/SwisscomXMLResponseParser.h"

namespace remotetest::swisscomdocumentstest {

// The builder writes the same fifteen elements in the same order for a fresh and a filled record,
// so a receiver can rely on their positions. ElementPaths lists a nested element as parent/child,
// directly after its parent.
TEST(SwisscomRequestDocument, FifteenElementsInTheirOrderWhateverTheRecordHolds) {
  CSwisscomXMLRequestBuilder builder;
  CSwisscomRequest request;
  const wxString empty = builder.BuildRequest(&request);
  const std::vector<std::string> expected = {
      "swisscomrequest", "action",         "requestid",       "claimedidentity",  "distinguishedname",
      "signprocessid",   "phone",          "phone/msisdn",    "phone/message",    "phone/language",
      "phone/serialnumber", "hash",        "hash/value",      "hash/algo",        "tasktoken"};
  EXPECT_EQ(expected, ElementPaths(empty));
  EXPECT_EQ("VERSION", ElementAt(empty, "action"));
  EXPECT_EQ("", ElementAt(empty, "hash/value"));

  // Numbers without an operation name still yield a document: -10 is written as a question mark
  // and the action for 4 reads back as empty text, while 3 gives GET_SIGNEDDATA.
  for (const auto& action : std::vector<std::pair<int, std::string>>{{-10, "?"}, {3, "GET_SIGNEDDATA"}, {4, ""}}) {
    request.SetAction(action.first);
    EXPECT_EQ(action.second, ElementAt(builder.BuildRequest(&request), "action"));
  }

  // The bytes de ad be ef are 3q2+7w== in Base64. Zeroing the first byte after the call proves
  // that the record keeps its own copy: a stored pointer would make the builder encode 00 ad be
  // ef.
  unsigned char hash[] = {0xde, 0xad, 0xbe, 0xef};
  request.SetHashvalue(hash, 4);
  hash[0] = 0;
  request.SetSignprocessmode(2);
  request.SetSignprocessid("S7");
  // The angle brackets here and the ampersand in the next value are markup in XML, so the builder
  // has to escape them; reading the elements back must give the plain text again.
  request.SetClaimedidentity("claimed:<id>");
  request.SetDistinguishedname("cn=A & B");
  request.SetPhoneMsisdn("+41790000000");
  request.SetPhoneLanguage("de");
  request.SetTaskToken("token");
  const wxString filled = builder.BuildRequest(&request);
  EXPECT_EQ(expected, ElementPaths(filled));
  EXPECT_EQ("3q2+7w==", ElementAt(filled, "hash/value"));
  EXPECT_EQ("claimed:<id>", ElementAt(filled, "claimedidentity"));
  EXPECT_EQ("cn=A & B", ElementAt(filled, "distinguishedname"));
  EXPECT_EQ("+41790000000", ElementAt(filled, "phone/msisdn"));
  EXPECT_EQ("S7", ElementAt(filled, "signprocessid"));
  EXPECT_EQ(wxString::npos, filled.find("HASH")) << "the process mode is never written";
  // Building leaves the record as it was, so a second call gives the same text.
  EXPECT_EQ(filled, builder.BuildRequest(&request));

  // A length of 0 clears the stored hash even though the pointer passed is not null: afterwards
  // the record reports a null pointer and length 0.
  request.SetHashvalue(hash, 0);
  EXPECT_EQ(nullptr, request.getHashvalue());
  EXPECT_EQ(0, request.getHashvalueLen());

  // Without a record, or with a request of another type, the result is an empty string. That
  // cannot be mistaken for a document, since even a fresh record gives all the elements.
  EXPECT_EQ("", builder.BuildRequest(nullptr));
  ForeignRequest foreign;
  EXPECT_EQ("", builder.BuildRequest(&foreign));
}

// Covers the values a fresh record starts with, how an error code drives the success flag, and who
// owns certificates passed in: the signer certificate is copied, a certificate list is taken over.
TEST(SwisscomReplyRecord, DefaultsAndOwnership) {
  CSwisscomResponse reply;
  EXPECT_FALSE(reply.IsSuccess());
  // Of these three flags only this one starts as true, so a reply that leaves the element out
  // still counts as on-demand.
  EXPECT_TRUE(reply.IsOndemandCertificate());
  EXPECT_FALSE(reply.IsSynchronRequest());
  EXPECT_EQ(0, reply.GetSigningTimeOffsetSeconds());
  EXPECT_EQ(0u, reply.GetReservedSignContentSize());
  EXPECT_EQ(nullptr, reply.GetCertificates());

  // SetError derives the success flag from the code: 0 sets it, -500 clears it. SetErrorcode
  // leaves the flag alone, so a later 0 does not turn the failed reply into a success.
  reply.SetError(0, "fine");
  EXPECT_TRUE(reply.IsSuccess());
  reply.SetError(-500, "broken");
  EXPECT_FALSE(reply.IsSuccess());
  reply.SetErrorcode(0);
  EXPECT_FALSE(reply.IsSuccess());

  std::unique_ptr<CSwisscomCertInfo> signer(new CSwisscomCertInfo());
  signer->SetSubject("CN=One");
  reply.SetSignerCertificate(signer.get());
  // The original is destroyed before the record is read, so the subject below can only come from a
  // copy. Passing null afterwards drops that copy.
  signer.reset();
  ASSERT_NE(nullptr, reply.GetSignerCertificate());
  EXPECT_EQ("CN=One", reply.GetSignerCertificate()->GetSubject());
  reply.SetSignerCertificate(nullptr);
  EXPECT_EQ(nullptr, reply.GetSignerCertificate());

  // The lists and their entries are allocated here but not deleted here, because the record owns
  // them once SetCertificates has been called. Deleting them in the test as well would free them
  // twice.
  wxList* first = new wxList();
  for (int i = 0; i < 3; ++i) first->Append(new CSwisscomCertInfo());
  reply.SetCertificates(first);
  wxList* second = new wxList();
  second->Append(new CSwisscomCertInfo());
  reply.SetCertificates(second);  // the first goes with its entries (the leak check sees it)
  EXPECT_EQ(1u, reply.GetCertificates()->GetCount());
}

namespace {

using Row = ReplyRow<CSwisscomResponse>;

// Puts the body inside the root element, so that a row states only the elements it is about.
std::string Doc(const std::string& body) { return "<Swisscomresponse>" + body + "</Swisscomresponse>"; }

// Each row holds a name, the document, whether the reader accepts it, and a check of the filled
// record; refused documents have nullptr in place of the check. Where a row repeats an element,
// the order matters: the first value shows whether the second replaced it.
const std::vector<Row>& ReplyRows() {
  static const std::vector<Row> rows = {
      {"empty root keeps the defaults", Doc(""), true,
       [](CSwisscomResponse& r) {
         EXPECT_FALSE(r.IsSuccess());
         EXPECT_TRUE(r.IsOndemandCertificate());
         EXPECT_EQ(nullptr, r.GetCertificates());
       }},
      {"root in capitals", "<SWISSCOMRESPONSE><success>TRUE</success></SWISSCOMRESPONSE>", true,
       [](CSwisscomResponse& r) { EXPECT_TRUE(r.IsSuccess()); }},
      {"root in small letters", "<swisscomresponse><ErrorCode>-304</ErrorCode></swisscomresponse>", true,
       [](CSwisscomResponse& r) { EXPECT_EQ(-304, r.GetErrorcode()); }},
      {"the request's root", "<swisscomrequest><success>true</success></swisscomrequest>", false, nullptr},
      {"the other dialect's root", "<signmeresponse><success>true</success></signmeresponse>", false, nullptr},
      {"not well-formed", "<Swisscomresponse><success>", false, nullptr},
      {"nested too deep", Doc(Nested(40)), false, nullptr},
      {"flags only for true", Doc("<success> true</success><synchronrequest>1</synchronrequest>"
                                  "<ondemandcertificate>no</ondemandcertificate>"),
       true,
       [](CSwisscomResponse& r) {
         // A leading blank already keeps " true" from counting, and so does 1, while the capitals
         // in an earlier row are accepted. The last flag starts as true, so "no" really changes
         // it.
         EXPECT_FALSE(r.IsSuccess());
         EXPECT_FALSE(r.IsSynchronRequest());
         EXPECT_FALSE(r.IsOndemandCertificate());
       }},
      {"error code by its leading number", Doc("<errorcode>12abc</errorcode>"), true,
       [](CSwisscomResponse& r) { EXPECT_EQ(12, r.GetErrorcode()); }},
      {"strict numbers", Doc("<reservedsigncontentsize>20000</reservedsigncontentsize>"
                             "<signingtimeoffset>-3600</signingtimeoffset>"),
       true,
       [](CSwisscomResponse& r) {
         EXPECT_EQ(20000u, r.GetReservedSignContentSize());
         EXPECT_EQ(-3600, r.GetSigningTimeOffsetSeconds());
       }},
      {"strict numbers that do not read are not stored",
       Doc("<signingtimeoffset>30</signingtimeoffset><signingtimeoffset>30 s</signingtimeoffset>"
           "<reservedsigncontentsize>12a</reservedsigncontentsize><reservedsigncontentsize/>"),
       true,
       [](CSwisscomResponse& r) {
         // "30 s" leaves the 30 read just before it, and "12a" and the empty element leave the
         // size at its default. The error code is read more loosely: there 12abc gives 12.
         EXPECT_EQ(30, r.GetSigningTimeOffsetSeconds());
         EXPECT_EQ(0u, r.GetReservedSignContentSize());
       }},
      // Beyond the field: never its low 32 bits (4294967297 would be 1).
      {"numbers beyond their field are not wrapped",
       Doc("<errorcode>4294967297</errorcode><signingtimeoffset>30</signingtimeoffset>"
           "<signingtimeoffset>4294967297</signingtimeoffset><reservedsigncontentsize>20000"
           "</reservedsigncontentsize><reservedsigncontentsize>4294967297</reservedsigncontentsize>"
           "<reservedsigncontentsize>-1</reservedsigncontentsize>"),
       true,
       [](CSwisscomResponse& r) {
         // 4294967297 is 2^32 + 1. The error code stops at the largest 32-bit signed value,
         // whereas the offset and the size keep what the earlier elements stored, 30 and 20000.
         // The size also refuses -1 rather than turning it into a huge unsigned number.
         EXPECT_EQ(2147483647, r.GetErrorcode());
         EXPECT_EQ(30, r.GetSigningTimeOffsetSeconds());
         EXPECT_EQ(20000u, r.GetReservedSignContentSize());
       }},
      {"values of this dialect",
       Doc("<errormsg>failed</errormsg><errorminor>detail</errorminor><aptransid>T1</aptransid>"
           "<serialnumber>SN</serialnumber><resulttype>processid</resulttype>"
           "<signprocessstate>waiting</signprocessstate><signprocessid>S1</signprocessid>"),
       true,
       [](CSwisscomResponse& r) {
         EXPECT_EQ("detail", r.GetMinorerror());
         EXPECT_EQ("T1", r.GetAPTransid());
         EXPECT_EQ("SN", r.GetSerialnumber());
         // The words are stored as numbers: processid becomes 4 and, for the state, waiting
         // becomes 1.
         EXPECT_EQ(4, r.GetResulttype());
         EXPECT_EQ(1, r.GetSignProcessState());
         EXPECT_EQ("S1", r.GetSignProcessID());
       }},
      {"static certificate: only its own names inside it",
       Doc("<staticcertinfo><sci_subject>CN=Static</sci_subject><sci_subject_co>CH</sci_subject_co>"
           "<sci_subject_email>s@example.test</sci_subject_email><success>true</success></staticcertinfo>"
           "<sci_subject>CN=Outside</sci_subject>"),
       true,
       [](CSwisscomResponse& r) {
         // The later sci_subject outside the block must not replace this one, and the success
         // inside the block must not reach the reply's own flag.
         EXPECT_EQ("CN=Static", r.GetStatiCertSubjectName());
         EXPECT_EQ("CH", r.GetStatiCertSubjectCountry());
         EXPECT_EQ("s@example.test", r.GetStatiCertSubjectEmail());
         EXPECT_FALSE(r.IsSuccess());
       }},
      {"elements out of place are passed over",
       Doc("<signdata>AAAA</signdata><certid>x</certid><data>info</data><signature><success>true</success>"
           "</signature><unknown><errorcode>5</errorcode></unknown>"),
       true,
       [](CSwisscomResponse& r) {
         // Each of these elements sits under the wrong parent: signdata, certid and data directly
         // under the root, success inside signature, errorcode inside an unknown element. The
         // document is still accepted, but the record keeps its defaults.
         EXPECT_FALSE(r.IsSuccess());
         EXPECT_EQ(0, r.GetSigndataLen());
         EXPECT_EQ("", r.GetInformation());
         EXPECT_EQ(0, r.GetErrorcode());
       }},
      {"signature, certificates and information",
       Doc("<signature><signdata>3q2+7w==</signdata><signdata>!!</signdata><signcert><certid>a</certid></signcert>"
           "<signcert><CertType>qualfied</CertType><rawdata>AQID</rawdata><validfrom>no date</validfrom></signcert>"
           "<ocspcert><serialnum>9</serialnum></ocspcert></signature><certificates><certificate/>"
           "<certificate><serialnum>1</serialnum><serialnumber>2</serialnumber></certificate></certificates>"
           "<certificates><certificate/></certificates><information><data>1.0</data></information>"),
       true,
       [](CSwisscomResponse& r) {
         EXPECT_EQ(0, r.GetSigndataLen()) << "the second signdata decodes to nothing";
         ASSERT_NE(nullptr, r.GetSignerCertificate());
         // The second signcert replaces the first as a whole. Were the two merged, the certid "a"
         // of the first would still be here.
         EXPECT_EQ("", r.GetSignerCertificate()->GetCertID());
         EXPECT_EQ(3, r.GetSignerCertificate()->GetCertType());
         // AQID decodes to the three bytes 01 02 03.
         EXPECT_EQ(3, r.GetSignerCertificate()->GetCertdataLen());
         EXPECT_FALSE(r.GetSignerCertificate()->GetValidfrom().IsValid());
         EXPECT_EQ(0, r.GetSignerCertificate()->GetSigningTimeOffsetSeconds());
         EXPECT_EQ(nullptr, r.GetSignerTSCertificate());
         ASSERT_NE(nullptr, r.GetSignerOCSPCertificate());
         EXPECT_EQ("9", r.GetSignerOCSPCertificate()->GetSerialnum());
         ASSERT_NE(nullptr, r.GetCertificates());
         // The blocks add up: two certificates from the first and one from the second. An empty
         // certificate element counts as an entry too.
         ASSERT_EQ(3u, r.GetCertificates()->GetCount());
         // Index 1 is the second certificate of the first block. Its serialnumber element does not
         // overwrite the value from serialnum.
         EXPECT_EQ("1", static_cast<CSwisscomCertInfo*>(r.GetCertificates()->Item(1)->GetData())->GetSerialnum());
         EXPECT_EQ("1.0", r.GetInformation());
       }},
      {"declared ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Doc("<errormsg>Gr\xF6\xDF" "e</errormsg>"), true,
       [](CSwisscomResponse& r) { EXPECT_EQ(wxString::FromUTF8("Größe"), r.GetErrormessage()); }},
  };
  return rows;
}

}  // namespace

// Runs the rows through the reader as bytes, which lets the encoding declared in a document take
// effect; the next test covers the form that takes text.
TEST(SwisscomReplyDocument, ReadFromItsBytes) {
  ReadReplyRows<CSwisscomXMLResponseParser>(ReplyRows());
}

TEST(SwisscomReplyReader, NodeTableTextFormAndForeignRecords) {
  EXPECT_EQ("Swisscomresponse", CSwisscomXMLResponseParser::GetNodeName(1));
  // Numbers without a node give an empty name: 0, the gap at 8, and the values just outside the
  // table, which ends at 49.
  for (int id : {0, 8, -1, 50}) EXPECT_EQ("", CSwisscomXMLResponseParser::GetNodeName(id)) << id;
  EXPECT_EQ("x509crldata", CSwisscomXMLResponseParser::GetNodeName(33));
  EXPECT_EQ("signingtimeoffset", CSwisscomXMLResponseParser::GetNodeName(49));
  EXPECT_EQ(45, CSwisscomXMLResponseParser::GetNodeID("StaticCertInfo", 0));
  // The second argument restricts the lookup: below 45, the static certificate, success is unknown
  // and gives 0. A negative value such as -3 does not restrict it, so success is found as 2.
  EXPECT_EQ(0, CSwisscomXMLResponseParser::GetNodeID("success", 45));
  EXPECT_EQ(2, CSwisscomXMLResponseParser::GetNodeID("success", -3));
  // Names match as a whole, so serialnum is not taken for the longer serialnumber.
  EXPECT_EQ(18, CSwisscomXMLResponseParser::GetNodeID("serialnum", 0));
  EXPECT_EQ(40, CSwisscomXMLResponseParser::GetNodeID("serialnumber", 0));
  EXPECT_EQ(0, CSwisscomXMLResponseParser::GetNodeID("", 0));

  CSwisscomXMLResponseParser parser;
  CSwisscomResponse reply;
  ASSERT_TRUE(parser.ParseResponse(wxString::FromUTF8("<Swisscomresponse><errormsg>Größe</errormsg></Swisscomresponse>"),
                                   &reply));
  EXPECT_EQ(wxString::FromUTF8("Größe"), reply.GetErrormessage());
  // A reply of another type, a null record and a null stream are each refused with false.
  ForeignReply other;
  EXPECT_FALSE(parser.ParseResponse(wxString("<Swisscomresponse/>"), &other));
  EXPECT_FALSE(parser.ParseResponse(wxString("<Swisscomresponse/>"), nullptr));
  EXPECT_FALSE(parser.ParseResponse(static_cast<wxInputStream*>(nullptr), &reply));
}

}  // namespace remotetest::swisscomdocumentstest
