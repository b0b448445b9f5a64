// Builds an XML document call by call, in document order, and renders it
// to a file or to a text.
//
// Rendering: an XML declaration naming the encoding (UTF-8 unless
// setEncoding names another), one element or comment per line, nested
// elements indented by the indent size (default 2) per level, an element
// without content as "<name/>". Text and attribute values are always
// escaped: & < > " ' as entities, CR (and in attributes TAB and LF) as
// character references, characters XML cannot carry (other control
// characters, U+FFFE, U+FFFF, lone surrogates) as U+FFFD, and characters
// the encoding lacks as character references. A comment's text is written
// exactly, except that "--" and a trailing "-" get a blank inserted.
//
// Attributes collected with the add...Property calls belong to the next
// addOpenTagVars or addTagVars. Misuse (an invalid name, closing an
// element that is not open or not the innermost, a password that cannot
// be coded) marks the document failed: writeXMLFile then returns false and
// writes nothing; getXML still renders what was collected. Elements left
// open are closed when rendering.
//
// Files are written through a temporary name in the target folder, flushed
// and renamed into place (mode 0600 unless setFileMode says otherwise): a
// failed write leaves an existing file as it was.
//
// One thread at a time per writer.
#ifndef OSTRELAPI_CORE_CXMLWRITER_H
#define OSTRELAPI_CORE_CXMLWRITER_H

#include <wx/file.h>
#include <wx/string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrelapi {
namespace core {

class CXMLPasswordCoder;

class CXMLWriter {
 public:
  // `path`: the file writeXMLFile() writes; empty for a document built in
  // memory.
  explicit CXMLWriter(wxString path = wxString());
  virtual ~CXMLWriter();
  CXMLWriter(const CXMLWriter&) = delete;
  CXMLWriter& operator=(const CXMLWriter&) = delete;

  void setIndentSize(int size);  // 0 to 16; other values are clamped
  int getIndentSize() const { return indent_; }
  void setAllowComments(bool allow) { allowComments_ = allow; }
  bool isAllowComments() const { return allowComments_; }
  // "UTF-8" (default), "ISO-8859-1" or "US-ASCII", in any case; false and
  // no change for another name.
  bool setEncoding(wxString encoding);
  wxString getEncoding() const { return encoding_; }
  // Permission bits of the written file (default 0600).
  void setFileMode(int mode) { fileMode_ = mode & 07777; }

  void addCommentTag(wxString text);

  void addStrProperty(wxString name, wxString value);
  void addIntProperty(wxString name, int value);
  void addBoolProperty(wxString name, bool value);

  // Opens an element. `unused` has no meaning here; callers pass "".
  void addOpenTag(wxString name, wxString unused = wxString());
  // Opens an element carrying the attributes collected so far.
  void addOpenTagVars(wxString name);
  // An element without content carrying the attributes collected so far.
  void addTagVars(wxString name);
  // Closes the innermost open element; a non-empty name must be its name.
  void addCloseTag(wxString name = wxString());

  void addStrTag(wxString name, wxString value);
  void addIntTag(wxString name, int value);
  void addBoolTag(wxString name, bool value);  // "true" / "false"
  // An element whose text is the Base64 of `length` bytes (one line); null
  // or length <= 0 gives an empty element. The bytes are read during the
  // call only.
  void addB64Tag(wxString name, const unsigned char* bytes, int length);
  // A password element <name type="word">coded</name>. The password is
  // always stored with coding "appkey", whatever `coding` asks for (the
  // reader decodes by the "type" attribute). With `alreadyCoded` the value
  // is taken as text already coded under `coding` and stored unchanged with
  // that coding's word.
  void addPasswdTag(wxString name, wxString value, int coding, bool alreadyCoded);

  // Writes the document to the path given at construction.
  bool writeXMLFile();
  // Writes the document into an open file at its position and syncs it.
  bool writeXMLFile(wxFile& file);
  // The whole document as text.
  wxString getXML() const;

  // False once a call has misused the writer (see above).
  bool isValid() const { return valid_; }

 private:
  struct Node;
  bool CheckName(const wxString& name, const char* what);
  void Fail(const std::string& why);
  std::string Render() const;

  wxString path_;
  wxString encoding_ = "UTF-8";
  int indent_ = 2;
  bool allowComments_ = true;
  int fileMode_ = 0600;
  bool valid_ = true;
  std::vector<Node> nodes_;
  std::vector<std::pair<wxString, wxString>> pending_;  // attributes for the next ...Vars
  std::vector<wxString> open_;                          // names of the open elements
  std::unique_ptr<CXMLPasswordCoder> coder_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
