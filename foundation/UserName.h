#pragma once
// The user name that the client reports to servers in its login message and
// shows in the password window.

#include <wx/string.h>

// "<full name> (<login>)", for example "Jane Doe (jdoe)". Without a recorded
// full name the toolkit's user name stands in its place; an empty full name
// gives " (<login>)". Always returns a text.
wxString currentUserName();
