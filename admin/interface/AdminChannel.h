#pragma once
// What a server's administration script reaches of its channel to that server:
// the enciphered requests, the administrator password and the model check.
// The administration dialog's controller implements it; the script interface
// binds these as "RemoteExec" (three forms), "GetAdminPassword",
// "SetAdminPassword" and "isMR3040".

#include <string>

class AdminChannel {
public:
    virtual ~AdminChannel() = default;

    virtual void remoteExec(const std::string& a, const std::string& b, const std::string& c) = 0;
    virtual void remoteExec2(const std::string& a, const std::string& b) = 0;
    virtual void remoteExec1(const std::string& a) = 0;
    virtual std::string getAdminPassword() = 0;
    virtual void setAdminPassword(const std::string& newPassword) = 0;
    virtual bool isMR3040() = 0;
};
