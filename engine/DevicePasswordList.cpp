/*
 * Turns the stored password text into pairs of device key and password, and back into text. The
 * constructor parses the whole text once and opens sealed parts as it goes; find, set and remove
 * then work on the pairs in memory, and nothing is stored until a caller writes out what format
 * gives. A pair keeps its sealed part as read beside the opened password, so format seals only
 * what is new, changed or was read in clear.
 */
#include "engine/DevicePasswordList.h"

#include "foundation/ConfigKeyPart.h"
#include "foundation/DeviceAddressText.h"
#include "platform/DataProtection.h"

#include <wx/log.h>
#include <wx/tokenzr.h>

#include <mbedtls/base64.h>

#include <algorithm>

// Sealed parts are known by this prefix alone: with another mark, parts stored earlier would be
// read as clear passwords.
const char* const DevicePasswordList::ProtectedMark = "ZRDP1:";

namespace {
bool base64Encode(const std::string& bytes, wxString* text)
{
    size_t needed = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    // Without an output buffer the call only reports the size, which counts a closing zero byte: 3
    // bytes need 5, of which 4 are text. The second call reports the 4, and the resize cuts the
    // zero off.
    mbedtls_base64_encode(nullptr, 0, &needed, in, bytes.size());
    std::string out(needed, '\0');
    size_t written = 0;
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(&out[0]), out.size(), &written, in, bytes.size()) != 0)
        return false;
    out.resize(written);
    *text = wxString::FromAscii(out.c_str());
    return true;
}

bool base64Decode(const wxString& text, std::string* bytes)
{
    const std::string in = text.ToStdString();
    size_t needed = 0;
    const auto* source = reinterpret_cast<const unsigned char*>(in.data());
    int status = mbedtls_base64_decode(nullptr, 0, &needed, source, in.size());
    // Asked for the size only, the decoder reports a buffer too small for sound input and 0 for
    // empty input; another status means that the text is not Base64.
    if (status != 0 && status != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL)
        return false;
    std::string out(needed, '\0');
    size_t written = 0;
    if (mbedtls_base64_decode(reinterpret_cast<unsigned char*>(&out[0]), out.size(), &written, source, in.size()) != 0)
        return false;
    out.resize(written);
    *bytes = out;
    return true;
}

// The one rule that finds a device's pair: the whole key, case not counted.
bool sameDevice(const wxString& stored, const wxString& deviceKey)
{
    return stored.IsSameAs(deviceKey, false);
}

bool isProtected(const wxString& part)
{
    return part.StartsWith(DevicePasswordList::ProtectedMark);
}
} // namespace

DevicePasswordList::DevicePasswordList(const wxString& stored, platform::DataProtection& dataProtection)
    : protection(dataProtection)
{
    parse(stored);
}

bool DevicePasswordList::isDeviceKey(const wxString& item)
{
    DeviceAddressText key;
    if (!readNamedDeviceAddress(item, key) || key.server.empty())
        return false;
    // Empty parts are kept, so that a doubled or trailing "|" is put to the key-part test as well.
    wxStringTokenizer parts(key.server, "|", wxTOKEN_RET_EMPTY_ALL);
    while (parts.HasMoreTokens()) {
        if (!isConfigKeyPart(parts.GetNextToken()))
            return false;
    }
    return true;
}

void DevicePasswordList::parse(const wxString& stored)
{
    if (stored.empty())
        return;
    std::vector<wxString> items;
    wxStringTokenizer tokens(stored, ",", wxTOKEN_RET_EMPTY_ALL);
    while (tokens.HasMoreTokens())
        items.push_back(tokens.GetNextToken());
    size_t at = 0;
    // A pair needs two items, so a lone last item is dropped. The clear text
    // "SIM-1.7,ab,cd,SIM-1.8,x" gives five items: the first password starts as "ab", takes in "cd"
    // and stops at "SIM-1.8", so SIM-1.7 has "ab,cd" and SIM-1.8 has "x".
    while (at + 1 < items.size()) {
        Pair pair;
        pair.deviceKey = items[at];
        wxString part = items[at + 1];
        at += 2;
        if (isProtected(part)) {
            // Kept even if opening fails, so that format can write the part back unchanged.
            pair.storedPart = part;
            // Tampered with, or sealed for another user or machine: the
            // password is not used, and the log tells why it is asked for.
            if (!open(part, &pair.password))
                wxLogWarning("The stored password of device %s cannot be unsealed and is not used", pair.deviceKey);
        } else {
            // A clear password runs up to the next item that is a device key.
            while (at < items.size() && !isDeviceKey(items[at]))
                part << "," << items[at++];
            pair.password = part;
            clearRead = true;
        }
        pairs.push_back(pair);
    }
}

bool DevicePasswordList::open(const wxString& part, wxString* password) const
{
    std::string sealed;
    std::string clear;
    if (!base64Decode(part.substr(wxStrlen(ProtectedMark)), &sealed) || !protection.unprotect(sealed, &clear))
        return false;
    *password = wxString::FromUTF8(clear.data(), clear.size());
    return true;
}

bool DevicePasswordList::seal(const wxString& password, wxString* part) const
{
    const wxScopedCharBuffer utf8 = password.utf8_str();
    std::string sealed;
    wxString encoded;
    if (!protection.protect(std::string(utf8.data(), utf8.length()), &sealed) || !base64Encode(sealed, &encoded))
        return false;
    *part = ProtectedMark + encoded;
    return true;
}

std::vector<DevicePasswordList::Pair>::iterator DevicePasswordList::findPair(const wxString& deviceKey)
{
    return std::find_if(pairs.begin(), pairs.end(),
                        [&](const Pair& each) { return sameDevice(each.deviceKey, deviceKey); });
}

wxString DevicePasswordList::find(const wxString& deviceKey) const
{
    auto pair = std::find_if(pairs.begin(), pairs.end(),
                             [&](const Pair& each) { return sameDevice(each.deviceKey, deviceKey); });
    return pair == pairs.end() ? wxString() : pair->password;
}

bool DevicePasswordList::remove(const wxString& deviceKey)
{
    auto pair = findPair(deviceKey);
    if (pair == pairs.end())
        return false;
    pairs.erase(pair);
    return true;
}

bool DevicePasswordList::set(const wxString& deviceKey, const wxString& password)
{
    auto pair = findPair(deviceKey);
    if (pair == pairs.end()) {
        pairs.push_back({deviceKey, password, wxString()});
        return true;
    }
    // An unchanged password keeps its sealed part, so its stored text stays the same. A part that
    // could not be opened counts as an empty password here.
    const bool changed = pair->password != password;
    if (changed) {
        pair->password = password;
        pair->storedPart.clear();
    }
    // Older pairs of the same device would stand behind this one unseen.
    const size_t kept = static_cast<size_t>(pair - pairs.begin()) + 1;
    // With pairs A.7, B.2 and a.7, setting A.7 keeps the first and searches from index 1 on: a.7
    // goes, and the size falling from 3 to 2 makes the result true even if the password was the
    // same.
    const size_t before = pairs.size();
    pairs.erase(std::remove_if(pairs.begin() + kept, pairs.end(),
                               [&](const Pair& other) { return sameDevice(other.deviceKey, deviceKey); }),
                pairs.end());
    return changed || pairs.size() != before;
}

bool DevicePasswordList::format(wxString* text) const
{
    // Built aside, so that a failure midway leaves the caller's text as it was.
    wxString out;
    for (const Pair& pair : pairs) {
        wxString part = pair.storedPart;
        if (part.empty() && !seal(pair.password, &part))
            return false;
        if (!out.empty())
            out << ",";
        out << pair.deviceKey << "," << part;
    }
    *text = out;
    return true;
}
