// The record of one signing job: the document (an owned
// TaskDocumentDescriptor), the per-task settings that override the
// configuration for this document (reason, location, signature-position
// file, sign-settings file, digest algorithm name), the data of a remote
// signature, and the kind of signature the signing road produced.
//
// A plain value class. Setters store their argument as given; nothing is
// checked or logged. The texts named from outside (position file, settings
// file, remote file name) are taken as they come: callers canonicalise
// them before they use them as paths.
//
// Ownership: the record owns its document record from construction to
// destruction (never null); getDocumentDescriptor() lends it. Copies are
// made only with the pointer constructor, which deep-copies the document
// record (the content it holds open is shared, not opened again).
//
// Threads: none; a record belongs to the thread that created it.
#ifndef TOL_ENGINES_ENTITIES_CTASKDESCRIPTOR_H
#define TOL_ENGINES_ENTITIES_CTASKDESCRIPTOR_H

#include <log4cxx/logger.h>
#include <wx/string.h>

class TaskDocumentDescriptor;

class CTaskDescriptor {
 public:
  // Signature types (getSignatureType).
  enum SignatureType {
    SIGTYPE_NONE = 0,       // not signed: ignored, moved or copied
    SIGTYPE_UNDECIDED = 1,  // the descriptor is chosen by the file type
    SIGTYPE_EMBEDDED = 2,
    SIGTYPE_DETACHED = 3,
    SIGTYPE_ENVELOPED = 4,
    SIGTYPE_TIMESTAMP = 5,
    SIGTYPE_TIFF_EMBEDDED = 6
  };

  // Signature type 1, flags false, action and process mode 0, texts empty,
  // a new default document record.
  CTaskDescriptor();
  // A null source gives the default state; otherwise a copy of every field
  // and a deep copy of the document record, sharing nothing with source.
  explicit CTaskDescriptor(const CTaskDescriptor* source);
  ~CTaskDescriptor();

  CTaskDescriptor(const CTaskDescriptor&) = delete;
  CTaskDescriptor& operator=(const CTaskDescriptor&) = delete;

  // Hands the path to the document record's processFilename(wxString).
  void processFile(wxString path);
  TaskDocumentDescriptor* getDocumentDescriptor() const { return m_document; }

  // The signature type a descriptor gives, first match winning: ignore 0;
  // time-stamped and not embedded 5; embedded 2; TIFF-embedded 6;
  // enveloped 4; otherwise 3.
  static int signatureTypeFor(bool ignore, bool timestamped, bool embedded, bool tiffEmbedded,
                              bool enveloped);
  // The same asked of a signature descriptor (isIgnore,
  // isTimestampedSignature, isEmbeddedSignature, isTiffEmbeddedSignature,
  // isEnvelopedSignature, as ostrelapi::core::CSignatureDescriptor).
  template <typename Descriptor>
  static int signatureTypeOf(Descriptor* descriptor) {
    return signatureTypeFor(descriptor->isIgnore(), descriptor->isTimestampedSignature(),
                            descriptor->isEmbeddedSignature(), descriptor->isTiffEmbeddedSignature(),
                            descriptor->isEnvelopedSignature());
  }

  bool isDetachedSignature() const { return m_signatureType == SIGTYPE_DETACHED; }
  bool isTimestamp() const { return m_signatureType == SIGTYPE_TIMESTAMP; }
  bool isConvertedDocument() const { return m_convertedDocument; }
  // Always false: nothing sets it; the signature type tells a detached one.
  bool getDetached() const { return m_detached; }
  bool isRemoteSignTANRecieved() const { return m_tanReceived; }
  // The action is one of 1 to 9 (SIGN .. REQUEST_TAN).
  bool isRemoteSignature() const;
  // Not remote: true; remote: only SIGN needs the document.
  bool isDocumentRequired() const;
  // Not remote: true; remote: SIGN, GET_SIGNEDDATA, SEND_TAN.
  bool isRemoteSignSignature() const;
  // Not remote: false; remote: SIGN, GET_SIGNEDDATA, SEND_TAN.
  bool isRemoteSignWithTAN() const;

  // DigestAlgo of the digest algorithm name ("SHA-1" 0, "SHA-256" 1,
  // "SHA-384" 2, "SHA-512" 3, "RIPEMD-160" 4, compared whole and without
  // regard to case); -1 for an empty or unknown name.
  int getDigestAlgorithmID() const;

  int getSignatureType() const { return m_signatureType; }
  void setSignatureType(int type) { m_signatureType = type; }
  void setConvertedDocument(bool converted) { m_convertedDocument = converted; }

  // Per-task settings; a non-empty reason or location replaces the
  // configured one for this document.
  wxString getReason() const { return m_reason; }
  void setReason(wxString reason) { m_reason = reason; }
  wxString getLocation() const { return m_location; }
  void setLocation(wxString location) { m_location = location; }
  wxString getSignPosFilename() const { return m_signPosFilename; }
  void setSignPosFilename(wxString name) { m_signPosFilename = name; }
  wxString getSettingsFilename() const { return m_settingsFilename; }
  void setSettingsFilename(wxString name) { m_settingsFilename = name; }
  wxString getDigestAlgorithm() const { return m_digestAlgorithm; }
  void setDigestAlgorithm(wxString name) { m_digestAlgorithm = name; }

  // Remote signing. Password data, TAN and salts are secrets: never log
  // them.
  wxString getRemoteFilename() const { return m_remoteFilename; }
  void setRemoteFilename(wxString name) { m_remoteFilename = name; }
  wxString getRemoteSignLogin() const { return m_remoteSignLogin; }
  void setRemoteSignLogin(wxString login) { m_remoteSignLogin = login; }
  wxString getRemoteSignPWData() const { return m_remoteSignPWData; }
  void setRemoteSignPWData(wxString data) { m_remoteSignPWData = data; }
  wxString getRemoteSignPWSalt() const { return m_remoteSignPWSalt; }
  void setRemoteSignPWSalt(wxString salt) { m_remoteSignPWSalt = salt; }
  // CRemoteSignAction codes: 0 NONE, 1 SIGN, 2 VERSION, 3 LOGIN_TEST,
  // 4 GET_CERTS, 5 GET_STATE, 6 GET_SIGNEDDATA, 7 SEND_TAN, 8 GET_SIGNCERT,
  // 9 REQUEST_TAN, 10 CREATE_SIGN_PROCESS, 11 UPDATE_SIGN_PROCESS.
  int getRemoteSignAction() const { return m_remoteSignAction; }
  void setRemoteSignAction(int action) { m_remoteSignAction = action; }
  wxString getRemoteSignTAN() const { return m_remoteSignTAN; }
  void setRemoteSignTAN(wxString tan) { m_remoteSignTAN = tan; }
  wxString getRemoteSignTANSalt() const { return m_remoteSignTANSalt; }
  void setRemoteSignTANSalt(wxString salt) { m_remoteSignTANSalt = salt; }
  wxString getRemoteSignProcessID() const { return m_remoteSignProcessID; }
  void setRemoteSignProcessID(wxString id) { m_remoteSignProcessID = id; }
  // CRemoteSignProcessMode: 0 none, 1 DOCU, 2 HASH.
  int getRemoteSignProcessMode() const { return m_remoteSignProcessMode; }
  void setRemoteSignProcessMode(int mode) { m_remoteSignProcessMode = mode; }
  void setRemoteSignTANRecieved(bool received) { m_tanReceived = received; }
  wxString getRemoteSignUserSessionSalt() const { return m_userSessionSalt; }
  void setRemoteSignUserSessionSalt(wxString salt) { m_userSessionSalt = salt; }
  wxString getRemoteSignUserSessionContent() const { return m_userSessionContent; }
  void setRemoteSignUserSessionContent(wxString content) { m_userSessionContent = content; }
  wxString getRemoteSignEMail() const { return m_remoteSignEMail; }
  void setRemoteSignEMail(wxString email) { m_remoteSignEMail = email; }
  wxString getTaskToken() const { return m_taskToken; }
  void setTaskToken(wxString token) { m_taskToken = token; }

 private:
  // The constructors' common start state.
  void init();

  static log4cxx::LoggerPtr logger;

  int m_signatureType = SIGTYPE_UNDECIDED;
  bool m_convertedDocument = false;
  bool m_detached = false;
  wxString m_reason;
  wxString m_location;
  TaskDocumentDescriptor* m_document = nullptr;
  wxString m_signPosFilename;
  wxString m_remoteFilename;
  wxString m_remoteSignLogin;
  wxString m_remoteSignPWData;
  wxString m_remoteSignPWSalt;
  int m_remoteSignAction = 0;
  wxString m_remoteSignTAN;
  wxString m_remoteSignTANSalt;
  wxString m_remoteSignProcessID;
  int m_remoteSignProcessMode = 0;
  bool m_tanReceived = false;
  wxString m_userSessionSalt;
  wxString m_userSessionContent;
  wxString m_remoteSignEMail;
  wxString m_digestAlgorithm;
  wxString m_settingsFilename;
  wxString m_taskToken;
};

#endif
