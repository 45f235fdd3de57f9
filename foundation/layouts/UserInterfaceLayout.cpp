// The window layouts made loadable: the toolkit's layout and image
// handlers, the in-memory file system holding the translated layout and the
// icon, and the layout loaded from there. Only the windows need this, so it
// stands apart from the language texts and links the toolkit's window
// libraries.

#include "foundation/layouts/UserInterfaceLayout.h"

#include "foundation/Language.h"
#include "foundation/Resources.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/xrc/xmlres.h>

#include <set>
#include <string>

namespace {

const char kLayoutName[] = "UserInterface.xrc";
const char kLayoutUrl[] = "memory:UserInterface.xrc";
const char kIconName[] = "usb.png";

// A memory file of that name is replaced, not added twice (which the memory
// file system refuses with an error record).
void storeMemoryFile(const wxString& name, const void* data, std::size_t size)
{
    static std::set<wxString> stored;
    if (stored.count(name) != 0)
        wxMemoryFSHandler::RemoveFile(name);
    wxMemoryFSHandler::AddFile(name, data, size);
    stored.insert(name);
}

void registerHandlersOnce()
{
    static bool registered = false;
    if (registered)
        return;
    wxXmlResource::Get()->InitAllHandlers();
    wxInitAllImageHandlers();
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
    registered = true;
}

// The layout declares UTF-8; its embedded copy comes one character per byte.
wxString layoutText()
{
    const std::string bytes = resourceBytes(getResource(kLayoutName));
    const wxString decoded = wxString::FromUTF8(bytes.data(), bytes.size());
    if (decoded.empty() && !bytes.empty())
        return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return decoded;
}

} // namespace

void loadUserInterface()
{
    registerHandlersOnce();
    // The UTF-8 buffer belongs to the string it came from: keep that alive.
    const wxString translated = translateXrc(layoutText());
    const wxScopedCharBuffer layout = translated.utf8_str();
    storeMemoryFile(kLayoutName, layout.data(), layout.length());
    const std::string icon = resourceBytes(getResource(kIconName));
    storeMemoryFile(kIconName, icon.data(), icon.size());
    // A second call loads the new translation in place of the first.
    wxXmlResource::Get()->Unload(kLayoutUrl);
    wxXmlResource::Get()->Load(kLayoutUrl);
}
