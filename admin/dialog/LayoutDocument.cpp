/*
 * Turns XML bytes into a wxXmlDocument in two passes: tinyxml2 parses the whole text, then Copy
 * walks its tree and makes a toolkit node for each part worth keeping. read() checks the byte
 * count before parsing, while the copy checks element count and depth as it grows. The tinyxml2
 * tree lives only as long as read() runs, so names and values are converted into strings of the
 * new document. A null result with tooLarge set comes with a reason; otherwise reason is left
 * untouched.
 */
#include "admin/dialog/LayoutDocument.h"

#include "admin/channel/AnsiText.h"

#include <wx/xml/xml.h>

#include <tinyxml2.h>

#include <cstring>

namespace {

wxString textOf(const char* bytes)
{
    return bytes ? fromAnsi(bytes, std::strlen(bytes)) : wxString();
}

// The toolkit's own reading drops the white space between elements.
bool whiteOnly(const char* text)
{
    for (const char* c = text; *c; ++c)
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n')
            return false;
    return true;
}

wxXmlAttribute* attributesOf(const tinyxml2::XMLElement& element)
{
    wxXmlAttribute* first = nullptr;
    wxXmlAttribute* last = nullptr;
    for (const tinyxml2::XMLAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
        auto* attribute = new wxXmlAttribute(textOf(a->Name()), textOf(a->Value()));
        // Appending through last keeps the attributes in document order without walking the list.
        if (last)
            last->SetNext(attribute);
        else
            first = attribute;
        last = attribute;
    }
    return first;
}

// The node of the toolkit's document for one of tinyxml2's, without its
// children; null for what the toolkit's reading leaves out (comments,
// declarations, white space between elements).
wxXmlNode* nodeOf(const tinyxml2::XMLNode& source)
{
    if (const tinyxml2::XMLElement* element = source.ToElement()) {
        auto* node = new wxXmlNode(wxXML_ELEMENT_NODE, textOf(element->Name()), wxString(), element->GetLineNum());
        node->SetAttributes(attributesOf(*element));
        return node;
    }
    const tinyxml2::XMLText* text = source.ToText();
    if (!text || (!text->CData() && whiteOnly(text->Value())))
        return nullptr;
    return new wxXmlNode(text->CData() ? wxXML_CDATA_SECTION_NODE : wxXML_TEXT_NODE, wxString(), textOf(text->Value()),
                         text->GetLineNum());
}

// Copies the tree below source into target, depth first, with a stack of
// its own: each child goes after the last one, so that a long list of
// siblings costs one step each.
class Copy {
public:
    Copy(wxString& reason, bool& tooLarge) : reason_(reason), tooLarge_(tooLarge) { }

    // With a root a holding b and c: b is added and its own level pushed, found empty and popped,
    // then c is linked behind b through the last pointer of a's level.
    bool run(const tinyxml2::XMLElement& source, wxXmlNode& target)
    {
        pending_.push_back({source.FirstChild(), &target, nullptr, 1});
        while (!pending_.empty()) {
            Level& level = pending_.back();
            if (!level.next) {
                pending_.pop_back();
                continue;
            }
            const tinyxml2::XMLNode& source = *level.next;
            // Moves on before add() runs: add() may push to pending_, which can move the levels in
            // memory and leave this reference dangling.
            level.next = source.NextSibling();
            if (!add(source, level))
                return false;
        }
        return true;
    }

private:
    // One open element: next is the child to copy next, parent the new node that receives it, last
    // the child added most recently, depth the parent's level with the root as 1.
    struct Level {
        const tinyxml2::XMLNode* next;
        wxXmlNode* parent;
        wxXmlNode* last;
        int depth;
    };

    bool add(const tinyxml2::XMLNode& source, Level& level)
    {
        wxXmlNode* node = nodeOf(source);
        if (!node)
            return true;
        // Linked before the limits are tested, so that on refusal the node already belongs to the
        // document, which frees it with the rest.
        node->SetParent(level.parent);
        if (level.last)
            level.last->SetNext(node);
        else
            level.parent->SetChildren(node);
        level.last = node;
        if (node->GetType() != wxXML_ELEMENT_NODE)
            return true;
        if (++elements_ > LayoutDocument::kMaxElements)
            return refuse(
                wxString::Format("it has more than %u elements", static_cast<unsigned>(LayoutDocument::kMaxElements)));
        // The root is level 1, so an element under a parent at level 63 is accepted and one under
        // level 64 is refused.
        if (level.depth >= LayoutDocument::kMaxDepth)
            return refuse(wxString::Format("it nests deeper than %d levels", LayoutDocument::kMaxDepth));
        const int depth = level.depth + 1;
        pending_.push_back({source.FirstChild(), node, nullptr, depth});
        return true;
    }

    bool refuse(const wxString& why)
    {
        reason_ = why;
        tooLarge_ = true;
        return false;
    }

    wxString& reason_;
    bool& tooLarge_;
    std::vector<Level> pending_;
    // The root is already counted, which leaves room for 19,999 elements below it.
    size_t elements_ = 1;
};

} // namespace

std::unique_ptr<wxXmlDocument> LayoutDocument::read(const std::vector<uint8_t>& text, wxString& reason, bool& tooLarge)
{
    tooLarge = false;
    if (text.size() > kMaxBytes) {
        reason = wxString::Format("it is %u bytes long, at most %u are loaded", static_cast<unsigned>(text.size()),
                                  static_cast<unsigned>(kMaxBytes));
        tooLarge = true;
        return nullptr;
    }
    tinyxml2::XMLDocument parsed(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLError parsedAs = parsed.Parse(reinterpret_cast<const char*>(text.data()), text.size());
    if (parsedAs == tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED) {
        reason = wxString::Format("it nests deeper than %d levels", kMaxDepth);
        tooLarge = true;
        return nullptr;
    }
    const tinyxml2::XMLElement* root = parsed.RootElement();
    if (parsedAs != tinyxml2::XML_SUCCESS || !root)
        return nullptr;
    wxXmlNode* top = nodeOf(*root);
    auto document = std::make_unique<wxXmlDocument>();
    // The document owns the root before copying starts, so a refusal frees the partial tree on
    // return.
    document->SetRoot(top);
    if (!Copy(reason, tooLarge).run(*root, *top))
        return nullptr;
    return document;
}
