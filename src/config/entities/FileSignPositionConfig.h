// A per-document signature position: the file a task may name to place and
// draw its visible PDF signature differently from the configured default
// (name, anchor, coordinates and size on the page, page, Adobe layer, and
// an appearance of its own: background image, size and text fields).
#ifndef TOL_CONFIG_ENTITIES_FILESIGNPOSITIONCONFIG_H
#define TOL_CONFIG_ENTITIES_FILESIGNPOSITIONCONFIG_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

#include "config/entities/SignatureFormFieldBuilder.h"
#include "util/ServiceFiles.h"
#include "util/UniqueFd.h"

class CLogoField;

namespace ostrelapi {
namespace core {
class CSignatureDescriptor;
class CSignatureFormField;
}  // namespace core
}  // namespace ostrelapi

namespace Tollomar {
namespace Configuration {

// The document API's codes of a visible signature's reference corner and
// page; the position file spells them "relative", "buttomleft", "topleft",
// "buttomright", "topright" and "first", "last", "number".
enum SignatureAnchor {
  REL_BOTTOM_LEFT = 0,
  ABS_BOTTOM_LEFT = 1,
  ABS_TOP_LEFT = 2,
  ABS_BOTTOM_RIGHT = 3,
  ABS_TOP_RIGHT = 4
};
enum SignaturePagePosition { FIRST_PAGE = 0, LAST_PAGE = 1, N_PAGE = 2 };

// Owns every CLogoField in its list; pointers from getField or the list
// stay valid until the next clear(), loadConfig or destruction. Not
// copyable. One thread at a time.
class CFileSignPositionConfig : public wxObject {
 public:
  CFileSignPositionConfig();
  ~CFileSignPositionConfig() override;
  CFileSignPositionConfig(const CFileSignPositionConfig&) = delete;
  CFileSignPositionConfig& operator=(const CFileSignPositionConfig&) = delete;

  // Empties the position and reads the file `path` from `fd` (borrowed),
  // which the caller opened through the one opener of files outside input
  // names; `path` only names it (a background image is looked for beside
  // it). True when it parsed with the root "signatureposition" and has an
  // appearance ("signatureappearance"). Without a descriptor (-1) nothing
  // is read and the path is kept; a file that does not parse leaves
  // everything empty, path included; a file without an appearance keeps
  // what it gave.
  bool loadConfig(wxString path, int fd);
  // Back to the defaults: texts empty, flags false, ints 0, every field
  // deleted. The trusted image folders are kept.
  void clear();

  wxString getName() const;
  void setName(wxString name);
  wxString getConfigFile() const;
  bool getConfigFileExists() const;

  int getAnchor() const;
  void setAnchor(int anchor);
  wxString encodeAnchor(int anchor) const;
  // Word to code ignoring case, untrimmed; an unknown word gives 0.
  void decodeAnchor(wxString text);

  bool getAdobeLayer() const;
  void setAdobeLayer(bool layer);
  // True exactly for "true" in any case.
  void decodeAdobeLayer(wxString text);

  // Setters taking a text read its leading decimal integer (0 without
  // digits), clamped to the int range. No range checks.
  int getXPosition() const;
  void setXPosition(int x);
  void setXPosition(wxString x);
  int getYPosition() const;
  void setYPosition(int y);
  void setYPosition(wxString y);
  int getWidth() const;
  void setWidth(int width);
  void setWidth(wxString width);
  int getHeight() const;
  void setHeight(int height);
  void setHeight(wxString height);

  int getPage() const;
  void setPage(int page);
  wxString encodePage(int page) const;
  void decodePage(wxString text);
  int getPageNumber() const;
  void setPageNumber(int number);
  void setPageNumber(wxString number);

  // The background image as the file names it, or the path
  // buildSignatureFormField found it under.
  wxString getImageFile() const;
  void setImageFile(wxString image);
  int getImageWidth() const;
  void setImageWidth(int width);
  void setImageWidth(wxString width);
  int getImageHeight() const;
  void setImageHeight(int height);
  void setImageHeight(wxString height);

  bool getValidCfg() const;
  void setValidCfg(bool valid);

  // Appends and takes ownership. REQUIRES: not null, created with new, in
  // no list.
  void addField(CLogoField* field);
  // The field at a 0-based index; null outside the list.
  CLogoField* getField(int index) const;
  // The list itself; items are CLogoField*, still owned here.
  wxList* getFieldList();

  // Folders besides the position file's own in which a background image
  // named with a folder part may lie: the configured appearance folder and
  // the service home. An image outside all three (after resolving links,
  // "." and "..") counts as not found. Empty texts name no folder.
  void setTrustedImageFolders(wxString appearanceFolder, wxString serviceHome);

  // Adds the background (when found), the signature element (appearance
  // size) and one element per text field to `formField`, which stays the
  // caller's. May replace the background image path by the one found
  // beside the position file. Null does nothing.
  void buildSignatureFormField(ostrelapi::core::CSignatureFormField* formField);
  // Makes the descriptor's signature visible and sets page, Adobe layer,
  // origin and size, and a form field built as above (replacing earlier
  // form fields). Null does nothing.
  void assignSignaturPosition(ostrelapi::core::CSignatureDescriptor* descriptor);

  // The background image to draw, resolved as buildSignatureFormField
  // does (a bare name beside the position file and, links resolved, inside
  // its folder, which then replaces the stored path; a path with a folder
  // part only inside the trusted folders). Empty when there is none.
  wxString resolveImageFile();

  // What openImageFile found.
  enum class ImageOpen {
    None,     // the file names no background image
    Missing,  // it names one that is not there
    Refused,  // it names one that cannot be used (why)
    Opened
  };
  // The background image opened for reading, as the position file names
  // it: a bare name in the position file's folder, a path with a folder
  // part (its links resolved) below the position file's folder, the
  // appearance folder or the service home. The image is opened below that
  // folder without following a link, through the one opener with the
  // engine's set `own` (OpenBelowForReading): never one of the service's
  // files, whatever name reaches it. Refused, with `why`, for an image
  // outside those folders, a link or no regular file, or one of the
  // service's own files. The descriptor on Opened; the caller reads it.
  Tollomar::UniqueFd openImageFile(const Tollomar::ServiceFiles& own, ImageOpen* result, wxString* why) const;
  // What buildSignatureFormField and assignSignaturPosition hand to the
  // document API (resolving the image as above).
  FormFieldLayout describeSignatureFormField();
  SignaturePlacementLayout describePlacement();

  static log4cxx::LoggerPtr logger;

 private:
  void deleteFields();

  wxString m_configFile;
  bool m_configFileExists = false;
  wxString m_name;
  int m_anchor = REL_BOTTOM_LEFT;
  bool m_adobeLayer = false;
  int m_x = 0;
  int m_y = 0;
  int m_width = 0;
  int m_height = 0;
  int m_page = FIRST_PAGE;
  int m_pageNumber = 0;
  wxString m_imageFile;
  int m_imageWidth = 0;
  int m_imageHeight = 0;
  bool m_valid = false;
  wxList m_fields;
  wxString m_appearanceFolder;
  wxString m_serviceHome;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
