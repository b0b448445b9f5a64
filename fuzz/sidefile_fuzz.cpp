// The readers of the small XML side files (signature appearance, signature
// position, sign settings, profile list, reader list), each on a file
// holding the input. Each reader accepts only its own root element, so the
// corpus holds files of every kind.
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

using namespace Tollomar::Configuration;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 65536) return 0;
  const wxString path = wxString::FromUTF8(tolfuzz::WriteInput(data, size, ".xml").c_str());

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
    position.loadConfig(path);
    position.describePlacement();
    ostrelapi::core::CSignatureDescriptor descriptor;
    position.assignSignaturPosition(&descriptor);
  }
  {
    CFileSignSettings settings;
    CFileSignSettingsParser parser(path, &settings);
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
