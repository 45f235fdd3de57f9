/*
 * Runs the whole life of the About dialog inside the constructor: load the layout, let fill check
 * and set the controls, show the dialog modally, then act on how it was left. The statistics flag
 * carries the button press from the handler to the code after ShowModal.
 */
#include "gui/about/AboutController.h"

#include "contract/Application.h"
#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/Resources.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {
constexpr int kSize = 450;
} // namespace

AboutController::AboutController(wxWindow* parent, Application* application)
{
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "aboutDialog") || !fill(application)) {
        wxLogError("The About dialog could not be loaded");
        return;
    }
    dialog.SetSize(kSize, kSize);
    dialog.Centre(wxBOTH);
    // Needs no null check, because fill returned true only after finding this control.
    auto* licenseText = XRCCTRL(dialog, "licenseTextBox", wxTextCtrl);
    // AppendText in fill left the insertion point at the end; this brings the start of the licence
    // into view.
    licenseText->SetInsertionPoint(0);
    licenseText->ShowPosition(0);
    statistics = false;
    dialog.ShowModal();
    if (statistics)
        postEvent<EVT_ID_SHOW_STATISTICS>(appObject());
}

AboutController::~AboutController() = default;

bool AboutController::fill(Application* application)
{
    auto* statisticsButton = XRCCTRL(dialog, "statisticsButton", wxButton);
    auto* applicationLabel = XRCCTRL(dialog, "applicationLabel", wxStaticText);
    auto* descriptionLabel = XRCCTRL(dialog, "descriptionLabel", wxStaticText);
    auto* copyrightLabel = XRCCTRL(dialog, "copyrightLabel", wxStaticText);
    auto* websiteLabel = XRCCTRL(dialog, "websiteLabel", wxHyperlinkCtrl);
    auto* licenseText = XRCCTRL(dialog, "licenseTextBox", wxTextCtrl);
    // The controls are all checked before the first is used, so when one is missing nothing has
    // been bound or filled in and the dialog is not shown.
    if (!statisticsButton || !applicationLabel || !descriptionLabel || !copyrightLabel || !websiteLabel || !licenseText)
        return false;
    statisticsButton->Bind(wxEVT_BUTTON, &AboutController::handleStatisticsButtonClick, this);
    // A null application leaves the button visible.
    if (application && application->serviceGuiMark)
        statisticsButton->Hide();
    applicationLabel->SetLabel(wxString::Format("%s %s", kProductDisplayName, kProductVersion));
    descriptionLabel->SetLabel(kProductDisplayName);
    copyrightLabel->SetLabel(wxEmptyString);
    websiteLabel->SetLabel(kProductWebsite);
    websiteLabel->SetURL(kProductWebsite);
    licenseText->AppendText(getResource("license.txt"));
    return true;
}

void AboutController::handleStatisticsButtonClick(wxCommandEvent&)
{
    statistics = true;
    dialog.EndModal(0);
}
