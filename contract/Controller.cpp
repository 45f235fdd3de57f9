/*
 * Defaults for a front end without windows: no modal loop to end, and every question answered no.
 */
#include "contract/Controller.h"

#include <wx/defs.h>

Controller::Controller(const wxString& target, Application* owner, bool admin)
    : logTarget(target), application(owner), adminMode(admin)
{ }

Controller::~Controller() = default;

bool Controller::endModalWindows(std::function<void()>)
{
    // `resume` is never called.
    return true;
}

int Controller::askYesNo(const wxString&, long)
{
    return wxNO;
}

bool Controller::askPassword(const wxString&, wxString*)
{
    return false;
}
