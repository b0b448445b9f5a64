// The readers of the small XML side files (signature appearance, signature
// position, sign settings, profile list, reader list), each on a file
// holding the input. Each reader accepts only its own root element, so the
// corpus holds files of every kind.
#include <fcntl.h>
#include <wx/list.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "config/entities/FileSignPositionConfig.h"
#include "config/entities/FileSignSettings.h"
#include "config/entities/LogoConfiguration.h"
#include "config/entities/ProfileConfig.h"
#include "config/entities/ProfileSection.h"
#include "config/entities/ReaderEntry.h"
#include "config/reader/FileSignSettingsParser.h"
#include "config/reader/ProfilesParser.h"
#include "config/reader/ReaderConfigParser.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/CSignatureFormField.h"
#include "util/UniqueFd.h"

using namespace Tollomar::Configuration;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 65536) return 0;
  const std::string file = tolfuzz::WriteInput(data, size, ".xml");
  const wxString path = wxString::FromUTF8(file.c_str());
  // Side files named by tasks are read from the descriptor the engine opened.
  const auto opened = [&file] { return Tollomar::UniqueFd(open(file.c_str(), O_RDONLY | O_CLOEXEC)); };

  {
    CLogoConfiguration logo;
    logo.loadConfig(path);
    for (int i = 0; logo.getField(i) != nullptr; ++i) {
    }
    logo.describeSignatureFormField();
    ostrelapi::core::CSignatureFormField formField;
    logo.buildSignatureFormField(&formField);
  }
  {
    CFileSignPositionConfig position;
    position.setTrustedImageFolders(wxString::FromUTF8(tolfuzz::TempDir().c_str()), wxString());
    position.loadConfig(path, opened().get());
    position.describePlacement();
    ostrelapi::core::CSignatureDescriptor descriptor;
    position.assignSignaturPosition(&descriptor);
  }
  {
    CFileSignSettings settings;
    CFileSignSettingsParser parser(opened().get(), &settings);
    CFileSignSettings copy(&settings);
    copy.getLockAfterSignStr();
    copy.getIgnorePNGTransparencyStr();
  }
  {
    CProfilesParser parser(path);
    parser.GetDefLanguage();
    for (wxList::compatibility_iterator s = parser.GetProfiles()->GetFirst(); s; s = s->GetNext()) {
      ProfileSection copy(static_cast<ProfileSection*>(s->GetData()));
      for (wxList::compatibility_iterator c = copy.GetConfigs()->GetFirst(); c; c = c->GetNext())
        static_cast<ProfileConfig*>(c->GetData())->GetLanguageID();
    }
  }
  {
    ReaderConfigParser parser(path);
    wxList* readers = parser.GetReaders();
    for (wxList::compatibility_iterator r = readers->GetFirst(); r; r = r->GetNext())
      delete static_cast<ReaderEntry*>(r->GetData());
    delete readers;
  }
  return 0;
}
