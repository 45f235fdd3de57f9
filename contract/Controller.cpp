#include "contract/Controller.h"

Controller::Controller(const wxString& target, Application* owner, bool admin)
    : logTarget(target), application(owner), adminMode(admin)
{ }

Controller::~Controller() = default;
