// Writing a logo definition back to its signature-appearance file: the
// save and backup of CLogoConfiguration and the element of one CLogoField.
#include <wx/filefn.h>

#include <cmath>

#include "config/entities/LogoConfiguration.h"
#include "config/entities/LogoField.h"
#include "config/writer/ConfigFileStore.h"
#include "core/CMsg.h"
#include "ostrelapi/core/CXMLWriter.h"
#include "util/AtomicFile.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Logging.h"

using ostrelapi::core::CXMLWriter;

bool CLogoConfiguration::saveConfig() { return saveConfig(wxString()); }

bool CLogoConfiguration::saveConfig(wxString path) {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::saveConfig");
  if (!path.empty()) m_configFile = path;
  if (!Tollomar::CheckConfigured(m_configFile)) return false;
  const int slash = m_configFile.Find('/', true);
  // A file directly below "/" needs no folder made.
  if (slash > 0 && !CheckAndCreatePath(m_configFile.Left(static_cast<size_t>(slash)))) {
    LOG4CXX_ERROR(logger, "existsConfigfile, result = " << Tollomar::ToLog(m_configFile));
    return false;
  }
  backupConfig();  // a failed backup does not stop the save

  // Written to a temporary file and renamed into place, so a failed save
  // leaves the previous file whole.
  CXMLWriter writer(m_configFile);
  writer.addIntProperty("width", m_width);
  writer.addIntProperty("height", m_height);
  writer.addOpenTagVars("signatureappearance");
  writer.addStrTag("background", m_image);
  for (wxList::compatibility_iterator node = m_fields.GetFirst(); node; node = node->GetNext()) {
    auto* field = static_cast<CLogoField*>(node->GetData());
    if (field != nullptr) field->addToXMLWriter(&writer);
  }
  writer.addCloseTag("signatureappearance");
  wxString error;
  if (ConfigFileStore::WriteXml(m_configFile, writer, true, 0600, &error)) return true;
  LOG4CXX_ERROR(logger, "cannot write the signature appearance " << Tollomar::ToLog(m_configFile) << ": " << error);
  return false;
}

bool CLogoConfiguration::backupConfig() {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::backupConfig");
  if (!wxFileExists(m_configFile)) return true;
  const wxString backup = wxString::Format("%s_%s", m_configFile, CMsg::GetGText(13008));
  // A settings file of a few kilobytes: nothing stops its copy.
  const Tollomar::UniqueFd source(
      Tollomar::CurrentFileSystem()->OpenForReading(m_configFile.fn_str(), Tollomar::ReadOpen::File));
  const Tollomar::ConfiguredEntry target = Tollomar::FolderEntry::OfConfigured(backup);
  return source.ok() && target.CopyFrom(source.get(), true, Tollomar::StopToken::Never());
}

void CLogoField::addToXMLWriter(CXMLWriter* writer) {
  TOL_TRACE_ENTER(logger, "CLogoField::addToXMLWriter");
  if (writer == nullptr) return;
  writer->addStrProperty("id", m_fieldId);
  writer->addStrProperty("content", m_content);
  writer->addIntProperty("width", m_width);
  writer->addIntProperty("height", m_height);
  writer->addIntProperty("x", m_x);
  writer->addIntProperty("y", m_y);
  if (m_alignment != LOGO_ALIGN_LEFT) writer->addStrProperty("aligment", encodeAligment());
  if (m_fontStyle != LOGO_STYLE_NORMAL) writer->addStrProperty("fontstyle", encodeFontStyle());
  if (m_fontType != LOGO_FONT_HELVETICA) writer->addStrProperty("fonttype", encodeFontType());
  if (m_fontSize != kDefaultFontSize) writer->addStrProperty("fontsize", encodeFontSize());
  if (!m_format.empty()) writer->addStrProperty("format", m_format);
  if (std::fabs(m_offset) > 0.01) writer->addStrProperty("offset", encodeOffset());
  writer->addTagVars("field");
}
