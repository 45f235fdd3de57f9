#include "script/stdlib/StringLibrary.h"

#include "script/eval/Registrar.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <sstream>

namespace script {

namespace {

constexpr const char* kBlanks = " \t\r\n\v\f";
constexpr size_t npos = std::string::npos;
constexpr size_t kStreamElements = 16;

// The find family in time linear in both texts, whatever they hold (the
// standard library's may take the product of their lengths): a script's
// budget charges them by those lengths.
size_t findForward(const std::string& s, const std::string& t, size_t pos)
{
    if (pos > s.size())
        return npos;
    if (t.empty())
        return pos;
    const void* at = memmem(s.data() + pos, s.size() - pos, t.data(), t.size());
    return at ? static_cast<size_t>(static_cast<const char*>(at) - s.data()) : npos;
}

// The last match starting at pos or before: the first match of the reversed
// needle in the reversed window.
size_t findBackward(const std::string& s, const std::string& t, size_t pos)
{
    if (t.size() > s.size())
        return npos;
    size_t start = std::min(pos, s.size() - t.size());
    if (t.size() == 1) {
        const void* at = memrchr(s.data(), t[0], start + 1);
        return at ? static_cast<size_t>(static_cast<const char*>(at) - s.data()) : npos;
    }
    std::string window(s.rbegin() + static_cast<std::ptrdiff_t>(s.size() - start - t.size()), s.rend());
    std::string needle(t.rbegin(), t.rend());
    size_t k = findForward(window, needle, 0);
    return k == npos ? npos : start - k;
}

// The first or last character at or before/after pos that is (or is not) in set.
size_t findOf(const std::string& s, const std::string& set, size_t pos, bool forward, bool in)
{
    std::bitset<256> member;
    for (unsigned char c : set)
        member.set(c);
    if (s.empty())
        return npos;
    if (forward) {
        for (size_t i = pos; i < s.size(); ++i)
            if (member.test(static_cast<unsigned char>(s[i])) == in)
                return i;
        return npos;
    }
    for (size_t i = std::min(pos, s.size() - 1) + 1; i-- > 0;)
        if (member.test(static_cast<unsigned char>(s[i])) == in)
            return i;
    return npos;
}

// Which part of the text a search reads: from pos on to the match, back
// from pos to the match, or the whole window before pos (rfind copies it).
enum class Scan { Forward, Backward, Window };

struct Finder {
    const char* name;
    size_t (*find)(const std::string& s, const std::string& t, size_t pos);
    size_t defaultPos;
    Scan scan;
    bool bytewise; // a loop of our own, not memmem
};

constexpr Finder kFinders[] = {
    {"find", findForward, 0, Scan::Forward, false},
    {"rfind", findBackward, npos, Scan::Window, true},
    {"find_first_of", [](const std::string& s, const std::string& t, size_t p) { return findOf(s, t, p, true, true); },
     0, Scan::Forward, true},
    {"find_last_of", [](const std::string& s, const std::string& t, size_t p) { return findOf(s, t, p, false, true); },
     npos, Scan::Backward, true},
    {"find_first_not_of",
     [](const std::string& s, const std::string& t, size_t p) { return findOf(s, t, p, true, false); }, 0,
     Scan::Forward, true},
    {"find_last_not_of",
     [](const std::string& s, const std::string& t, size_t p) { return findOf(s, t, p, false, false); }, npos,
     Scan::Backward, true},
};

// The bytes a search read, the needle or the set included.
size_t scanned(Scan scan, const std::string& s, const std::string& t, size_t pos, size_t found)
{
    size_t from = std::min(pos, s.size());
    size_t text = 0;
    if (scan == Scan::Forward)
        text = (found == npos ? s.size() : std::min(s.size(), found + t.size())) - from;
    else if (scan == Scan::Backward)
        text = found == npos ? from : from - std::min(found, from);
    else
        text = from;
    return text + 2 * t.size();
}

// One search with what it read charged.
size_t search(Evaluator* ev, const Finder& f, const std::string& s, const std::string& t, size_t pos)
{
    size_t found = f.find(s, t, pos);
    size_t bytes = scanned(f.scan, s, t, pos, found);
    if (f.bytewise)
        ev->chargeBytewise(bytes);
    else
        ev->charge(bytes);
    return found;
}

template <class T>
T parsePrefix(const std::string& s)
{
    std::istringstream in(s);
    T v = 0;
    in >> v;
    return v;
}

// What a function of one string gives, its whole text charged: a trim scans
// it a byte at a time; a number is read through a stream, whose making
// costs about what a few elements do.
template <class R>
void addScan(Registrar& e, Evaluator* ev, const char* name, R (*f)(const std::string&))
{
    e.addFunction(name, [ev, f](const std::string& s) {
        ev->chargeBytewise(s.size());
        return f(s);
    });
}

template <class R>
void addNumberRead(Registrar& e, Evaluator* ev, const char* name, R (*f)(const std::string&))
{
    e.addFunction(name, [ev, f](const std::string& s) {
        ev->chargeElements(kStreamElements);
        ev->chargeBytewise(s.size());
        return f(s);
    });
}

std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(kBlanks);
    return a == npos ? std::string() : s.substr(a, s.find_last_not_of(kBlanks) - a + 1);
}
std::string ltrim(const std::string& s)
{
    size_t a = s.find_first_not_of(kBlanks);
    return a == npos ? std::string() : s.substr(a);
}
std::string rtrim(const std::string& s)
{
    size_t b = s.find_last_not_of(kBlanks);
    return b == npos ? std::string() : s.substr(0, b + 1);
}

} // namespace

void StringLibrary::install(Registrar& e)
{
    Evaluator* ev = &e.evaluator();
    e.addFunction("size", [](const std::string& s) { return s.size(); });
    e.addFunction("length", [](const std::string& s) { return s.size(); });
    e.addFunction("empty", [](const std::string& s) { return s.empty(); });
    e.addFunction("substr", [ev](const std::string& s, size_t pos, size_t len) {
        std::string out = s.substr(pos, len);
        ev->charge(out.size());
        return out;
    });
    for (const Finder& f : kFinders) {
        const Finder* finder = &f;
        e.addFunction(f.name, [ev, finder](const std::string& s, const std::string& t) {
            return search(ev, *finder, s, t, finder->defaultPos);
        });
        e.addFunction(f.name, [ev, finder](const std::string& s, const std::string& t, size_t p) {
            return search(ev, *finder, s, t, p);
        });
    }
    addScan(e, ev, "trim", trim);
    addScan(e, ev, "ltrim", ltrim);
    addScan(e, ev, "rtrim", rtrim);
    addNumberRead(e, ev, "to_int", parsePrefix<int>);
    addNumberRead(e, ev, "to_long", parsePrefix<long>);
    addNumberRead(e, ev, "to_double", parsePrefix<double>);
}

} // namespace script
