// zr-script FILE...: runs script files one after another in one engine, with
// print, exit and the assertions of the script tests. Exit status 0 when
// every file ran to its end, 1 with the uncaught error otherwise.

#include "script/Engine.h"
#include "script/tool/TestHelpers.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

bool readFile(const char* path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: zr-script FILE...\n";
        return 2;
    }
    script::Engine engine;
    script::TestHelpers::install(engine);
    for (int i = 1; i < argc; ++i) {
        std::string text;
        if (!readFile(argv[i], text)) {
            std::cerr << argv[i] << ": cannot read the file\n";
            return 1;
        }
        try {
            engine.eval(text, argv[i]);
        } catch (const script::ScriptError& e) {
            std::cout << std::flush;
            std::cerr << argv[i] << ":" << e.line() << ":" << e.column() << ": " << e.what() << '\n';
            return 1;
        }
    }
    return 0;
}
