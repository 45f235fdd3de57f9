#pragma once
// Account information of the user running the process: the stand-in for the
// network user information call (NetUserGetInfo, level 2) that gives a
// login's full name. On Linux the full name is the first field of the
// account's GECOS entry (getpwnam_r).
//
// Tests replace the backend with setUserInfo to make the look-up fail or
// answer a chosen name.

#include <string>

namespace platform {

class UserInfo {
public:
    virtual ~UserInfo() = default;
    // The full name recorded for the login. False when the account database
    // has no entry for it (the caller then falls back to another name); an
    // entry with an empty full name answers true with an empty text.
    virtual bool fullName(const std::string& login, std::string* name) = 0;
};

// The backend in use: the system's account database unless a test installed
// another one.
UserInfo& userInfo();
// Installs a backend (not owned; it must outlive its use). nullptr restores
// the system backend.
void setUserInfo(UserInfo* backend);

} // namespace platform
