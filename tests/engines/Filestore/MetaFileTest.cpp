// Metafiles: the CSV and XML readers, and which file a document takes.
#include <unistd.h>

#include "HotFolderTestSupport.h"
#include "config/entities/CPDFSignatureAttributes.h"
#include "engines/Filestore/CSVMetaFile.h"
#include "engines/Filestore/XMLMetaFile.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "util/Limits.h"

using namespace hotfolder;
using Tollomar::Configuration::CConfiguration;

namespace {

// The five fields a metafile can carry, in the order of a CSV record, so that one comparison
// checks a whole reading.
struct Values {
  std::string reason, location, recipient, subject, body;
  bool operator==(const Values& o) const {
    return reason == o.reason && location == o.location && recipient == o.recipient && subject == o.subject &&
           body == o.body;
  }
};

// gtest prints a failed comparison through this; the bars keep an empty field visible, as in
// [Checked||||].
std::ostream& operator<<(std::ostream& out, const Values& v) {
  return out << "[" << v.reason << "|" << v.location << "|" << v.recipient << "|" << v.subject << "|"
             << v.body << "]";
}

// Runs one reader over `bytes` and collects what its getters then return; `ok` receives what
// process() returned. Only reason and location get a configured default, and neither is empty, so
// a field a record emptied can be told from one it never touched: "Checked|" yields an empty
// location, not "Default place".
Values Read(IMetaFile& reader, const std::string& bytes, bool* ok) {
  // The cast gives the null pointer a type, which selects the constructor taking a configuration
  // pointer.
  CConfiguration config(static_cast<const CConfiguration*>(nullptr));
  config.GetPDFSignatureAttributes()->SetReason("Default reason");
  config.GetPDFSignatureAttributes()->SetLocation("Default place");
  reader.initialize(&config);
  *ok = reader.process(bytes);
  // The order must follow the members of Values, since all five are strings and a swap would still
  // compile.
  return {S(reader.getReason()), S(reader.getLocation()), S(reader.getRecipient()), S(reader.getSubject()),
          S(reader.getBody())};
}

std::string Repeated(const std::string& text, size_t count) {
  std::string all;
  for (size_t i = 0; i < count; ++i) all += text;
  return all;
}

}  // namespace

TEST(MetaFile, CsvAndXmlReaders) {
  toltest::TempDir dir("tol-meta");
  // What a reading yields when no value was taken from the metafile. It goes with either result: a
  // file of comments succeeds with it, a foreign XML root fails with it.
  const Values defaults{"Default reason", "Default place", "", "", ""};
  const struct {
    const char* name;
    bool xml;
    std::string content;
    bool ok;
    Values values;
  } cases[] = {
      {"later records override", false, "Approved|Berlin\nChecked|\n", true, {"Checked", "", "", "", ""}},
      {"no separator sets nothing", false, "Approved\n", true, defaults},
      {"comments and blank lines", false, ";Approved|Berlin\n\n   \n", true, defaults},
      {"a leading blank belongs to the reason",
       false,
       " ;Approved|Berlin",
       true,
       {" ;Approved", "Berlin", "", "", ""}},
      {"sixth field dropped", false, "a|b|c|d|e|f\n", true, {"a", "b", "c", "d", "e"}},
      {"trailing blanks and CR LF",
       false,
       "Approved|Berlin   \r\n",
       true,
       {"Approved", "Berlin", "", "", ""}},
      {"xml",
       true,
       "<MetaInformation><Reason>Approved</Reason><Location>Berlin</Location></MetaInformation>",
       true,
       {"Approved", "Berlin", "", "", ""}},
      {"xml names ignore case, last wins",
       true,
       "<metainformation><REASON/><Location>A</Location><location>B</location><BODY>text</BODY>"
       "<Subject>s</Subject><Recipient>r</Recipient></metainformation>",
       true,
       {"", "B", "r", "s", "text"}},
      {"xml with another root", true, "<Meta><Reason>Approved</Reason></Meta>", false, defaults},
      {"csv text read as xml", true, "Approved|Berlin\n", false, defaults},
      // Within the size cap, but deeper than the toolkit's tree can be
      // freed on a thread's stack.
      {"xml nested 140000 deep", true,
       "<MetaInformation>" + Repeated("<a>", 140000) + Repeated("</a>", 140000) + "</MetaInformation>", false,
       defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New readers for each case, so no value of an earlier one can carry over.
    CSVMetaFile csv;
    XMLMetaFile xml;
    bool ok = false;
    const Values values = c.xml ? Read(xml, c.content, &ok) : Read(csv, c.content, &ok);
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(c.values, values);
  }
  // Past the cap: not read.
  CSVMetaFile csv;
  bool ok = true;
  // The text is nine bytes over the cap and opens with a valid record, so a reader that took just
  // the part within the cap would show "Big" instead of the defaults.
  EXPECT_EQ(defaults, Read(csv, "Big|Here\n" + std::string(Tollomar::Limits::kMaxMetaFileBytes, ';'), &ok));
  EXPECT_FALSE(ok);
}

// No worker runs, so the test calls the engine's metadata step itself. The documents are never
// created: the metafile is found from the document's path alone.
TEST_F(HotFolderTest, DocumentMetafileBeforeFolderParameters) {
  ASSERT_TRUE(Start([](CConfiguration&, CFilestoreProperties& p) {
    p.SetUseMetafile(true);
    p.SetMetaFileFormat(0);
  }));
  Put(In("a.pdf.task"), "Own|Here\n");
  Put(In(".params"), "Folder|There\n");
  // Competes with the parameters of the folder above: sub/b.pdf must get "Sub", not "Folder".
  Put(In("sub/.params"), "Sub|Below\n");
  // A valid record behind the link, so following it would show as the reason "Secret".
  Put(In("elsewhere.txt"), "Secret|Elsewhere\n");
  ASSERT_EQ(0, symlink(In("elsewhere.txt").c_str(), In("c.pdf.task").c_str()));
  const struct {
    const char* document;
    const char* reason;
    // Compared as a whole, so order and number count too: for c.pdf the refusal comes before the
    // event of the folder's parameters.
    std::vector<int> ids;
  } cases[] = {
      {"a.pdf", "Own", {10379, 10231}},
      {"b.pdf", "Folder", {10373, 10231}},
      {"sub/b.pdf", "Sub", {10373, 10231}},
      // A link is not read; the folder's parameters apply.
      {"c.pdf", "Folder", {METAFILE_REFUSED, 10373, 10231}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // Drops the events of the start and of the case before, which would otherwise stand in front
    // of the expected ids.
    events.Clear();
    std::unique_ptr<CTaskDescriptor> task(engine->PrepareTaskDescriptor());
    task->processFile(W(In(c.document)));
    engine->ProcessMetaData(task.get());
    EXPECT_EQ(c.reason, S(task->getReason()));
    EXPECT_EQ(c.ids, events.Ids());
  }
}
