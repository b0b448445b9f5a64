// The engine sections of the configuration file. Every section is written
// whatever operation mode is configured, so that switching modes keeps the
// settings of the others.
#include <string>

#include "config/entities/CConfiguration.h"
#include "config/writer/XMLConfigWriter.h"
#include "config/writer/XMLConfigWriterRows.h"

namespace Tollomar {
namespace Configuration {

using namespace rows;

namespace {

// Writes one XML section per processing engine, with folder, behaviour, review or database groups
// as far as that engine has them. A section method checks its arguments, fetches the engine's
// descriptor and returns without output when there is none; otherwise it opens the section, writes
// its rows in a fixed order and closes it. Rows that engines have in common come from the helpers
// below, which write into whatever element is open at the time. The texts here serve only as
// comments beside elements, so editing one can change the wording in several sections but no
// element name or value.
const char kDocuments[] = "Definition of the directories for documents";
const char kIndexfiles[] = "Definition of the directories for indexfiles";
const char kBehaviour[] = "Behaviour settings";
const char kReview[] = "Sampling inspection settings";
const char kDocIn[] = "Input directory for the documents to be signed";
const char kDocOut[] = "Output directory for the signed documents";
const char kDocError[] = "Error directory for the documents for which an error has occurred";
const char kDocBackup[] = "Backup directory for the unsigned documents";
const char kBackupDoc[] = "Backup of documents before signature creation: false, true";
const char kReviewDocuments[] = "Sampling inspection activated: false, true";
const char kOpenDocuments[] = "Open documents automatically: false, true";
const char kProbability[] = "Probability of selection of documents in percent";
const char kCheckEveryBatch[] = "Check at least one document in the batch: false, true";
const char kErrorStrategy[] = "Errorstrategy: REJECT_BATCH, REJECT_DOCUMENT";

// The "index" rows shared by the two text-index engines.
template <typename Engine>
void IndexFolders(CXMLWriter* w, const Engine& e) {
  // Writes into the element the caller has opened and leaves it open, because the XML engine adds
  // two more rows before it closes "index". The template asks for no common base class: any
  // descriptor with these five getters fits, and a missing getter is a compile error.
  Text(w, "in", e.GetIdxSrcDir(), "Input directory for the indexfiles");
  Text(w, "out", e.GetIdxOutDir(), "Output directory for the indexfiles");
  Text(w, "error", e.GetIdxErrDir(), "Error directory for the indexfiles for which an error has occurred");
  Text(w, "spool", e.GetIdxSpoolDir(), "Working directory for the indexfiles");
  Text(w, "backup", e.GetIdxBkupDir(), "Backup directory for the indexfiles");
}

// Opens and closes "documents" itself, unlike the index helper, because neither engine that uses
// it adds rows of its own. The Kodak descriptor names its folder getters differently (GetDocInDir,
// not GetDocSrcDir), so that section writes the same four rows by hand.
template <typename Engine>
void DocumentFolders(CXMLWriter* w, const Engine& e) {
  Open(w, "documents", kDocuments);
  Text(w, "in", e.GetDocSrcDir(), kDocIn);
  Text(w, "out", e.GetDocOutDir(), kDocOut);
  Text(w, "error", e.GetDocErrDir(), kDocError);
  Text(w, "backup", e.GetDocBkupDir(), kDocBackup);
  Close(w);
}

// The first five "behaviour" rows of the two text-index engines.
template <typename Engine>
void IndexBehaviour(const XMLConfigWriter& self, CXMLWriter* w, const Engine& e) {
  // The writer is passed in as `self` because the word coder is a non-static member and this is a
  // free function. The caller owns the surrounding "behaviour" element and may add rows after
  // these five, as the XML engine does.
  Text(w, "errorstrategy", self.EncodeKofaxErrorStrategy(e.GetErrorStrategy()), kErrorStrategy);
  Bool(w, "backupdoc", e.IsBackupEnabled(), kBackupDoc);
  Bool(w, "backupidx", e.IsBackupIndex(), "Backup of indexfile before signature creation: false, true");
  Int(w, "idxpriority", e.GetIdxPriority(), "Search indexfile every n seconds");
  Int(w, "docpriority", e.GetDocPriority(), "Search document every n seconds");
}

// The first four "review" rows of the capture engines.
template <typename Engine>
void ReviewBasics(CXMLWriter* w, const Engine& e) {
  // Leaves "review" open so that the caller can add its own rows and the document type list. The
  // file store section does not use this helper: it has no "checkeverybatch" row.
  Bool(w, "reviewdocuments", e.IsReviewEnabled(), kReviewDocuments);
  Bool(w, "opendocuments", e.IsOpenDocuments(), kOpenDocuments);
  Int(w, "probability", e.GetProbability(), kProbability);
  Bool(w, "checkeverybatch", e.IsCheckEveryBatch(), kCheckEveryBatch);
}

// The "queuedatabase" group of a task queue's section; `what` names the
// database in the comments ("SOAP database", "Database").
void QueueDatabase(CXMLWriter* w, const OdbcSource& source, const std::string& what) {
  // The joined strings are temporaries that live only until the end of each statement, so their
  // c_str() pointers are good for that one call and must not be kept. With `what` as "SOAP
  // database", the second row's comment becomes "SOAP database Data Source Name (dsn)"; element
  // names stay the same for both queues.
  Open(w, "queuedatabase", (what + " settings").c_str());
  Text(w, "dsn", source.GetDSN(), (what + " Data Source Name (dsn)").c_str());
  Text(w, "user", source.GetUser(), (what + " username").c_str());
  Password(w, "password", source.GetPassword(), (what + " password").c_str());
  Close(w);
}

}  // namespace

// The folders sit in one "folders" group here, without the index folders of the text-index
// engines. "priority" and "batchsize" belong to the section itself and are written between the
// "review" and "metafiles" groups, so they must stay outside any inner Open and Close.
void XMLConfigWriter::appendFileStoreToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendFileStoreToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CFilestoreProperties* p = configuration->GetFilestoreProperties();
  if (p == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "filestoreengine", "Filestore engine configuration");

  Open(w, "folders", "Definition of the directories");
  Text(w, "in", p->GetInputdir(), kDocIn);
  Text(w, "out", p->GetOutputdir(), kDocOut);
  Text(w, "backup", p->GetBackupdir(), kDocBackup);
  Text(w, "error", p->GetErrordir(), kDocError);
  Close(w);

  Open(w, "extensions", "Definition of file extensions for non-PDF signatures");
  // The model's getters speak of PKCS7 where the elements say "smime"; the pairing is detached,
  // embedded, timestamp, in the same order on both sides.
  Text(w, "smime-detached", p->GetPKCS7DetachedExt(), "File extension for SMIME detached signatures");
  Text(w, "smime-embedded", p->GetPKCS7EmbeddedExt(), "File extension for SMIME embedded signatures");
  Text(w, "smime-timestamp", p->GetPKCS7TimestampExt(), "File extension for SMIME timestamp signatures");
  Text(w, "digest-signature", p->GetDigestSignatureExt(), "File extension for PKCS#1 signatures");
  Close(w);

  Open(w, "behaviour", kBehaviour);
  // Named "createbackup" here, while the other engines store the same kind of switch as
  // "backupdoc"; the shared comment text does not make the names interchangeable.
  Bool(w, "createbackup", p->IsBackupDocuments(), kBackupDoc);
  Bool(w, "scansubfolders", p->IsRecursiveSearch(), "Search subfolders in input directory: false, true");
  Close(w);

  Open(w, "review", kReview);
  Bool(w, "reviewdocuments", p->IsReviewEnabled(), kReviewDocuments);
  Bool(w, "opendocuments", p->IsOpenDocuments(), kOpenDocuments);
  Int(w, "probability", p->GetProbability(), kProbability);
  // Adds a complete "doctypes" group inside the still open "review", even when the list is null or
  // empty.
  appendDocTypeListToWriter(w, p->GetDoctypes());
  Close(w);

  Int(w, "priority", p->GetPriority(), "Search every n seconds");
  Int(w, "batchsize", p->GetBatchsize(), "Maximum number of documents per search");

  Open(w, "metafiles", "Definition for additional control files");
  Bool(w, "enabled", p->IsUseMetafile(), "Enable additional control files: false, true");
  Text(w, "extension", p->GetMetaFileExt(), "Additional control files extension");
  // The model holds a number but the file holds a word, so the value passes through the coder
  // first; the comment lists the words it can give.
  Text(w, "format", EncodeMetaFileFormat(p->GetMetaFileFormat()),
       "Additional control files format: XML, CSV");
  Text(w, "outdir", p->GetMetaFileOutdir(), "Ouput directory for additional control files");
  Bool(w, "mailer", p->IsUseMailer(), "not used");
  Close(w);

  Close(w);
}

// Built almost wholly from the shared helpers: "index" and "behaviour" hold just the common rows.
// A row added to one of those helpers therefore appears in the XML capture section as well.
void XMLConfigWriter::appendKofaxToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendKofaxToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CKofaxEngineDescriptor* e = configuration->GetKofaxEngineDescriptor();
  if (e == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "kofax", "Kofax Textplus engine configuration");

  Open(w, "index", kIndexfiles);
  IndexFolders(w, *e);
  Close(w);

  DocumentFolders(w, *e);

  Open(w, "behaviour", kBehaviour);
  IndexBehaviour(*this, w, *e);
  Close(w);

  Open(w, "review", kReview);
  ReviewBasics(w, *e);
  appendDocTypeListToWriter(w, e->GetDoctypes());
  Close(w);

  Close(w);
}

// Has the same four groups as the text engine, but three of them go on after the shared rows. The
// extra rows must come before the group's Close, or they would land directly under "kofax_xml".
void XMLConfigWriter::appendKofaxXMLToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendKofaxXMLToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CKofaxXmlEngineDescriptor* e = configuration->GetKofaxXmlEngineDescriptor();
  if (e == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "kofax_xml", "Capture xml engine configuration");

  Open(w, "index", kIndexfiles);
  IndexFolders(w, *e);
  // Only this engine stores paths for finding the two IDs; they follow the five folder rows in the
  // same "index" element.
  Text(w, "xpath_batchid", e->GetXpathBatch(), "XML path to the Batch-ID");
  Text(w, "xpath_docid", e->GetXpathDoc(), "XML path to the Document-ID");
  Close(w);

  DocumentFolders(w, *e);

  Open(w, "behaviour", kBehaviour);
  IndexBehaviour(*this, w, *e);
  // From here on the rows belong to this engine alone; the five shared ones, "errorstrategy" to
  // "docpriority", are already written.
  Bool(w, "stopafterindex", e->IsStopAfterIndex(),
       "Stop signature session after processing the indexfile: false, true");
  Bool(w, "docsinsubdir", e->IsDocsInBatchSubdir(),
       "Documents are located in a subfolder (Batch-ID is the folder name): false, true");
  Text(w, "subdirprefix", e->GetBatchSubdirPrefix(), "Prefix for subfolders");
  Text(w, "subdirsuffix", e->GetBatchSubdirSuffix(), "Suffix for subfolders");
  Bool(w, "delemptysubdir", e->IsRemoveEmptyBachtSubdir(),
       "Delete empty input folders after batch processing: false, true");
  Bool(w, "delidxfilesbysuccess", e->IsRemoveIdxFilesBySuccess(),
       "Delete indexfile after successful processing: false, true");
  Close(w);

  Open(w, "review", kReview);
  ReviewBasics(w, *e);
  // These four switches follow the shared review rows and precede the type list, which is last in
  // "review" for all capture engines.
  Bool(w, "reviewfirst", e->IsReviewFirstDocEnabled(), "Check the first document of each batch: false, true");
  Bool(w, "reviewlast", e->IsReviewLastDocEnabled(), "Check the last document of each batch: false, true");
  Bool(w, "useinternalpdfviewer", e->IsUseInternalPDFViewer(),
       "Use the internal viewer for PDF documents: false, true");
  Bool(w, "reviewbeforesign", e->IsReviewBeforeSign(),
       "Review documents before start signing batch: false, true");
  appendDocTypeListToWriter(w, e->GetDoctypes());
  Close(w);

  Close(w);
}

// There is no "index" group, and a single "priority" row takes the place of the separate index and
// document intervals. The review part can still use the shared helper because this descriptor
// offers the same four getters.
void XMLConfigWriter::appendKodakToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendKodakToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CKodakEngineDescriptor* e = configuration->GetKodakEngineDescriptor();
  if (e == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "kodak", "Kodak Capture Pro engine configuration");

  Open(w, "documents", kDocuments);
  Text(w, "in", e->GetDocInDir(), kDocIn);
  Text(w, "out", e->GetDocOutDir(), kDocOut);
  Text(w, "error", e->GetDocErrorDir(), kDocError);
  Text(w, "backup", e->GetDocBackupDir(), kDocBackup);
  Close(w);

  Open(w, "behaviour", kBehaviour);
  // The file's reader knows only the two Kofax words; the Kodak engine's
  // third strategy is written as the first, as it always was.
  Text(w, "errorstrategy", EncodeKofaxErrorStrategy(e->GetErrorStrategy()), kErrorStrategy);
  Bool(w, "backupdoc", e->IsBackupEnabled(), kBackupDoc);
  Int(w, "priority", e->GetPriority(), "Search document every n seconds");
  Close(w);

  Open(w, "review", kReview);
  ReviewBasics(w, *e);
  appendDocTypeListToWriter(w, e->GetDoctypes());
  Close(w);

  Close(w);
}

// A flat section: the three rows sit directly under "networkengine", so a single Close ends it.
void XMLConfigWriter::appendNetworkToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendNetworkToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const NetworkConnectorEngineProperties* e = configuration->GetNetworkConnectorEngineProperties();
  if (e == nullptr) return;
  Open(writer, "networkengine", "Network connector engine configuration");
  Text(writer, "basedir", e->GetInputdir(), "Working Directory for the documents");
  Text(writer, "backupdir", e->GetBackupdir(), kDocBackup);
  Bool(writer, "backupdoc", e->IsBackupDocuments(), kBackupDoc);
  Close(writer);
}

// Like the Pro section, it is fed from a database queue and not from folders, so it stores an ID
// and a data source instead of directories.
void XMLConfigWriter::appendSOAPToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendSOAPToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CSOAPNodeDescriptor* e = configuration->GetSOAPDescriptor();
  if (e == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "soapengine", "SOAP engine configuration");
  Int(w, "engine-id", e->GetEngineId(), "SOAP engine ID in the database");
  // The descriptor itself is passed as the OdbcSource, so the connection data is read straight
  // from it and no separate object is needed. The helper closes its group, which puts "priority"
  // back under "soapengine".
  QueueDatabase(w, *e, "SOAP database");
  Int(w, "priority", e->GetPriority(), "Search task every n seconds");
  Close(w);
}

// Two IDs, site and node, come before the database group, where the SOAP section has one. No
// search interval is written here.
void XMLConfigWriter::appendTolProToWriter(CXMLWriter* writer, const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendTolProToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CTolProNodeDescriptor* e = configuration->GetTolProDescriptor();
  if (e == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "tollomarpro", "Tollomar Pro engine configuration");
  Int(w, "site-id", e->GetSiteId(), "Site ID in the database");
  Int(w, "node-id", e->GetNodeId(), "Node ID in the database");
  QueueDatabase(w, *e, "Database");
  Close(w);
}

// Takes the list instead of the configuration, so that each engine can pass its own. The caller
// must have opened the parent element; this method adds one balanced group to it and leaves the
// parent open.
void XMLConfigWriter::appendDocTypeListToWriter(CXMLWriter* writer, const wxList* doctypes) const {
  SectionTrace trace(logger, "appendDocTypeListToWriter");
  if (writer == nullptr) return;
  Open(writer, "doctypes", "List of document type definitions");
  // The check lies inside the group, so a null list and an empty one give the same result:
  // "doctypes" without children.
  if (doctypes != nullptr) {
    for (wxList::compatibility_iterator node = doctypes->GetFirst(); node; node = node->GetNext()) {
      // The list does not know its element type and the cast is unchecked, so it must hold
      // CDocTypeDscr pointers and nothing else.
      const auto* type = static_cast<const CDocTypeDscr*>(node->GetData());
      // A null entry is passed over before its element is opened: three nodes with one null give
      // two "filetype" elements.
      if (type == nullptr) continue;
      Open(writer, "filetype", "Document type definition");
      Text(writer, "name", type->GetName(), "Document type name");
      Text(writer, "extension", type->GetExtension(), "Document extension");
      Text(writer, "mode", EncodeOpenmode(type->GetOpenMode()), "Document open mode: DISABLED, OPEN");
      Close(writer);
    }
  }
  Close(writer);
}

}  // namespace Configuration
}  // namespace Tollomar
