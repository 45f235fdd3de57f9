/*
 * Wraps dlopen, dlsym and dlclose so that callers get either an owned handle or nullptr with a
 * text reason. Both factories end in the same private constructor, so a LoadableModule exists only
 * around a handle that dlopen returned, and its destructor gives back that one reference.
 */
#include "platform/LoadableModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace platform {

namespace {
// The folder of the running program, with its trailing slash; empty when
// the kernel does not tell.
std::string programFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminating zero and cuts a long target silently, so a result that fills
    // the buffer counts as unknown, not as a path.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path)
        return std::string();
    const std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    // For /opt/app/tool the last slash is at 8, and substr(0, 9) gives /opt/app/.
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

std::string loaderError()
{
    const char* reason = dlerror();
    return reason ? reason : "unknown reason";
}
} // namespace

std::unique_ptr<LoadableModule> LoadableModule::besideProgram(const std::string& fileName, std::string* error)
{
    const std::string folder = programFolder();
    if (folder.empty()) {
        *error = "the program's own path is unknown";
        return nullptr;
    }
    void* loaded = dlopen((folder + fileName).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!loaded) {
        *error = loaderError();
        return nullptr;
    }
    return std::unique_ptr<LoadableModule>(new LoadableModule(loaded));
}

std::unique_ptr<LoadableModule> LoadableModule::alreadyLoaded(const std::string& fileName, std::string* error)
{
    void* loaded = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
    if (!loaded) {
        *error = loaderError();
        return nullptr;
    }
    return std::unique_ptr<LoadableModule>(new LoadableModule(loaded));
}

LoadableModule::~LoadableModule()
{
    // With RTLD_NODELETE this only drops the reference: the code stays.
    dlclose(handle);
}

void* LoadableModule::symbol(const char* name, std::string* error) const
{
    // Clears an error left by an earlier call, so that the text read after a failed dlsym belongs
    // to this lookup.
    dlerror();
    void* address = dlsym(handle, name);
    if (!address)
        *error = loaderError();
    return address;
}

} // namespace platform
