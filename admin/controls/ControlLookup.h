#pragma once
// The controls of an administration dialog by the names a script gives: the
// window of that name in the dialog's tree (the dialog itself first, then
// each child's subtree in creation order), else the first window whose label
// is that text, else none. The typed lookups also test the class: a window
// of another class is no answer, so a script never works a control as what
// it is not.

#include <string>

class wxWindow;

class ControlLookup {
public:
    explicit ControlLookup(wxWindow& dialog) : dialog(dialog) { }

    // name: UTF-8. An empty name finds nothing.
    wxWindow* find(const std::string& name) const;

    template <class Control>
    Control* findAs(const std::string& name) const
    {
        return dynamic_cast<Control*>(find(name));
    }

private:
    wxWindow& dialog;
};
