// The "signature" section inside "core": checks after signing, the
// signature mode per kind of document, the PDF signature properties with
// the visible-signature appearances, and remote signing.
#include "config/entities/CConfiguration.h"
#include "config/writer/XMLConfigWriter.h"
#include "config/writer/XMLConfigWriterRows.h"

namespace Tollomar {
namespace Configuration {

using namespace rows;

// Builds the signature group from three sources: the mode descriptor for the flags and the
// mapping, the PDF attributes and positions for the properties, and the remote signing descriptor.
// Close takes no name, so every Open needs its Close in the right place; leaving one out would put
// the groups that follow one level too deep.
void XMLConfigWriter::appendSignSettingsToWriter(CXMLWriter* writer,
                                                 const CConfiguration* configuration) const {
  // Constructed ahead of the null checks, so a call that returns early still leaves its entering
  // and leaving lines in the debug log.
  SectionTrace trace(logger, "appendSignSettingsToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CSignatureModeDescriptor* m = configuration->GetSignatureMode();
  // Without a mode descriptor the whole group is left out, and with it the PDF properties and the
  // remote settings, although those come from other objects. The check stands before the first
  // Open, so no half-written group remains.
  if (m == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "signature", "Signature configuration");
  Bool(w, "checksignatures", m->IsCheckSignature(), "Check signature after signing: false, true");
  Bool(w, "checkonlylastsignature", m->IsCheckOnlyLastSignature(),
       "Check only the last signature after signing: false, true");
  Bool(w, "addcertchaintosignature", m->IsAddCertChainToSignature(),
       "Add certificate chain to signature: false, true");
  Text(w, "sslcapath", m->GetSSLCAPath(),
       "Path to the SSL certificate store for building the chertificate chain");

  Open(w, "mapping", "Signature mode depending on the file type");
  // EncodeSigmode gives the word stored in the file. The words listed in the comment text are for
  // people editing the file and are not tied to the encoder, so a change to the modes has to be
  // made in both places.
  Text(w, "pdf", EncodeSigmode(m->GetPDFMode()),
       "Signature mode for pdf files: IGNORED, SMIME_DETACHED, SMIME_EMBEDDED, PDF_SIG, PDF_VISIBLE_SIG, "
       "PDF_TIMESTAMP_SIG, PDF_VISIBLE_TIMESTAMP_SIG, SMIME_TIMESTAMP, MOVE, COPY");
  Text(w, "image", EncodeSigmode(m->GetImageMode()),
       "Signature mode for image (TIFF, JPG) files: IGNORED, SMIME_DETACHED, SMIME_EMBEDDED, CONVERT_IMAGE, "
       "SMIME_TIMESTAMP, MOVE, COPY, TIFF_EMBEDDED, TIFF_EMBEDDED_TIMESTAMP");
  Text(w, "xml", EncodeSigmode(m->GetXMLMode()),
       "Signature mode for xml files: IGNORED, SMIME_DETACHED, SMIME_EMBEDDED, SMIME_TIMESTAMP, MOVE, COPY");
  Text(w, "binary", EncodeSigmode(m->GetBinaryMode()),
       "Signature mode for other binary files: IGNORED, SMIME_DETACHED, SMIME_EMBEDDED, SMIME_TIMESTAMP, "
       "MOVE, "
       "COPY");
  Text(w, "digest", EncodeSigmode(m->GetDigestMode()),
       "Signature mode for digest files: IGNORED, SMIME_DETACHED, SMIME_EMBEDDED, SMIME_TIMESTAMP, MOVE, "
       "COPY, "
       "DIGEST_PKCS1, BINARY_MODE");
  Close(w);

  Open(w, "properties", "Signature properties");
  // Called between Open and Close so that pdfsignature lands inside properties; the callee closes
  // only what it opened itself.
  appendPDFSignPropsToWriter(w, configuration);
  Close(w);

  appendRemoteSignToWriter(w, configuration);
  Close(w);
}

void XMLConfigWriter::appendPDFSignPropsToWriter(CXMLWriter* writer,
                                                 const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendPDFSignPropsToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "pdfsignature", "Signature properties for PDF files");
  // The pdfsignature element is already open here, so missing attributes give an empty element
  // rather than none. The appearances hang on this branch too: without attributes the position
  // list is not written, even if it has entries.
  if (const CPDFSignatureAttributes* a = configuration->GetPDFSignatureAttributes()) {
    Text(w, "reason", a->GetReason(), "PDF signature attribute reason");
    Text(w, "location", a->GetLocation(), "PDF signature attribute location");
    Text(w, "contact", a->GetContact(), "PDF signature attribute contact");
    Text(w, "tsa", a->GetTimestampURL(), "RCF3161 Timestamp URL for embedded timestamp");
    Bool(w, "adddssinfos", a->IsAddDSSInfos(),
         "Adding DSS (Document Security Store) to the signature: false, true");
    Text(w, "addcacertdssinfos", EncodeAddCACertDSSInfosType(a->GetAddCACertDSSInfos()),
         "Adding Intermediate certificates to the DSS (Document Security Store) to the signature: NONE, "
         "ALWAYS, "
         "AES, QES");
    Bool(w, "lockaftersigning", a->IsLockAfterSign(), "Lock PDF document after signing: false, true");
    Bool(w, "ignorepngtransparency", a->isIgnorePNGTransparency(),
         "Ignore PNG transparency for visible PDF signatures: false, true");
    Open(w, "appearances", "List of visible PDF signature appearanc definitions");
    // A null list makes the callee return at once, which leaves an appearances element without any
    // signaturefield, just as an empty list does.
    appendSignPositionListToWriter(w, configuration->GetPositions());
    Close(w);
  }
  Close(w);
}

void XMLConfigWriter::appendSignPositionListToWriter(CXMLWriter* writer, const wxList* positions) const {
  SectionTrace trace(logger, "appendSignPositionListToWriter");
  if (writer == nullptr || positions == nullptr) return;
  // The writer only reads the model: a list without a default position is
  // written with its first entry as the default, which is also what the
  // model makes of it when the file is read back.
  bool anyDefault = false;
  // This pass has to reach the end before anything is written, because a default further down the
  // list decides whether the first entry gets the flag.
  for (wxList::compatibility_iterator node = positions->GetFirst(); node; node = node->GetNext()) {
    // The list does not know the type of its entries, so the cast holds only as long as nothing
    // but CSignaturePosition objects is put into it.
    const auto* p = static_cast<const CSignaturePosition*>(node->GetData());
    if (p != nullptr && p->getDefault()) anyDefault = true;
  }
  CXMLWriter* w = writer;
  bool first = true;
  for (wxList::compatibility_iterator node = positions->GetFirst(); node; node = node->GetNext()) {
    const auto* p = static_cast<const CSignaturePosition*>(node->GetData());
    // Null entries are passed over before `first` is cleared, so the fallback default goes to the
    // first entry that is really written.
    if (p == nullptr) continue;
    // Flags false, false, false are written as true, false, false; flags false, true stay as they
    // are, since anyDefault is then set. Several entries marked as default all keep their mark, as
    // nothing here reduces them to one.
    const bool isDefault = p->getDefault() || (!anyDefault && first);
    first = false;
    Open(w, "signaturefield", "Visible PDF signature appearances definitions");
    Text(w, "name", p->getName(), "Name of the appearances definitions");
    Text(w, "definition", p->getDefinition(), "Path to the appearances definition file (XML)");
    Text(w, "anchor", EncodeSignatureAnchor(p->getAnchor()),
         "Visible signature anchor: REL_BOTTOM_LEFT, ABS_TOP_LEFT, ABS_BOTTOM_LEFT, ABS_TOP_RIGHT, "
         "ABS_BOTTOM_RIGHT");
    Open(w, "pagenumber", "Definition of the page for the visible signature");
    // Written for every page position, not just N_PAGE: an entry with FIRST_PAGE and page 5 puts
    // both into the file, so the number is kept if the position is changed later.
    Int(w, "page", p->getPage(),
        "Definition of the page number for the visible signature (only available at N_PAGE in pageposition)");
    Text(w, "pageposition", EncodeSignaturePagePosition(p->getPagePosition()),
         "Definition of the page for the visible signature: FIRST_PAGE, LAST_PAGE, N_PAGE");
    Close(w);
    Open(w, "coordinates", "Coordinates of the visible signature related to anchor");
    Int(w, "x-origin", p->getXPosition(), "X-coordinate of the visible signature related to anchor");
    Int(w, "y-origin", p->getYPosition(), "Y-coordinate of the visible signature related to anchor");
    Close(w);
    Bool(w, "default", isDefault, "Is the appearances definitions the default: false, true");
    Close(w);
  }
}

// Writes the remotesignature group, which the caller places inside signature after the properties.
void XMLConfigWriter::appendRemoteSignToWriter(CXMLWriter* writer,
                                               const CConfiguration* configuration) const {
  SectionTrace trace(logger, "appendRemoteSignToWriter");
  if (writer == nullptr || configuration == nullptr) return;
  const CRemoteSignDescriptor* r = configuration->GetRemoteSignDescriptor();
  // Unlike pdfsignature, this element is missing altogether when there is no descriptor, because
  // the check comes before Open.
  if (r == nullptr) return;
  CXMLWriter* w = writer;
  Open(w, "remotesignature", "Configurations for the remote signature");
  // The flag does not decide what is written: with remote signing switched off, the endpoint and
  // account rows still follow, so saving does not lose them.
  Bool(w, "activated", r->IsActivated(), "Is the remote signature activated: false, true");
  Text(w, "connector", r->GetConnectorTypeStr(), "The remote signature connector type: SIGNME, SWISSCOM");
  Text(w, "signtype", r->GetSignatureTypeStr(),
       "The remote signature certificate type: CERTSELECTED, BASE, ADVANCED, QUALIFIED");
  Bool(w, "nocertselection", r->IsNoCertSelection(),
       "Start the signature session without selected certifikcate (only with SOAP connector): false, true");
  Open(w, "serviceendpoint", "Remote signature connector service endpoint definition");
  Text(w, "host", r->GetHost(), "Remote signature connector service endpoint host");
  Int(w, "port", r->GetPort(), "Remote signature connector service endpoint port");
  Close(w);
  Open(w, "account", "Remote signature service account definition");
  Bool(w, "showlogindialog", r->IsShowLoginDlg(), "Show logindialog: false, true");
  Text(w, "username", r->GetUser(), "Username for the remote sigignature service");
  Text(w, "useremail", r->GetEmail(), "Email for the remote sigignature service");
  // Uses Password instead of Text so that the value goes through the writer's password coding and
  // not out as an ordinary string element.
  Password(w, "password", r->GetPassword(), "Password for the remote sigignature service");
  Close(w);
  Close(w);
}

}  // namespace Configuration
}  // namespace Tollomar
