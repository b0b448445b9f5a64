// A logo definition: the appearance of a visible PDF signature as its
// signature-appearance file gives it (background image, width and height,
// text fields). Loads itself from that file, writes itself back, and fills
// the document API's signature form field.
#ifndef TOL_CONFIG_ENTITIES_LOGOCONFIGURATION_H
#define TOL_CONFIG_ENTITIES_LOGOCONFIGURATION_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

#include "config/entities/SignatureFormFieldBuilder.h"

class CLogoField;

namespace ostrelapi {
namespace core {
class CSignatureFormField;
}
}  // namespace ostrelapi

// Owns every CLogoField in its list; pointers from getField or the list
// stay valid until the next clear(), loadConfig or destruction. Not
// copyable. One thread at a time.
class CLogoConfiguration {
 public:
  CLogoConfiguration();
  ~CLogoConfiguration();
  CLogoConfiguration(const CLogoConfiguration&) = delete;
  CLogoConfiguration& operator=(const CLogoConfiguration&) = delete;

  // Empties the definition and reads the file, once, through TrustedFile.
  // True when the file exists, parsed with the root "signatureappearance"
  // and so is valid. A missing file leaves the definition empty with
  // getConfigFile() == path; a file that does not parse, or that others
  // may change (getRefusal), leaves it entirely empty, path included.
  bool loadConfig(wxString path);
  // After loadConfig: why users other than the service user may change the
  // file, when that is why it was not read; else empty.
  wxString getRefusal() const { return m_refusal; }
  // A plain file exists at getConfigFile().
  bool existsConfigFile();
  // Back to an empty definition: texts empty, sizes 0, flags false, every
  // field deleted.
  void clear();

  wxString getConfigFile() const;
  // The background image as the file names it (not resolved).
  wxString getImage() const;
  void setImage(wxString image);
  int getWidth() const;
  void setWidth(int width);
  int getHeight() const;
  void setHeight(int height);

  // Appends and takes ownership. REQUIRES: created with new, in no list.
  void addField(CLogoField* field);
  // The field at a 0-based index; null outside the list.
  CLogoField* getField(int index) const;
  // The list itself; items are CLogoField*, still owned here.
  wxList* getFieldList();

  bool getValidCfg() const { return m_valid; }
  void setValidCfg(bool valid) { m_valid = valid; }

  // Creates the folder and every missing parent (0777 less the umask).
  // True when all of it exists afterwards.
  static bool CheckAndCreatePath(wxString folder);

  // Writes the definition to `path` (empty: the file it was loaded from or
  // last saved to; a non-empty path replaces it for good). Makes the
  // folder when missing, copies the previous file to "<path>_bak" (a failed
  // copy does not stop the save) and writes through a temporary file
  // renamed into place. False when the folder cannot be made or the file
  // cannot be written; the old file is then as it was.
  bool saveConfig();
  bool saveConfig(wxString path);
  // Copies the current file to "<path>_bak", replacing an earlier backup.
  // True when there is no file or the copy succeeded.
  bool backupConfig();

  // Adds the background (when the image is found), the signature element
  // and one element per text field to `formField`, which stays the
  // caller's. A bare image name missing from the working directory is
  // looked up beside the definition file. Null does nothing.
  void buildSignatureFormField(ostrelapi::core::CSignatureFormField* formField);
  // What buildSignatureFormField hands to the form field.
  Tollomar::Configuration::FormFieldLayout describeSignatureFormField();
  // The background image to draw: the stored path when it names a file,
  // else a bare name beside the definition file; empty (with a warning)
  // when neither exists. The stored path is not changed.
  wxString resolveImage();

  static log4cxx::LoggerPtr logger;

 private:
  void deleteFields();

  wxString m_configFile;
  wxString m_image;
  int m_width = 0;
  int m_height = 0;
  wxList m_fields;
  bool m_valid = false;
  bool m_exists = false;
  wxString m_refusal;
};

#endif
