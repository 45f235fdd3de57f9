#include "foundation/UserName.h"

#include "platform/UserInfo.h"

#include <wx/utils.h>

#include <mutex>

namespace {
// Account names are UTF-8 on any current system; a GECOS field in a legacy
// 8-bit encoding still gives a readable name rather than an empty one.
wxString decodeAccountText(const std::string& bytes)
{
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty())
        text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return text;
}
} // namespace

wxString currentUserName()
{
    // wxGetUserId and wxGetUserName read the account database through
    // getpwuid, whose result lives in one static buffer: connections that
    // log in at the same moment must take turns.
    static std::mutex accountMutex;
    std::lock_guard<std::mutex> lock(accountMutex);
    const wxString login = wxGetUserId();
    std::string recorded;
    wxString fullName;
    if (platform::userInfo().fullName(login.utf8_string(), &recorded))
        fullName = decodeAccountText(recorded);
    else
        fullName = wxGetUserName();
    return fullName + " (" + login + ")";
}
