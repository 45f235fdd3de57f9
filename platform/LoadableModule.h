#pragma once
// A shared module of this program, loaded from the program's own folder with
// all of its symbols bound at once (a missing one fails the load, not a
// later call). It stays mapped for the rest of the process: the libraries it
// brings (the window toolkit) cannot be unloaded cleanly.

#include <memory>
#include <string>

namespace platform {

class LoadableModule {
public:
    // The module of that file name beside the running program; nullptr with
    // the loader's reason in error when it cannot be loaded.
    static std::unique_ptr<LoadableModule> besideProgram(const std::string& fileName, std::string* error);
    // A library the process has loaded already (one the toolkit brought),
    // by its file name; nullptr with the reason when it is not loaded. It
    // is never loaded by this call.
    static std::unique_ptr<LoadableModule> alreadyLoaded(const std::string& fileName, std::string* error);
    ~LoadableModule();
    LoadableModule(const LoadableModule&) = delete;
    LoadableModule& operator=(const LoadableModule&) = delete;

    // The address of the named symbol; nullptr with the reason in error.
    void* symbol(const char* name, std::string* error) const;

private:
    explicit LoadableModule(void* loaded) : handle(loaded) { }
    void* handle;
};

} // namespace platform
