#pragma once
// The key passwords that worked, by certificate file path, for the rest of
// the process's life, so that a second connection with the same client
// certificate does not ask again. Several connections may be connecting at
// once: every access is under one process-wide lock. The passwords are
// secrets: nothing here logs them.

#include <wx/string.h>

#include <string>

class SslPasswordCache {
public:
    // The password stored for the path, or false when there is none.
    static bool find(const wxString& path, std::string& password);
    // Adds or replaces the password of the path.
    static void store(const wxString& path, const std::string& password);
    // Forgets every password; for tests that need a fresh process state.
    static void clearForTests();
};
