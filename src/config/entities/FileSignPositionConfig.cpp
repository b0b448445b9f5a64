/*
 * Holds one signature position and finds the background image it names. loadConfig resets the
 * object and hands it to the parser to be filled; the encode and decode methods translate between
 * the file's words and the int codes through two word tables. resolveImageFile and openImageFile
 * both start from the stored image name, the position file's path and the two trusted folders, so
 * these must be set before either is called. The first yields a path and may rewrite the stored
 * name, the second yields an open descriptor and changes nothing in the object.
 */
#include "config/entities/FileSignPositionConfig.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "config/entities/LogoField.h"
#include "config/entities/SideFileValues.h"
#include "config/reader/FileSignPositionConfigParser.h"
#include "util/BeneathPath.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

// Spelt as the position files spell them.
const char* const kAnchorWords[] = {"relative", "buttomleft", "topleft", "buttomright", "topright"};
// A word's index is its code, here and in kAnchorWords, so the order must follow
// SignaturePagePosition and SignatureAnchor: "number" at index 2 is N_PAGE.
const char* const kPageWords[] = {"first", "last", "number"};

}  // namespace

log4cxx::LoggerPtr CFileSignPositionConfig::logger = GetClassLogger("CFileSignPositionConfig");

CFileSignPositionConfig::CFileSignPositionConfig() {
  LOG4CXX_DEBUG(logger, "entering CFileSignPositionConfig::CFileSignPositionConfig()");
  clear();
}

CFileSignPositionConfig::~CFileSignPositionConfig() {
  LOG4CXX_DEBUG(logger, "entering CFileSignPositionConfig::~CFileSignPositionConfig");
  deleteFields();
}

// The nodes have to go along with the fields: clear() leaves the object in use, and a node left
// behind would have its field deleted a second time by the next clear() or the destructor.
void CFileSignPositionConfig::deleteFields() {
  for (wxList::compatibility_iterator node = m_fields.GetFirst(); node; node = node->GetNext())
    delete static_cast<CLogoField*>(node->GetData());
  m_fields.Clear();
}

bool CFileSignPositionConfig::loadConfig(wxString path, int fd) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::loadConfig");
  // Comes before the path is stored, because it empties m_configFile too; it also keeps values of
  // an earlier file from showing through where the new one is silent.
  clear();
  m_configFile = path;
  m_valid = false;
  // Descriptor 0 counts as a file; only negative values mean that there is none.
  m_configFileExists = fd >= 0;
  if (m_configFileExists) {
    // The parse runs while the parser is constructed, with this object as its target, so the
    // outcome can be asked for at once.
    CFileSignPositionConfigParser parser(fd, this);
    if (!parser.wasSuccesful()) {
      LOG4CXX_DEBUG(logger, "xml parse error, fallback to default configuration");
      // Drops whatever was set before the error. It also resets m_configFileExists, so the return
      // below gives false.
      clear();
    }
  }
  LOG4CXX_DEBUG(logger, "leaving CFileSignPositionConfig::loadeConfig");
  // m_valid was false before the parse and is true only if the parse set it. A false result can
  // therefore still leave readable values behind, so callers that need a complete position must
  // check it.
  return m_configFileExists && m_valid;
}

// The trusted folders are left out on purpose of the reset: loadConfig starts here, and folders
// set before loading would otherwise be lost.
void CFileSignPositionConfig::clear() {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::clear");
  m_configFile.clear();
  m_configFileExists = false;
  m_name.clear();
  m_anchor = REL_BOTTOM_LEFT;
  m_adobeLayer = false;
  m_x = 0;
  m_y = 0;
  m_width = 0;
  m_height = 0;
  m_page = FIRST_PAGE;
  m_pageNumber = 0;
  m_imageFile.clear();
  m_imageWidth = 0;
  m_imageHeight = 0;
  m_valid = false;
  deleteFields();
}

wxString CFileSignPositionConfig::getName() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getName");
  return m_name;
}

void CFileSignPositionConfig::setName(wxString name) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setName");
  m_name = name;
}

wxString CFileSignPositionConfig::getConfigFile() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getConfigFile");
  return m_configFile;
}

bool CFileSignPositionConfig::getConfigFileExists() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getConfigFileExists");
  return m_configFileExists;
}

int CFileSignPositionConfig::getAnchor() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getAnchor");
  return m_anchor;
}

// Any int is stored, so getAnchor can return a code that SignatureAnchor does not have.
void CFileSignPositionConfig::setAnchor(int anchor) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setAnchor");
  m_anchor = anchor;
}

wxString CFileSignPositionConfig::encodeAnchor(int anchor) const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::encodeAnchor");
  // A code outside 0 to 4 comes out as "relative"; encoding 7 and decoding the word again
  // therefore gives 0, not 7.
  return SideFileValues::WordOf(kAnchorWords, anchor, kAnchorWords[0]);
}

void CFileSignPositionConfig::decodeAnchor(wxString text) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::decodeAnchor");
  // The word must have the table's spelling: "buttomright" gives 3, while "bottomright" is unknown
  // and gives 0, the same as "relative".
  m_anchor = SideFileValues::CodeOf(kAnchorWords, text, 0);
}

bool CFileSignPositionConfig::getAdobeLayer() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getAdobeLayer");
  return m_adobeLayer;
}

void CFileSignPositionConfig::setAdobeLayer(bool layer) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setAdobeLayer");
  m_adobeLayer = layer;
}

void CFileSignPositionConfig::decodeAdobeLayer(wxString text) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::decodeAdobeLayer");
  // Other ways to say yes, such as "1" or "yes", give false, and so does "true" with a blank
  // before or after it.
  m_adobeLayer = text.CmpNoCase("true") == 0;
}

int CFileSignPositionConfig::getXPosition() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getXPosition");
  return m_x;
}

void CFileSignPositionConfig::setXPosition(int x) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setXPosition");
  m_x = x;
}

void CFileSignPositionConfig::setXPosition(wxString x) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setXPosition");
  // "12px" gives 12 and "abc" gives 0, so an unreadable number cannot be told from a real 0
  // afterwards. The other setters that take a text read it the same way.
  m_x = SideFileValues::ParseInt(x);
}

int CFileSignPositionConfig::getYPosition() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getYPosition");
  return m_y;
}

void CFileSignPositionConfig::setYPosition(int y) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setYPosition");
  m_y = y;
}

void CFileSignPositionConfig::setYPosition(wxString y) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setYPosition");
  m_y = SideFileValues::ParseInt(y);
}

int CFileSignPositionConfig::getWidth() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getWidth");
  return m_width;
}

// Zero and negative sizes are stored as given, and describePlacement hands them on unchanged.
void CFileSignPositionConfig::setWidth(int width) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setWidth");
  m_width = width;
}

void CFileSignPositionConfig::setWidth(wxString width) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setWidth");
  m_width = SideFileValues::ParseInt(width);
}

int CFileSignPositionConfig::getHeight() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getHeight");
  return m_height;
}

void CFileSignPositionConfig::setHeight(int height) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setHeight");
  m_height = height;
}

void CFileSignPositionConfig::setHeight(wxString height) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setHeight");
  m_height = SideFileValues::ParseInt(height);
}

int CFileSignPositionConfig::getPage() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getPage");
  return m_page;
}

void CFileSignPositionConfig::setPage(int page) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setPage");
  m_page = page;
}

wxString CFileSignPositionConfig::encodePage(int page) const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::encodePage");
  // A code outside 0 to 2 is written as "first".
  return SideFileValues::WordOf(kPageWords, page, kPageWords[0]);
}

void CFileSignPositionConfig::decodePage(wxString text) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::decodePage");
  // Picks only the kind of page. With "number" the page itself comes from setPageNumber, and
  // neither call checks or changes the other's value.
  m_page = SideFileValues::CodeOf(kPageWords, text, 0);
}

int CFileSignPositionConfig::getPageNumber() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getPagePosition");
  return m_pageNumber;
}

void CFileSignPositionConfig::setPageNumber(int number) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setPageNumber");
  m_pageNumber = number;
}

void CFileSignPositionConfig::setPageNumber(wxString number) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setPageNumber");
  m_pageNumber = SideFileValues::ParseInt(number);
}

wxString CFileSignPositionConfig::getImageFile() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getInageFile");
  return m_imageFile;
}

void CFileSignPositionConfig::setImageFile(wxString image) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setImageFile");
  m_imageFile = image;
}

int CFileSignPositionConfig::getImageWidth() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getImageWidth");
  return m_imageWidth;
}

void CFileSignPositionConfig::setImageWidth(int width) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setImageWidth");
  m_imageWidth = width;
}

void CFileSignPositionConfig::setImageWidth(wxString width) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setImageWidth");
  m_imageWidth = SideFileValues::ParseInt(width);
}

int CFileSignPositionConfig::getImageHeight() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getImageHeight");
  return m_imageHeight;
}

void CFileSignPositionConfig::setImageHeight(int height) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setImageHeight");
  m_imageHeight = height;
}

void CFileSignPositionConfig::setImageHeight(wxString height) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setImageHeight");
  m_imageHeight = SideFileValues::ParseInt(height);
}

bool CFileSignPositionConfig::getValidCfg() const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getValidCfg");
  return m_valid;
}

void CFileSignPositionConfig::setValidCfg(bool valid) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setValidCfg");
  m_valid = valid;
}

// A pointer added twice would be deleted twice by deleteFields, which is why the field must not be
// in a list yet.
void CFileSignPositionConfig::addField(CLogoField* field) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::addField");
  m_fields.Append(field);
}

CLogoField* CFileSignPositionConfig::getField(int index) const {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getField");
  // With three fields, 0 to 2 pass while -1 and 3 give null. The check must stay ahead of Item,
  // whose node is dereferenced at once.
  if (index < 0 || static_cast<size_t>(index) >= m_fields.GetCount()) return nullptr;
  return static_cast<CLogoField*>(m_fields.Item(static_cast<size_t>(index))->GetData());
}

// Changes to the list act on this object directly: whatever a caller appends is later cast to
// CLogoField* and deleted here.
wxList* CFileSignPositionConfig::getFieldList() {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::getFieldList");
  return &m_fields;
}

// The texts are only stored; they are compared with the image's place at each lookup, so a change
// counts from the next resolveImageFile or openImageFile on.
void CFileSignPositionConfig::setTrustedImageFolders(wxString appearanceFolder, wxString serviceHome) {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::setTrustedImageFolders");
  m_appearanceFolder = appearanceFolder;
  m_serviceHome = serviceHome;
}

// Turns the stored name into the path of an existing file inside an allowed folder, or gives the
// empty text. For the position file "/in/pos.xml" and the image "logo.png" the candidate is
// "/in/logo.png", which is also stored. A second call then sees a path with a folder part, takes
// the lower branch and accepts it again as lying in the position file's own folder.
wxString CFileSignPositionConfig::resolveImageFile() {
  TOL_TRACE_ENTER(logger, "CFileSignPositionConfig::resolveImageFile");
  const wxFileName configFile(m_configFile);
  const wxString configFolder = configFile.GetPath(wxPATH_GET_VOLUME);
  // A position file named without a folder lies in the working directory. The folder check needs
  // that spelt as ".", since an empty text names no folder.
  const wxString ownFolder = configFolder.empty() ? wxString(".") : configFolder;
  if (!SideFileValues::HasDirectoryPart(m_imageFile)) {
    // A bare name is looked for beside the position file only, not in the
    // working directory first; a link there must not lead out of it.
    wxString candidate = m_imageFile;
    if (!configFolder.empty()) {
      wxFileName joined(m_configFile);
      joined.SetFullName(m_imageFile);
      candidate = joined.GetFullPath();
    }
    // An empty image name ends here as well: joined to the folder it names the folder itself,
    // which wxFileExists does not count as a file.
    if (!wxFileExists(candidate)) return wxString();
    if (!SideFileValues::IsInsideFolder(candidate, ownFolder)) {
      LOG4CXX_WARN(logger, "background image links outside its folder, not used: " << ToLog(candidate));
      return wxString();
    }
    // Changes the object: getImageFile now returns the path found, and a later openImageFile
    // treats the image as one named with a folder part.
    m_imageFile = candidate;
    LOG4CXX_DEBUG(logger, "using path of configuration file f\xc3\xbcr imagefile location");
    return candidate;
  }
  // A relative path such as "img/logo.png" is taken from the working directory here, not from the
  // position file's folder.
  if (!wxFileExists(m_imageFile)) return wxString();
  // The file comes with a task: a path with a folder part may only name an
  // image in one of the folders the service trusts.
  if (SideFileValues::IsInsideFolder(m_imageFile, ownFolder) ||
      SideFileValues::IsInsideFolder(m_imageFile, m_appearanceFolder) ||
      SideFileValues::IsInsideFolder(m_imageFile, m_serviceHome))
    return m_imageFile;
  // The caller gets the same empty text as for an image that is not there; only the log tells the
  // two apart.
  LOG4CXX_WARN(logger, "background image outside the allowed folders, not used: " << ToLog(m_imageFile));
  return wxString();
}

// Splits the image's place into an allowed folder (root) and a path below it (relative), opens the
// folder, then opens the image from that descriptor. `result` and `why` must not be null, as both
// are written at once. `why` is filled exactly when the result is Refused.
Tollomar::UniqueFd CFileSignPositionConfig::openImageFile(const Tollomar::ServiceFiles& own,
                                                          ImageOpen* result, wxString* why) const {
  *result = ImageOpen::None;
  why->clear();
  if (m_imageFile.empty()) return Tollomar::UniqueFd();
  const wxString configFolder = wxFileName(m_configFile).GetPath(wxPATH_GET_VOLUME);
  // Folders and image path are both made canonical before they are compared; a folder spelt
  // through a link would otherwise not match the resolved image path.
  const wxString ownFolder =
      SideFileValues::CanonicalPath(configFolder.empty() ? wxString(".") : configFolder);
  // The folder that holds the image and its place below it.
  wxString root, relative;
  // A bare name is passed on unresolved, so a link of that name is still a link when it is opened
  // and is refused there.
  if (!SideFileValues::HasDirectoryPart(m_imageFile)) {
    root = ownFolder;
    relative = m_imageFile;
  } else {
    const wxString real = SideFileValues::CanonicalPath(m_imageFile);
    // An empty canonical path is reported as an image that is not there, not as a refusal.
    if (real.empty()) {
      *result = ImageOpen::Missing;
      return Tollomar::UniqueFd();
    }
    // The first folder that holds the image wins. With the service home "/srv/app" and the
    // appearance folder "/srv/app/img", the image "/srv/app/img/logo.png" is opened as "logo.png"
    // below the appearance folder, because that one is tried earlier.
    for (const wxString& folder : {ownFolder, SideFileValues::CanonicalPath(m_appearanceFolder),
                                   SideFileValues::CanonicalPath(m_serviceHome)}) {
      wxString below;
      // A folder that was not set is skipped, and an empty remainder is no match, since it leaves
      // nothing to open below the folder.
      if (!folder.empty() && Tollomar::RelativeBelow(folder, real, &below) && !below.empty()) {
        root = folder;
        relative = below;
        break;
      }
    }
  }
  *result = ImageOpen::Refused;
  // Also reached for a bare name when the position file's folder has no canonical path; it gets
  // the same reason. From here on the result stays Refused unless the switch below changes it.
  if (root.empty()) {
    *why = "it lies outside the allowed folders";
    return Tollomar::UniqueFd();
  }
  const Tollomar::UniqueFd folder(
      Tollomar::CurrentFileSystem()->OpenForReading(PathBytes(root).c_str(), Tollomar::ReadOpen::Folder));
  // Starts as Failed so that a folder that cannot be opened, for which the image is never tried,
  // ends in the switch's last case.
  Tollomar::NamedOpen named = Tollomar::NamedOpen::Failed;
  Tollomar::UniqueFd image;
  if (folder.ok()) image = Tollomar::OpenBelowForReading(folder.get(), PathBytes(relative), own, &named);
  switch (named) {
    case Tollomar::NamedOpen::Opened:
      *result = ImageOpen::Opened;
      break;
    case Tollomar::NamedOpen::Gone:
      *result = ImageOpen::Missing;
      break;
    case Tollomar::NamedOpen::NotRegular:
      *why = "it is a link or no regular file";
      break;
    case Tollomar::NamedOpen::Own:
      *why = "it is one of the service's own files";
      break;
    // The text comes from errno as the failed open left it, for the folder or the image. A call
    // that may change errno must not be put between those opens and this line.
    case Tollomar::NamedOpen::Failed:
      *why = wxString(strerror(errno), wxConvLocal);
      break;
  }
  return image;
}

}  // namespace Configuration
}  // namespace Tollomar
