#include "script/stdlib/StringLibrary.h"

#include "script/Engine.h"

#include <sstream>

namespace script {

namespace {

constexpr const char* kBlanks = " \t\r\n\v\f";

struct Finder {
    const char* name;
    size_t (*find)(const std::string& s, const std::string& t, size_t pos);
    size_t defaultPos;
};

constexpr Finder kFinders[] = {
    {"find", [](const std::string& s, const std::string& t, size_t p) { return s.find(t, p); }, 0},
    {"rfind", [](const std::string& s, const std::string& t, size_t p) { return s.rfind(t, p); }, std::string::npos},
    {"find_first_of", [](const std::string& s, const std::string& t, size_t p) { return s.find_first_of(t, p); }, 0},
    {"find_last_of", [](const std::string& s, const std::string& t, size_t p) { return s.find_last_of(t, p); },
     std::string::npos},
    {"find_first_not_of",
     [](const std::string& s, const std::string& t, size_t p) { return s.find_first_not_of(t, p); }, 0},
    {"find_last_not_of", [](const std::string& s, const std::string& t, size_t p) { return s.find_last_not_of(t, p); },
     std::string::npos},
};

template <class T>
T parsePrefix(const std::string& s)
{
    std::istringstream in(s);
    T v = 0;
    in >> v;
    return v;
}

} // namespace

void StringLibrary::install(Engine& e)
{
    e.addFunction("size", [](const std::string& s) { return s.size(); });
    e.addFunction("length", [](const std::string& s) { return s.size(); });
    e.addFunction("empty", [](const std::string& s) { return s.empty(); });
    e.addFunction("substr", [](const std::string& s, size_t pos, size_t len) { return s.substr(pos, len); });
    for (const Finder& f : kFinders) {
        auto find = f.find;
        size_t pos = f.defaultPos;
        e.addFunction(f.name, [find, pos](const std::string& s, const std::string& t) { return find(s, t, pos); });
        e.addFunction(f.name, [find](const std::string& s, const std::string& t, size_t p) { return find(s, t, p); });
    }
    e.addFunction("trim", [](const std::string& s) {
        size_t a = s.find_first_not_of(kBlanks);
        return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(kBlanks) - a + 1);
    });
    e.addFunction("ltrim", [](const std::string& s) {
        size_t a = s.find_first_not_of(kBlanks);
        return a == std::string::npos ? std::string() : s.substr(a);
    });
    e.addFunction("rtrim", [](const std::string& s) {
        size_t b = s.find_last_not_of(kBlanks);
        return b == std::string::npos ? std::string() : s.substr(0, b + 1);
    });
    e.addFunction("to_int", [](const std::string& s) { return parsePrefix<int>(s); });
    e.addFunction("to_long", [](const std::string& s) { return parsePrefix<long>(s); });
    e.addFunction("to_double", [](const std::string& s) { return parsePrefix<double>(s); });
}

} // namespace script
