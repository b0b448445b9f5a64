// The form field of a logo definition: resolving its background image and
// describing its elements for the document API.
#include <wx/filefn.h>
#include <wx/filename.h>

#include "config/entities/LogoConfiguration.h"
#include "config/entities/SideFileValues.h"
#include "ostrelapi/core/CSignatureFormField.h"
#include "ostrelapi/core/CSignatureFormFieldElement.h"
#include "util/Logging.h"

using Tollomar::ToLog;
using Tollomar::Configuration::FormFieldLayout;
using Tollomar::Configuration::SideFileValues;
using Tollomar::Configuration::SignatureFormFieldBuilder;

// Works on a local copy, so m_image keeps the name as the file gave it and a later save does not
// write a resolved path.
wxString CLogoConfiguration::resolveImage() {
  wxString path = m_image;
  if (!path.empty() && !wxFileExists(path)) {
    LOG4CXX_DEBUG(logger,
                  "CLogoConfiguration::buildSignatureFormField: background image not found: " << ToLog(path));
    if (!SideFileValues::HasDirectoryPart(path)) {
      LOG4CXX_DEBUG(logger,
                    "CLogoConfiguration::buildSignatureFormField: background image has no path part!");
      LOG4CXX_DEBUG(logger, "CLogoConfiguration::buildSignatureFormField: using path part from configfile: "
                                << ToLog(m_configFile));
      // Replaces only the file name and keeps the definition file's directory: with
      // "/etc/sig/a.xml" and image "logo.png" the result is "/etc/sig/logo.png". A name that has a
      // directory part is not searched for elsewhere.
      wxFileName joined(m_configFile);
      joined.SetFullName(path);
      path = joined.GetFullPath();
      LOG4CXX_DEBUG(logger, "CLogoConfiguration::buildSignatureFormField: set background image path to: "
                                << ToLog(path));
    }
  }
  // Checked again because the path may have been rebuilt above. A definition without an image also
  // ends here, with the warning and an empty result.
  if (wxFileExists(path)) return path;
  LOG4CXX_WARN(logger,
               "CLogoConfiguration::buildSignatureFormField: background image not found: " << ToLog(path));
  return wxString();
}

FormFieldLayout CLogoConfiguration::describeSignatureFormField() {
  // Resolves the image on each call, so an image file that appears or disappears later changes the
  // next description.
  return SignatureFormFieldBuilder::Describe(resolveImage(), m_width, m_height, &m_fields);
}

// Filling goes through the same description that describeSignatureFormField returns, so a change
// to the layout there reaches the form field too.
void CLogoConfiguration::buildSignatureFormField(ostrelapi::core::CSignatureFormField* formField) {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::buildSignatureFormField");
  if (formField != nullptr)
    SignatureFormFieldBuilder::Fill<ostrelapi::core::CSignatureFormFieldElement>(describeSignatureFormField(),
                                                                                 formField);
  LOG4CXX_DEBUG(logger, "leaving CLogoConfiguration::buildSignatureFormField");
}
