/*
 * Builds an XML document in memory and then writes it out in the chosen charset. The add methods
 * append to the flat list nodes_, while open_ tracks the elements still open and pending_ collects
 * attributes until addOpenTagVars or addTagVars takes them, so attributes must be added before
 * their element. Render walks the list once and produces the bytes used by getXML and both
 * writeXMLFile overloads. A building error goes through Fail, which clears valid_ but lets the
 * caller carry on; the write methods then refuse the document, whereas getXML does not check.
 */
#include "ostrelapi/core/CXMLWriter.h"

#include <log4cxx/logger.h>

#include "ostrelapi/core/Base64Coder.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/Limits.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ostrelapi.CXMLWriter");
  return logger;
}

enum class Charset { kUtf8, kLatin1, kAscii };

// Compares with the exact spellings that setEncoding stores; anything else counts as UTF-8.
Charset CharsetOf(const wxString& encoding) {
  if (encoding == "ISO-8859-1") return Charset::kLatin1;
  if (encoding == "US-ASCII") return Charset::kAscii;
  return Charset::kUtf8;
}

bool Representable(Charset cs, unsigned c) {
  switch (cs) {
    case Charset::kLatin1:
      return c <= 0xFF;
    case Charset::kAscii:
      return c <= 0x7F;
    default:
      return true;
  }
}

// Expects a code point already filtered by XmlChar, so no surrogates and nothing above 0x10FFFF.
// U+20AC takes the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, unsigned c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Characters XML 1.0 allows in a document.
bool XmlChar(unsigned c) {
  if (c == 0x9 || c == 0xA || c == 0xD) return true;
  if (c < 0x20) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

void AppendCharRef(std::string& out, unsigned c) {
  // The longest reference, "&#x10FFFF;", takes 10 characters and the terminator.
  char buf[16];
  snprintf(buf, sizeof buf, "&#x%X;", c);
  out += buf;
}

// Appends one character in the output charset; `refs` allows character
// references for what the charset lacks (not inside comments).
void AppendChar(std::string& out, Charset cs, unsigned c, bool refs) {
  // With US-ASCII, U+20AC becomes "&#x20AC;" in text and "?" in a comment, where a parser would
  // not expand a reference. Past this check, a Latin-1 or ASCII character has a code equal to its
  // byte, so the plain cast below is enough.
  if (!Representable(cs, c)) {
    if (refs)
      AppendCharRef(out, c);
    else
      out += '?';
    return;
  }
  if (cs == Charset::kUtf8)
    AppendUtf8(out, c);
  else
    out += static_cast<char>(c);
}

// Used for both element text and attribute values; `attribute` changes just the handling of tab
// and line feed.
void AppendEscaped(std::string& out, Charset cs, const wxString& text, bool attribute) {
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    unsigned c = static_cast<unsigned>((*it).GetValue());
    // A character that XML forbids cannot be written even as a reference, so the replacement
    // character U+FFFD takes its place.
    if (!XmlChar(c)) c = 0xFFFD;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        out += "&#13;";  // a parser would turn a bare CR into LF
        break;
      case '\t':
      case '\n':
        // Attribute values are normalised to blanks unless referenced.
        if (attribute)
          out += c == '\t' ? "&#9;" : "&#10;";
        else
          out += static_cast<char>(c);
        break;
      default:
        AppendChar(out, cs, c, true);
    }
  }
}

// XML forbids two adjacent hyphens inside a comment and a hyphen right before its end. Blanks are
// put in to avoid both: "a--b-" becomes "a- -b- ".
void AppendComment(std::string& out, Charset cs, const wxString& text) {
  unsigned previous = 0;
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    unsigned c = static_cast<unsigned>((*it).GetValue());
    if (!XmlChar(c)) c = 0xFFFD;
    if (c == '-' && previous == '-') out += ' ';
    AppendChar(out, cs, c, false);
    previous = c;
  }
  if (previous == '-') out += ' ';
}

void AppendName(std::string& out, const wxString& name) { out += name.utf8_str().data(); }

// ASCII letters, digits, "_", ":", "-", "." (not first) and any
// non-ASCII letter; enough for every name the library's callers use.
bool ValidName(const wxString& name) {
  if (name.empty()) return false;
  bool first = true;
  for (wxString::const_iterator it = name.begin(); it != name.end(); ++it) {
    unsigned c = static_cast<unsigned>((*it).GetValue());
    // 0xD7 and 0xF7 are the multiplication and division signs, which lie among the Latin-1
    // letters. The test matters because AppendName writes names without escaping.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
              (c >= 0xC0 && XmlChar(c) && c != 0xD7 && c != 0xF7);
    if (!first) ok = ok || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
    if (!ok) return false;
    first = false;
  }
  return true;
}

}  // namespace

// One step of the document, in output order. The members must stay in this order, because the add
// methods fill them by position in braces. kClose carries the name of the element it ends, and
// kLeaf may have attributes as well as text, as password elements do.
struct CXMLWriter::Node {
  enum Kind { kOpen, kClose, kLeaf, kEmpty, kComment } kind;
  wxString name;
  std::vector<std::pair<wxString, wxString>> attributes;
  wxString text;
};

CXMLWriter::CXMLWriter(wxString path) : path_(path) {}

// Defined here, where Node is a complete type, because destroying nodes_ needs its full
// definition.
CXMLWriter::~CXMLWriter() = default;

// Render converts indent_ to size_t, where a negative value would become a huge count, hence the
// lower bound of 0.
void CXMLWriter::setIndentSize(int size) {
  indent_ =
      size < 0 ? 0 : (size > ostrelapi::Limits::kMaxXmlIndent ? ostrelapi::Limits::kMaxXmlIndent : size);
}

// Stores one fixed spelling per charset, which CharsetOf and the XML declaration rely on. The
// nodes hold unconverted text, so the encoding may still be changed after they are added. An
// unsupported name keeps the old encoding and does not invalidate the document.
bool CXMLWriter::setEncoding(wxString encoding) {
  wxString upper = encoding.Upper();
  if (upper == "UTF-8" || upper == "UTF8") {
    encoding_ = "UTF-8";
  } else if (upper == "ISO-8859-1" || upper == "LATIN1" || upper == "ISO8859-1") {
    encoding_ = "ISO-8859-1";
  } else if (upper == "US-ASCII" || upper == "ASCII") {
    encoding_ = "US-ASCII";
  } else {
    LOG4CXX_WARN(Logger(),
                 "unsupported XML encoding " << encoding.utf8_str() << ", keeping " << encoding_.utf8_str());
    return false;
  }
  return true;
}

void CXMLWriter::Fail(const std::string& why) {
  LOG4CXX_ERROR(Logger(),
                why << (path_.empty() ? std::string() : " (" + std::string(path_.utf8_str()) + ")"));
  valid_ = false;
}

bool CXMLWriter::CheckName(const wxString& name, const char* what) {
  if (ValidName(name)) return true;
  Fail(std::string("invalid XML ") + what + " name \"" + std::string(name.utf8_str()) + "\"");
  return false;
}

// Stored even when comments are switched off; Render decides whether to write it and adjusts its
// hyphens.
void CXMLWriter::addCommentTag(wxString text) {
  nodes_.push_back(Node{Node::kComment, wxString(), {}, text});
}

void CXMLWriter::addStrProperty(wxString name, wxString value) {
  if (!CheckName(name, "attribute")) return;
  // XML does not allow an attribute twice on one element. pending_ is emptied when an element
  // takes it, so the same name can be used again on the next one.
  for (auto& a : pending_) {
    if (a.first == name) {
      Fail("attribute \"" + std::string(name.utf8_str()) + "\" given twice");
      return;
    }
  }
  pending_.emplace_back(name, value);
}

void CXMLWriter::addIntProperty(wxString name, int value) {
  addStrProperty(name, wxString::Format("%d", value));
}

void CXMLWriter::addBoolProperty(wxString name, bool value) {
  addStrProperty(name, value ? "true" : "false");
}

// Leaves pending_ alone: attributes already added wait for the next addOpenTagVars or addTagVars.
// The second argument is ignored.
void CXMLWriter::addOpenTag(wxString name, wxString) {
  if (!CheckName(name, "element")) return;
  nodes_.push_back(Node{Node::kOpen, name, {}, wxString()});
  open_.push_back(name);
}

void CXMLWriter::addOpenTagVars(wxString name) {
  if (!CheckName(name, "element")) return;
  nodes_.push_back(Node{Node::kOpen, name, std::move(pending_), wxString()});
  pending_.clear();
  open_.push_back(name);
}

void CXMLWriter::addTagVars(wxString name) {
  if (!CheckName(name, "element")) return;
  nodes_.push_back(Node{Node::kEmpty, name, std::move(pending_), wxString()});
  pending_.clear();
}

// An empty name closes the innermost open element. A name that does not match is an error and
// leaves the element open, so the stack still mirrors nodes_.
void CXMLWriter::addCloseTag(wxString name) {
  if (open_.empty()) {
    Fail("closing \"" + std::string(name.utf8_str()) + "\" with no element open");
    return;
  }
  if (!name.empty() && name != open_.back()) {
    Fail("closing \"" + std::string(name.utf8_str()) + "\" while \"" + std::string(open_.back().utf8_str()) +
         "\" is open");
    return;
  }
  nodes_.push_back(Node{Node::kClose, open_.back(), {}, wxString()});
  open_.pop_back();
}

void CXMLWriter::addStrTag(wxString name, wxString value) {
  if (!CheckName(name, "element")) return;
  nodes_.push_back(Node{Node::kLeaf, name, {}, value});
}

void CXMLWriter::addIntTag(wxString name, int value) { addStrTag(name, wxString::Format("%d", value)); }

void CXMLWriter::addBoolTag(wxString name, bool value) { addStrTag(name, value ? "true" : "false"); }

void CXMLWriter::addB64Tag(wxString name, const unsigned char* bytes, int length) {
  addStrTag(name, Base64Coder::encodeBase64(bytes, length));
}

// With `alreadyCoded` the value is stored unchanged and labelled with `coding`; otherwise `coding`
// is ignored and the clear value is encoded as appkey. The name is checked first, so an invalid
// one does not cause a key file to be created.
void CXMLWriter::addPasswdTag(wxString name, wxString value, int coding, bool alreadyCoded) {
  if (!CheckName(name, "element")) return;
  int stored = CXMLPasswordCoder::CODING_APPKEY;
  wxString coded;
  if (alreadyCoded) {
    // encodePasswordEncoding turns an unknown number into "appkey", so without this check such a
    // value would be stored under a wrong label.
    if (coding < CXMLPasswordCoder::CODING_NONE || coding > CXMLPasswordCoder::CODING_APPKEY) {
      Fail("password element \"" + std::string(name.utf8_str()) + "\" has an unknown coding");
      return;
    }
    stored = coding;
    coded = value;
  } else {
    // Stored passwords are always encrypted; the clear codings are only read.
    if (coder_ == nullptr) coder_.reset(new CXMLPasswordCoder());
    if (!coder_->EncodePassword(value, stored, coded)) {
      Fail("password element \"" + std::string(name.utf8_str()) + "\" could not be coded");
      return;
    }
  }
  Node node{Node::kLeaf, name, {}, coded};
  node.attributes.emplace_back("type", CXMLPasswordCoder::encodePasswordEncoding(stored));
  nodes_.push_back(std::move(node));
}

// Returns bytes in the output charset, not text. It changes no member, so a document can be
// rendered while it is still being built, and again later.
std::string CXMLWriter::Render() const {
  Charset cs = CharsetOf(encoding_);
  std::string out = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding_.utf8_str()) + "\"?>\n";
  size_t depth = 0;
  auto indent = [&](size_t level) { out.append(level * static_cast<size_t>(indent_), ' '); };
  auto attributes = [&](const Node& n) {
    for (const auto& a : n.attributes) {
      out += ' ';
      AppendName(out, a.first);
      out += "=\"";
      AppendEscaped(out, cs, a.second, true);
      out += '"';
    }
  };
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    switch (n.kind) {
      case Node::kComment:
        if (!allowComments_) break;
        indent(depth);
        out += "<!--";
        AppendComment(out, cs, n.text);
        out += "-->\n";
        break;
      case Node::kOpen: {
        // An element closed right away (unwritten comments aside) is empty.
        size_t next = i + 1;
        while (!allowComments_ && next < nodes_.size() && nodes_[next].kind == Node::kComment) ++next;
        // An opening directly followed by its close is written as one empty tag, and i jumps to
        // the close so that it is not written again. An element opened last and not yet closed has
        // no such node and gets a separate end tag from the loop at the end.
        bool empty = next < nodes_.size() && nodes_[next].kind == Node::kClose;
        indent(depth);
        out += '<';
        AppendName(out, n.name);
        attributes(n);
        if (empty) {
          out += "/>\n";
          i = next;
        } else {
          out += ">\n";
          ++depth;
        }
        break;
      }
      case Node::kClose:
        if (depth > 0) --depth;
        indent(depth);
        out += "</";
        AppendName(out, n.name);
        out += ">\n";
        break;
      case Node::kEmpty:
      case Node::kLeaf:
        indent(depth);
        out += '<';
        AppendName(out, n.name);
        attributes(n);
        // kEmpty nodes carry no text and take this branch; a leaf with an empty value comes out
        // the same way.
        if (n.text.empty()) {
          out += "/>\n";
        } else {
          out += '>';
          AppendEscaped(out, cs, n.text, false);
          out += "</";
          AppendName(out, n.name);
          out += ">\n";
        }
        break;
    }
  }
  // Ends the elements still open, innermost first: with a and then b open, b is closed before a.
  // open_ itself is left as it is.
  for (size_t k = open_.size(); k > 0; --k) {
    if (depth > 0) --depth;
    indent(depth);
    out += "</";
    AppendName(out, open_[k - 1]);
    out += ">\n";
  }
  return out;
}

// Decodes the rendered bytes back to text; ISO-8859-1 serves for US-ASCII too, being a superset.
// The declaration still names encoding_, so a caller that saves this text has to use that
// encoding.
wxString CXMLWriter::getXML() const {
  std::string bytes = Render();
  if (CharsetOf(encoding_) == Charset::kUtf8) return wxString::FromUTF8(bytes.data(), bytes.size());
  return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

bool CXMLWriter::writeXMLFile() {
  if (!valid_) {
    LOG4CXX_ERROR(Logger(), "XML document not written: it was built with errors");
    return false;
  }
  if (path_.empty()) {
    LOG4CXX_ERROR(Logger(), "XML document not written: no file name");
    return false;
  }
  // Just a warning, because Render adds the missing end tags.
  if (!open_.empty())
    LOG4CXX_WARN(Logger(), "closing " << open_.size() << " open element(s) of " << path_.utf8_str());
  std::string error;
  std::string path = helperio::FsPath(path_);
  if (!helperio::WriteFileAtomic(path, Render(), static_cast<mode_t>(fileMode_), &error)) {
    LOG4CXX_ERROR(Logger(), "cannot write XML file " << path << ": " << error);
    return false;
  }
  return true;
}

// Writes to a file the caller has opened and leaves it open. path_ is used here for the log
// message alone, so it may be empty.
bool CXMLWriter::writeXMLFile(wxFile& file) {
  if (!valid_) {
    LOG4CXX_ERROR(Logger(), "XML document not written: it was built with errors");
    return false;
  }
  if (!file.IsOpened()) {
    LOG4CXX_ERROR(Logger(), "XML document not written: the file is not open");
    return false;
  }
  std::string error;
  if (!helperio::WriteAllAndSync(file.fd(), Render(), &error)) {
    LOG4CXX_ERROR(Logger(), "cannot write XML document to " << path_.utf8_str() << ": " << error);
    return false;
  }
  return true;
}

}  // namespace core
}  // namespace ostrelapi
