#pragma once
// The stored device passwords, "/General/PresavedPasswords": items joined
// by ",", read two at a time as a device key ("<hub identity>.<address>")
// and that device's password. A password is stored only in protected form
// (a fixed mark, then the sealed bytes in Base64, which holds no ","); a
// part without the mark is a password in clear, as an older or hand-edited
// file may hold, and makes the list ask to be written back protected.
//
// One rule finds a device's pair everywhere: the whole device key, letter
// case not counted. A device has at most one pair: setting a new password
// replaces the old one. A clear password that holds "," is read whole: the
// items after it that are not device keys belong to it.
//
//   DevicePasswordList list(storedValue, protection);
//   wxString password = list.find("SIM-1.7");
//   if (list.set("SIM-1.7", "new") || list.needsRewrite()) {
//       wxString text;
//       if (list.format(&text)) ... write text back ...
//   }

#include <wx/string.h>

#include <vector>

namespace platform {
class DataProtection;
} // namespace platform

class DevicePasswordList {
public:
    // The mark that starts a protected password part.
    static const char* const ProtectedMark;

    DevicePasswordList(const wxString& stored, platform::DataProtection& protection);

    // The device's password; empty when the device has no pair or its part
    // cannot be opened (another account's key, a damaged value).
    wxString find(const wxString& deviceKey) const;
    // Whether a pair of the device was there to remove.
    bool remove(const wxString& deviceKey);
    // Gives the device this password: its pair is replaced (and any later
    // pair of the same device dropped) or a new pair appended. False when
    // the device already had exactly this password.
    bool set(const wxString& deviceKey, const wxString& password);
    // A clear password was read.
    bool needsRewrite() const { return clearRead; }
    // The list as it is to be stored, every password protected. False (and
    // nothing to store) when a password cannot be protected.
    bool format(wxString* text) const;
    size_t size() const { return pairs.size(); }

    // Whether an item has the shape of a device key: a hub identity of key
    // characters (with "|" between its parts), a "." and a decimal address
    // of 32 bits (foundation/DeviceAddressText.h).
    static bool isDeviceKey(const wxString& item);

private:
    struct Pair {
        wxString deviceKey;
        wxString password;   // empty when the part could not be opened
        wxString storedPart; // the protected part as read; empty when it is to be sealed anew
    };

    void parse(const wxString& stored);
    // False when the part cannot be opened.
    bool open(const wxString& part, wxString* password) const;
    bool seal(const wxString& password, wxString* part) const;
    std::vector<Pair>::iterator findPair(const wxString& deviceKey);

    platform::DataProtection& protection;
    std::vector<Pair> pairs;
    bool clearRead = false;
};
