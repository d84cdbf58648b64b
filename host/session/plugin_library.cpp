/*
 * Loads a shared library, looks up its entry points and keeps it mapped for as long as the
 * PluginLibrary object lives. Entry points obtained from it must therefore not be called after
 * that object is gone. Entry points can also be supplied directly, in which case there is nothing
 * to unload.
 */
#include "host/session/plugin_library.h"

#include <dlfcn.h>

#include <system_error>

namespace vitrelle::host {

namespace {

// Records only the first name that fails, so the caller can try all of them and check missing once
// at the end.
template <typename Proc>
bool Resolve(void *handle, const char *name, Proc *out, std::string *missing) {
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        if (missing->empty()) *missing = name;
        return false;
    }
    *out = reinterpret_cast<Proc>(symbol);
    return true;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::filesystem::path &path, std::string *error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = "plug-in not found: " + path.string();
        return nullptr;
    }
    // A path without a slash would send dlopen searching the library path.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a later call;
    // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded later.
    void *handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        *error = "cannot load plug-in " + path.string() + ": " + (reason ? reason : "unknown error");
        return nullptr;
    }
    std::unique_ptr<PluginLibrary> library(new PluginLibrary());
    // Stored before the lookups, so that the early return for a missing entry point closes the
    // library through the destructor.
    library->handle_ = handle;
    library->path_ = absolute;
    std::string missing;
    auto &e = library->entry_;
    Resolve(handle, "PI_Open", &e.open, &missing);
    Resolve(handle, "PI_About", &e.about, &missing);
    Resolve(handle, "PI_Parameters", &e.parameters, &missing);
    Resolve(handle, "PI_Msg", &e.msg, &missing);
    Resolve(handle, "PI_SequenceStart", &e.sequenceStart, &missing);
    Resolve(handle, "PI_Start", &e.start, &missing);
    Resolve(handle, "PI_Work", &e.work, &missing);
    Resolve(handle, "PI_Finish", &e.finish, &missing);
    Resolve(handle, "PI_Close", &e.close, &missing);
    if (!missing.empty()) {
        *error = "plug-in " + path.string() + " has no entry point " + missing;
        return nullptr;
    }
    return library;
}

std::unique_ptr<PluginLibrary> PluginLibrary::Linked(const PluginEntryPoints &entry,
                                                     const std::filesystem::path &path) {
    std::unique_ptr<PluginLibrary> library(new PluginLibrary());
    library->entry_ = entry;
    library->path_ = path;
    return library;
}

PluginLibrary::~PluginLibrary() {
    // Null for an object made by Linked, which opened nothing.
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

std::filesystem::path DefaultPluginPath() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        // Without the link the bare name is returned, which Load resolves against the current
        // directory.
        return "vitrelle.so";
    }
    return self.parent_path() / "vitrelle.so";
}

}  // namespace vitrelle::host
