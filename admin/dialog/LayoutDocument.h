#pragma once
// The server's layout read into the toolkit's XML document by our own
// reading, before the toolkit's resource loader sees it. The loader recurses
// once for every level of objects, and the toolkit's own XML reading appends
// every piece of a text (each line, each "]") to a new copy of what came
// before: a deep or long layout from a server would crash the client or
// freeze it for minutes. Here the text is read once (tinyxml2), its size,
// depth and number of elements bounded, and the document built in one pass
// without recursion, each text set once. Its strings are read as the
// script's texts are (AnsiText).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/string.h>

class wxXmlDocument;

class LayoutDocument {
public:
    // A layout carries its script, which may be 4 MiB long.
    static constexpr size_t kMaxBytes = 5u << 20;
    // Objects in sizers in panels in notebooks: a real dialog nests a few
    // dozen elements deep at most.
    static constexpr int kMaxDepth = 64;
    // Every object becomes a window or a sizer.
    static constexpr size_t kMaxElements = 20'000;

    // The document of the text, or null: with tooLarge and the reason when
    // the layout is outside the bounds above, without them when it is not
    // XML.
    static std::unique_ptr<wxXmlDocument> read(const std::vector<uint8_t>& text, wxString& reason, bool& tooLarge);
};
