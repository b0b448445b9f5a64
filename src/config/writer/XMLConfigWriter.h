// Writes the main configuration file from the configuration model: root
// "configuration" (attributes product, version, timestamp, storecomments,
// passwordencoding), the "core" element, the engine sections, then
// "smartcardsupport", "proxy" and "pkcs12settings", with a short comment
// before nearly every element when the model's store-comments flag is set.
//
// The file is written through a temporary file in its folder, flushed and
// renamed into place with mode 0600 (it holds passwords); missing folders
// are created 0750. Every password is stored with the "appkey" coding, and
// the root names "appkey", whatever coding the model was read with.
//
// Ownership: the writer owns only its path; the model is borrowed for one
// Serialize call and only read. Threads: one thread at a time per writer.
#ifndef TOL_CONFIG_WRITER_XMLCONFIGWRITER_H
#define TOL_CONFIG_WRITER_XMLCONFIGWRITER_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

#include "config/writer/IConfigWriter.h"

namespace ostrelapi {
namespace core {
class CXMLWriter;
}
}  // namespace ostrelapi

namespace Tollomar {
namespace Configuration {

class XMLConfigWriter : public IConfigWriter {
 public:
  using CXMLWriter = ostrelapi::core::CXMLWriter;

  XMLConfigWriter();
  ~XMLConfigWriter() override;
  XMLConfigWriter(const XMLConfigWriter&) = delete;
  XMLConfigWriter& operator=(const XMLConfigWriter&) = delete;

  bool Initialize(wxString path) override;
  // False, with an ERROR (FATAL for an exception) naming the path, when the
  // folder cannot be created or the file cannot be written; the previous
  // file is then unchanged. A password that cannot be coded (no key file)
  // fails the whole write.
  bool Serialize(const CConfiguration* configuration) override;
  bool SerializeNew(const CConfiguration* configuration) override;

  // The whole document, in file order. Each section writer writes nothing
  // without a writer and a configuration, and leaves out what the model
  // lacks as its section says.
  void appendToXMLWriter(CXMLWriter* writer, const CConfiguration* configuration) const;

  // Inside "core".
  void appendCoreToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendCoreSettingsToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendRemoteConnectorToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendLoggingToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendSessionToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendSignSettingsToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendPDFSignPropsToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  // When no position is marked default, the first one is written as the
  // default (the model itself is not changed).
  void appendSignPositionListToWriter(CXMLWriter* writer, const wxList* positions) const;
  void appendRemoteSignToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendCertSettingsToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;

  // Engine sections.
  void appendFileStoreToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendKofaxToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendKofaxXMLToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendKodakToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendNetworkToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendSOAPToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendTolProToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  // "doctypes" with one "filetype" per CDocTypeDscr* of the list; empty
  // for a null or empty list.
  void appendDocTypeListToWriter(CXMLWriter* writer, const wxList* doctypes) const;

  // Root-level device sections.
  void appendSmartCardToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendProxySettingsToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;
  void appendPKCS12SettingsToWriter(CXMLWriter* writer, const CConfiguration* configuration) const;

  // Value words; a number without a word gives the word named last.
  wxString EncodeOperationMode(int mode) const;                    // "UNKNOWN"
  wxString EncodeCSPMode(int mode) const;                          // "UNKNOWN"
  wxString EncodeDigestAlgo(int algo) const;                       // "SHA-1"
  wxString EncodeLanguage(int language) const;                     // "GERMAN"
  wxString EncodeThreshold(int threshold) const;                   // "ALL"
  wxString EncodeLogger(int type) const;                           // "UNKNOWN"
  wxString EncodeConstraint(int mode) const;                       // "NONE"
  wxString EncodeAutostartCertSearchStrategy(int strategy) const;  // "CERT_SERIALNUMBER"
  wxString EncodePasswordEncoding(int encoding) const;             // the password coder's word
  wxString EncodeMetaFileFormat(int format) const;                 // "CSV"
  wxString EncodeOpenmode(int mode) const;                         // "DISABLED"
  wxString EncodeKofaxErrorStrategy(int strategy) const;           // "REJECT_BATCH"
  wxString EncodeKodakErrorStrategy(int strategy) const;           // "REJECT_BATCH"
  wxString EncodeSigmode(int mode) const;                          // "UNKNOWN"
  wxString EncodeAddCACertDSSInfosType(int type) const;            // "NONE"
  wxString EncodeSignatureAnchor(int anchor) const;                // "UNKNOWN"
  wxString EncodeSignaturePagePosition(int position) const;        // "UNKNOWN"
  wxString EncodeBoolean(bool value) const;                        // "true" / "false"

  bool ExistsDir(wxString directory) const;

 private:
  // True when the directory exists or has been created with its missing
  // parents (mode 0750).
  bool CheckAndCreatePath(wxString directory);
  static log4cxx::LoggerPtr logger;

  // Serialize (`replace`) or SerializeNew.
  bool Write(const CConfiguration* configuration, bool replace);

  wxString m_path;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
