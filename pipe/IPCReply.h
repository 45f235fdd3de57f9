#pragma once
// One reply on its way from the main thread back to the pipe thread: a
// text, or, for a command that prints a UTF-8 document, the bytes the pipe
// sends. Handed over by swapping: a report can be megabytes.

#include <wx/string.h>

#include <string>
#include <utility>

struct IPCReply {
    wxString text;
    std::string bytes;
    bool isBytes = false;

    // Taken by value and swapped in: the toolkit's string has no move
    // constructor, and a handler's reply can be megabytes.
    static IPCReply ofText(wxString text)
    {
        IPCReply reply;
        reply.text.swap(text);
        return reply;
    }
    static IPCReply ofBytes(std::string bytes)
    {
        IPCReply reply;
        reply.bytes = std::move(bytes);
        reply.isBytes = true;
        return reply;
    }
    void swap(IPCReply& other)
    {
        text.swap(other.text);
        bytes.swap(other.bytes);
        std::swap(isBytes, other.isBytes);
    }
};
