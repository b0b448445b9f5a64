// The document of one signing task: its source path split into folder,
// name and extension, its path offset below the source folder, the
// destination, backup and error paths derived from the engine's four
// folders, the origin file of a converted image, its file type and the
// extensions of separate signature files.
//
// The record computes texts only; it never looks at the file system. The
// document's bytes are not reached through any of its texts: an engine
// that opened the document hands the record what it holds (setContent),
// and the roads read only that; a record without it is signed nowhere.
//
// Usage: set the four folders (all with or all without a trailing "/"),
// then hand the document's path to processFilename(wxString). Setters
// derive nothing: a folder set later takes effect at the next
// processFilename(wxString).
//
// Outside names: the part of the path that is appended to the engine's
// folders (path offset and file name) must not hold a ".." component, NUL
// or another control character. Such a path is refused: the destination,
// backup and error files and the signature-file name come out empty, so
// that nothing can be written outside the folders, and isPathRefused() is
// true until the next processFilename(wxString). The source file, folder,
// name, extension and file type are still derived.
//
// Ownership: a CTaskDescriptor owns exactly one record. Copies are made
// with the pointer constructor only.
//
// Threads: none; the record belongs to the thread of its task.
#ifndef TOL_ENGINES_ENTITIES_TASKDOCUMENTDESCRIPTOR_H
#define TOL_ENGINES_ENTITIES_TASKDOCUMENTDESCRIPTOR_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <cstddef>

#include "util/HeldFile.h"

class TaskDocumentDescriptor {
 public:
  // File types (getFiletype). 5 and 7 never occur.
  enum FileType {
    FILETYPE_DOTFILE = 1,  // name begins with "."; also before any path
    FILETYPE_PDF = 2,
    FILETYPE_OTHER = 3,  // any other document, also without extension
    FILETYPE_IMAGE = 4,  // TIF, TIFF, JPG, JPEG
    FILETYPE_XML = 6,
    FILETYPE_DIGEST = 8  // DIG, DIGEST
  };

  // Empty texts, extensions "p7s", "p7m", "tsr", "sig", file type 1.
  TaskDocumentDescriptor();
  // An independent copy of *source. A null source gives empty texts
  // throughout, the four extensions included, and file type 1.
  explicit TaskDocumentDescriptor(const TaskDocumentDescriptor* source);
  ~TaskDocumentDescriptor();

  TaskDocumentDescriptor(const TaskDocumentDescriptor&) = delete;
  TaskDocumentDescriptor& operator=(const TaskDocumentDescriptor&) = delete;

  // Stores the path as source file, then processFilename() and
  // determineFiletype(). Never fails.
  void processFilename(wxString path);
  // Derives folder, name, extension, path offset and the three derived
  // paths from the current source file and folders; leaves the file type.
  void processFilename();
  // Sets the file type from the current file name and extension.
  void determineFiletype();

  // True when the last derivation refused the path (see the header note).
  bool isPathRefused() const { return m_pathRefused; }

  // Extension of the separate signature file: the time-stamp extension for
  // a time stamp, else the enveloped one for an enveloping signature, else
  // the digest one for a digest signature, else the detached one.
  wxString getSignatureFileExt(bool timestamped, bool enveloped, bool digest) const;
  // The same asked of a signature descriptor (any class with the queries
  // isTimestampedSignature, isEnvelopedSignature and isDigestSignature, as
  // ostrelapi::core::CSignatureDescriptor), in that order, stopping at the
  // first true answer. A null descriptor gives the detached extension.
  template <typename Descriptor>
  wxString getSignatureFileExt(Descriptor* descriptor) const {
    if (descriptor == nullptr) return m_detachedSigfileExt;
    if (descriptor->isTimestampedSignature()) return getSignatureFileExt(true, false, false);
    if (descriptor->isEnvelopedSignature()) return getSignatureFileExt(false, true, false);
    return getSignatureFileExt(false, false, descriptor->isDigestSignature());
  }
  wxString getSignatureFileExt(std::nullptr_t) const { return m_detachedSigfileExt; }

  // File name, "." and the extension above; no folder. Empty while the path
  // is refused.
  template <typename Descriptor>
  wxString getSignatureFilename(Descriptor* descriptor) const {
    return composeSignatureFilename(getSignatureFileExt(descriptor));
  }
  wxString getSignatureFilename(std::nullptr_t) const {
    return composeSignatureFilename(m_detachedSigfileExt);
  }
  wxString getSignatureFilename(bool timestamped, bool enveloped, bool digest) const {
    return composeSignatureFilename(getSignatureFileExt(timestamped, enveloped, digest));
  }

  wxString getSourcefile() const { return m_sourcefile; }
  // What the document's bytes are read from: the file the engine opened
  // (or its private copy, or the PDF a converted image became), held open;
  // holds nothing until an engine sets it, and never falls back to a name.
  // processFilename(wxString) drops it. Copies of the record share it.
  const Tollomar::HeldFile& getContent() const { return m_content; }
  void setContent(const Tollomar::HeldFile& content) { m_content = content; }
  // The work file the content was made into (the PDF of a converted
  // image) for the engine to remove or place; empty for none. It is read
  // only through getContent(). processFilename(wxString) clears it.
  wxString getConvertedFile() const { return m_convertedFile; }
  void setConvertedFile(wxString path) { m_convertedFile = path; }
  wxString getDocumentdir() const { return m_documentdir; }
  wxString getPathoffset() const { return m_pathoffset; }
  wxString getFilename() const { return m_filename; }
  wxString getExtension() const { return m_extension; }

  wxString getDetachedSigfileExt() const { return m_detachedSigfileExt; }
  void setDetachedSigfileExt(wxString ext) { m_detachedSigfileExt = ext; }
  wxString getEnvelopedSigfileExt() const { return m_envelopedSigfileExt; }
  void setEnvelopedSigfileExt(wxString ext) { m_envelopedSigfileExt = ext; }
  wxString getTimestampExt() const { return m_timestampExt; }
  void setTimestampExt(wxString ext) { m_timestampExt = ext; }
  wxString getDigestSigfileExt() const { return m_digestSigfileExt; }
  void setDigestSigfileExt(wxString ext) { m_digestSigfileExt = ext; }

  // Replaces the derived destination until the next processFilename.
  wxString getDestfile() const { return m_destfile; }
  void setDestfile(wxString path) { m_destfile = path; }
  wxString getBackupfile() const { return m_backupfile; }
  wxString getErrorfile() const { return m_errorfile; }

  void setSourcedir(wxString dir) { m_sourcedir = dir; }
  wxString getDestDir() const { return m_destdir; }
  void setDestdir(wxString dir) { m_destdir = dir; }
  void setBackupdir(wxString dir) { m_backupdir = dir; }
  void setErrordir(wxString dir) { m_errordir = dir; }

  // The image a converted PDF was made from; derivation never changes it.
  wxString getOriginfile() const { return m_originfile; }
  void setOriginfile(wxString path) { m_originfile = path; }

  int getFiletype() const { return m_filetype; }

 private:
  wxString composeSignatureFilename(const wxString& ext) const;

  static log4cxx::LoggerPtr logger;

  wxString m_sourcefile;
  wxString m_documentdir;
  wxString m_pathoffset;
  wxString m_filename;
  wxString m_extension;
  wxString m_detachedSigfileExt;
  wxString m_envelopedSigfileExt;
  wxString m_timestampExt;
  wxString m_digestSigfileExt;
  wxString m_destfile;
  wxString m_backupfile;
  wxString m_errorfile;
  wxString m_sourcedir;
  wxString m_destdir;
  wxString m_backupdir;
  wxString m_errordir;
  wxString m_originfile;
  Tollomar::HeldFile m_content;
  wxString m_convertedFile;
  int m_filetype = FILETYPE_DOTFILE;
  bool m_pathRefused = false;
};

#endif
