// Every value a loaded configuration holds, as named text fields, so that
// tests can compare whole configurations or pick single fields.
#ifndef TOL_TESTS_CONFIG_READER_CONFIGSNAPSHOT_H
#define TOL_TESTS_CONFIG_READER_CONFIGSNAPSHOT_H

#include <map>
#include <string>

#include "../ConfigTestUtil.h"
#include "config/entities/CConfiguration.h"

namespace configtest {

using Snapshot = std::map<std::string, std::string>;

// Flattens a loaded configuration into a sorted map from dotted names to text, so that tests can
// compare all of it or look up one value. TakeSnapshot first enters the values that the
// configuration itself holds, then adds a group of keys for each descriptor that is present. Lists
// and closely related values are joined into one text. PositionList does this for signature
// positions: eight parts split by bars, a semicolon after each position, in list order, and an
// empty text for an empty list. Its list pointer must not be null.
inline std::string PositionList(const wxList* list) {
  std::string out;
  // wxList hands out untyped data, so the cast below relies on the list holding nothing but
  // signature positions. A position with only the name A reads "A||0|0|1|0|0|true;" when it is the
  // default.
  for (wxList::compatibility_iterator n = list->GetFirst(); n; n = n->GetNext()) {
    auto* p = static_cast<Tollomar::Configuration::CSignaturePosition*>(n->GetData());
    out += S(p->getName()) + "|" + S(p->getDefinition()) + "|" + I(p->getAnchor()) + "|" + I(p->getPage()) +
           "|" + I(p->getPagePosition()) + "|" + I(p->getXPosition()) + "|" + I(p->getYPosition()) + "|" +
           B(p->getDefault()) + ";";
  }
  return out;
}

// Fields of descriptors the configuration does not hold are left out.
inline Snapshot TakeSnapshot(const Tollomar::Configuration::CConfiguration& c) {
  // These keys are in every snapshot, whatever the configuration holds. The position list is
  // passed on without a null check, so the configuration must have one, even if it is empty.
  Snapshot s = {
      {"storecomments", B(c.IsStoreXMLComments())},
      {"passwordencoding", I(c.GetPasswordEncoding())},
      {"operationmode", I(c.GetOperationMode())},
      {"cspmode", I(c.GetCSPMode())},
      {"digestalgo", I(c.GetDigestAlgo())},
      {"language", I(c.GetLanguage())},
      {"minimizetotray", B(c.IsMinimizeToTray())},
      {"showsplash", B(c.IsShowSplash())},
      {"showtoolbar", B(c.IsShowToolBar())},
      {"showstatusbar", B(c.IsShowStatusBar())},
      {"showlogwindow", B(c.IsShowLogWindow())},
      {"signcertinfofile", S(c.GetSignCertInfoFile())},
      {"threshold.eventview", I(c.GetEvtViewThreshold())},
      {"threshold.email", I(c.GetEmailThreshold())},
      {"logger.type", I(c.GetLoggerTypeId())},
      {"logger.location", S(c.GetLogLocation())},
      {"logger.withoutts", B(c.GetCurrentLogFileWithoutTimestamp())},
      {"logger.cleanupdeadlinedays", I(c.GetLogFileCleanUpDeadlineDays())},
      {"autostart.active", B(c.IsAutostart())},
      {"autostart.hint", B(c.IsAutostartHint())},
      {"autostart.certificate", S(c.GetAutostartCertificate())},
      {"autostart.searchstrategy", I(c.GetAutostartCertificateSearchStrategy())},
      {"cert.displayqualifiedcertsonly", B(c.IsDisplayQualifiedCertsOnly())},
      {"cert.enabletimestampfunction", B(c.IsEnableTimestampFunction())},
      {"cert.autoselectsinglecert", B(c.IsAutoSelectSingleCert())},
      {"positions", PositionList(c.GetPositions())},
  };
  // A null descriptor adds no keys at all. A test can thus tell a descriptor that is absent from
  // one whose values are empty, provided it looks keys up with find or at; the [] operator would
  // create the key with an empty text.
  if (auto* r = c.GetRemoteConnDescriptor()) {
    s["remoteconn.activated"] = B(r->IsActivated());
    s["remoteconn.port"] = I(r->GetPort());
    s["remoteconn.interfacetype"] = I(r->GetInterfaceType());
    s["remoteconn.evtthreshold"] = I(r->GetEvtThreshold());
    // Accounts are joined as name and password, for example "anna|Secret;anna|other;", so their
    // order and number are part of the comparison.
    s["remoteconn.users"] = Users(r->GetUsers());
  }
  // This port is stored apart from those of the remote connector, the remote signature and the
  // proxy, which lets a test see which object a port element reached.
  if (auto* e = c.GetEmailAccount()) {
    s["email.sendername"] = S(e->GetSenderName());
    s["email.sendermail"] = S(e->GetSenderMail());
    s["email.recipient"] = S(e->GetRecipient());
    s["email.replyto"] = S(e->GetReplyto());
    s["email.server"] = S(e->GetServer());
    s["email.port"] = I(e->GetPort());
    s["email.authentication"] = B(e->IsAuthentication());
    s["email.user"] = S(e->GetUser());
    s["email.passwd"] = S(e->GetPasswd());
  }
  if (auto* d = c.GetLogDSN()) {
    s["logdsn.dsn"] = S(d->GetDSN());
    s["logdsn.user"] = S(d->GetUser());
    s["logdsn.password"] = S(d->GetPassword());
  }
  if (auto* k = c.GetSignatureSessionConstraint()) {
    s["constraint.mode"] = I(k->GetMode());
    s["constraint.limit"] = I(k->GetLimit());
  }
  // The "signature." and "mapping." keys come from the same object, so they are present or absent
  // together.
  if (auto* m = c.GetSignatureMode()) {
    s["signature.checksignatures"] = B(m->IsCheckSignature());
    s["signature.checkonlylastsignature"] = B(m->IsCheckOnlyLastSignature());
    s["signature.addcertchain"] = B(m->IsAddCertChainToSignature());
    s["signature.sslcapath"] = S(m->GetSSLCAPath());
    s["mapping.pdf"] = I(m->GetPDFMode());
    s["mapping.image"] = I(m->GetImageMode());
    s["mapping.xml"] = I(m->GetXMLMode());
    s["mapping.binary"] = I(m->GetBinaryMode());
    s["mapping.digest"] = I(m->GetDigestMode());
  }
  if (auto* a = c.GetPDFSignatureAttributes()) {
    s["pdf.reason"] = S(a->GetReason());
    s["pdf.location"] = S(a->GetLocation());
    s["pdf.contact"] = S(a->GetContact());
    s["pdf.tsa"] = S(a->GetTimestampURL());
    s["pdf.adddssinfos"] = B(a->IsAddDSSInfos());
    s["pdf.addcacertdssinfos"] = I(a->GetAddCACertDSSInfos());
    s["pdf.lockaftersigning"] = B(a->IsLockAfterSign());
    s["pdf.ignorepngtransparency"] = B(a->isIgnorePNGTransparency());
  }
  // Not to be confused with the "remoteconn." group above: this descriptor is a different object
  // with its own port and its own activated switch.
  if (auto* r = c.GetRemoteSignDescriptor()) {
    s["remotesign.activated"] = B(r->IsActivated());
    s["remotesign.connector"] = I(r->GetConnectorType());
    s["remotesign.signtype"] = I(r->GetSignatureType());
    s["remotesign.nocertselection"] = B(r->IsNoCertSelection());
    s["remotesign.host"] = S(r->GetHost());
    s["remotesign.port"] = I(r->GetPort());
    s["remotesign.username"] = S(r->GetUser());
    s["remotesign.useremail"] = S(r->GetEmail());
    s["remotesign.password"] = S(r->GetPassword());
    s["remotesign.showlogindialog"] = B(r->IsShowLoginDlg());
  }
  // The prefix is the short "fs.", while the section in the file is called filestoreengine.
  if (auto* f = c.GetFilestoreProperties()) {
    s["fs.in"] = S(f->GetInputdir());
    s["fs.out"] = S(f->GetOutputdir());
    s["fs.backup"] = S(f->GetBackupdir());
    s["fs.error"] = S(f->GetErrordir());
    s["fs.smime-detached"] = S(f->GetPKCS7DetachedExt());
    s["fs.smime-embedded"] = S(f->GetPKCS7EmbeddedExt());
    s["fs.smime-timestamp"] = S(f->GetPKCS7TimestampExt());
    s["fs.digest-signature"] = S(f->GetDigestSignatureExt());
    s["fs.createbackup"] = B(f->IsBackupDocuments());
    s["fs.scansubfolders"] = B(f->IsRecursiveSearch());
    s["fs.reviewdocuments"] = B(f->IsReviewEnabled());
    s["fs.opendocuments"] = B(f->IsOpenDocuments());
    s["fs.probability"] = I(f->GetProbability());
    // One entry is name, extension and mode number, as in "a|x|2;b|x|2;c|y|1;". Order and
    // duplicates stay visible, and no types give an empty text.
    s["fs.doctypes"] = DocTypes(f->GetDoctypes());
    s["fs.priority"] = I(f->GetPriority());
    s["fs.batchsize"] = I(f->GetBatchsize());
    s["fs.metafiles.enabled"] = B(f->IsUseMetafile());
    s["fs.metafiles.extension"] = S(f->GetMetaFileExt());
    s["fs.metafiles.format"] = I(f->GetMetaFileFormat());
    s["fs.metafiles.outdir"] = S(f->GetMetaFileOutdir());
    s["fs.metafiles.mailer"] = B(f->IsUseMailer());
  }
  if (auto* k = c.GetKofaxEngineDescriptor()) {
    // Folders are joined in a fixed order: source, output, error, spool, backup. Document folders
    // have no spool part, so they give four parts and not five. Changing the order breaks the
    // expected texts of tests that compare the joined value.
    s["kofax.index"] = S(k->GetIdxSrcDir()) + "|" + S(k->GetIdxOutDir()) + "|" + S(k->GetIdxErrDir()) + "|" +
                       S(k->GetIdxSpoolDir()) + "|" + S(k->GetIdxBkupDir());
    s["kofax.documents"] = S(k->GetDocSrcDir()) + "|" + S(k->GetDocOutDir()) + "|" + S(k->GetDocErrDir()) +
                           "|" + S(k->GetDocBkupDir());
    s["kofax.errorstrategy"] = I(k->GetErrorStrategy());
    s["kofax.backupdoc"] = B(k->IsBackupEnabled());
    s["kofax.backupidx"] = B(k->IsBackupIndex());
    s["kofax.idxpriority"] = I(k->GetIdxPriority());
    s["kofax.docpriority"] = I(k->GetDocPriority());
    s["kofax.review"] = B(k->IsReviewEnabled()) + "|" + B(k->IsOpenDocuments()) + "|" +
                        I(k->GetProbability()) + "|" + B(k->IsCheckEveryBatch());
    s["kofax.doctypes"] = DocTypes(k->GetDoctypes());
  }
  // The keys start with "kx." to keep them apart from the "kofax." group, which has many of the
  // same endings but reads another descriptor.
  if (auto* k = c.GetKofaxXmlEngineDescriptor()) {
    s["kx.index"] = S(k->GetIdxSrcDir()) + "|" + S(k->GetIdxOutDir()) + "|" + S(k->GetIdxErrDir()) + "|" +
                    S(k->GetIdxSpoolDir()) + "|" + S(k->GetIdxBkupDir());
    s["kx.xpath"] = S(k->GetXpathBatch()) + "|" + S(k->GetXpathDoc());
    s["kx.documents"] = S(k->GetDocSrcDir()) + "|" + S(k->GetDocOutDir()) + "|" + S(k->GetDocErrDir()) + "|" +
                        S(k->GetDocBkupDir());
    s["kx.errorstrategy"] = I(k->GetErrorStrategy());
    s["kx.backupdoc"] = B(k->IsBackupEnabled());
    s["kx.backupidx"] = B(k->IsBackupIndex());
    s["kx.idxpriority"] = I(k->GetIdxPriority());
    s["kx.docpriority"] = I(k->GetDocPriority());
    s["kx.stopafterindex"] = B(k->IsStopAfterIndex());
    // Four parts: the switch for batch subfolders, their prefix and suffix, and the switch that
    // removes empty ones.
    s["kx.subdir"] = B(k->IsDocsInBatchSubdir()) + "|" + S(k->GetBatchSubdirPrefix()) + "|" +
                     S(k->GetBatchSubdirSuffix()) + "|" + B(k->IsRemoveEmptyBachtSubdir());
    s["kx.delidxfilesbysuccess"] = B(k->IsRemoveIdxFilesBySuccess());
    s["kx.review"] = B(k->IsReviewEnabled()) + "|" + B(k->IsOpenDocuments()) + "|" + I(k->GetProbability()) +
                     "|" + B(k->IsCheckEveryBatch());
    s["kx.reviewfirstlast"] = B(k->IsReviewFirstDocEnabled()) + "|" + B(k->IsReviewLastDocEnabled());
    s["kx.useinternalpdfviewer"] = B(k->IsUseInternalPDFViewer());
    s["kx.reviewbeforesign"] = B(k->IsReviewBeforeSign());
    s["kx.doctypes"] = DocTypes(k->GetDoctypes());
  }
  if (auto* k = c.GetKodakEngineDescriptor()) {
    // With no folder set this reads "|||": three bars between four empty parts. The descriptor
    // gives no index folders here, only document folders.
    s["kodak.documents"] = S(k->GetDocInDir()) + "|" + S(k->GetDocOutDir()) + "|" + S(k->GetDocErrorDir()) +
                           "|" + S(k->GetDocBackupDir());
    s["kodak.errorstrategy"] = I(k->GetErrorStrategy());
    s["kodak.backupdoc"] = B(k->IsBackupEnabled());
    s["kodak.priority"] = I(k->GetPriority());
    // The review switch has to stay the first part, because the review switch test compares only
    // the front of this text with "true" or "false".
    s["kodak.review"] = B(k->IsReviewEnabled()) + "|" + B(k->IsOpenDocuments()) + "|" +
                        I(k->GetProbability()) + "|" + B(k->IsCheckEveryBatch());
    s["kodak.doctypes"] = DocTypes(k->GetDoctypes());
  }
  if (auto* n = c.GetNetworkConnectorEngineProperties()) {
    // All three values share one key, so a test of one folder has to state the other folder and
    // the backup switch too.
    s["network"] = S(n->GetInputdir()) + "|" + S(n->GetBackupdir()) + "|" + B(n->IsBackupDocuments());
  }
  if (auto* n = c.GetSOAPDescriptor()) {
    // Fresh values with a priority of 99 in the file read "-1|||60": engine id -1, empty data
    // source and user, and the priority after the setter has corrected it.
    s["soap"] =
        I(n->GetEngineId()) + "|" + S(n->GetDSN()) + "|" + S(n->GetUser()) + "|" + I(n->GetPriority());
    // Passwords of the joined groups have a key of their own, so a test can compare the rest
    // without stating them.
    s["soap.password"] = S(n->GetPassword());
  }
  if (auto* n = c.GetTolProDescriptor()) {
    // Site id and node id come first, then data source and user: "-2147483648|12||" has both
    // numbers and two empty texts.
    s["tolpro"] = I(n->GetSiteId()) + "|" + I(n->GetNodeId()) + "|" + S(n->GetDSN()) + "|" + S(n->GetUser());
    s["tolpro.password"] = S(n->GetPassword());
  }
  if (auto* m = c.GetCSPModuleDescriptor()) {
    // Seven parts, reader id first and log detail last. A section that gave only the reader name r
    // reads "0|r|0|0|0||0".
    s["card"] = I(m->GetReaderId()) + "|" + S(m->GetName()) + "|" + I(m->GetSlotId()) + "|" +
                I(m->GetCertId()) + "|" + I(m->GetAdvancedPinAutoRestart()) + "|" + S(m->GetLogfile()) + "|" +
                I(m->GetLogdetail());
    s["card.advancedpin"] = S(m->GetAdvancedPin());
  }
  if (auto* p = c.GetProxySetting()) {
    // The proxy type appears as its word and not as a number, so an untouched type reads BOTH, as
    // in "false|BOTH|h|0||".
    s["proxy"] = B(p->isActivated()) + "|" + S(p->getProxyTypeEncoded()) + "|" + S(p->getHost()) + "|" +
                 I(p->getPort()) + "|" + S(p->getUsername()) + "|" + S(p->getUseragent());
    s["proxy.password"] = S(p->getPassword());
  }
  if (auto* p = c.GetPKCS12ModuleDescriptor()) {
    s["pkcs12.filename"] = S(p->GetFilename());
    s["pkcs12.password"] = S(p->GetPassword());
  }
  return s;
}

}  // namespace configtest

#endif
