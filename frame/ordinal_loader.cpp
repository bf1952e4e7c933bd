// ordinal_loader.cpp: export resolution by name and by ordinal over the
// platform's dynamic loader, driven by the generated export table.
#include "frame/ordinal_loader.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

#include "export_table.h"

namespace qelt::loader {

// A module is a heap-allocated wrapper around one dlopen handle, created by load_module and
// destroyed by free_module. Queries consult the generated table first, and the matching entry's
// name then goes to dlsym, so ordinals and names end in the same lookup. An address obtained this
// way is usable only while the module stays loaded.
struct module {
    void *handle;
};

namespace {

const qelt_export_entry *find_by_ordinal(unsigned ordinal) {
    for (const auto &entry : qelt_export_table)
        if (entry.ordinal == ordinal) return &entry;
    return nullptr;
}

const qelt_export_entry *find_by_name(const char *name) {
    if (name == nullptr) return nullptr;
    for (const auto &entry : qelt_export_table)
        if (std::strcmp(entry.name, name) == 0) return &entry;
    return nullptr;
}

}  // namespace

loader_result load_module(const char *path, module **loaded) {
    if (loaded == nullptr) return LOADER_INVALID_HANDLE;
    *loaded = nullptr;
    // RTLD_NOW resolves function references during the load, so a missing one fails here instead
    // of at its first call.
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return LOADER_MODULE_NOT_FOUND;
    auto *m = new (std::nothrow) module{handle};
    if (m == nullptr) {
        dlclose(handle);
        return LOADER_MODULE_NOT_FOUND;
    }
    *loaded = m;
    return LOADER_OK;
}

loader_result query_proc_address(module *loaded, unsigned ordinal, const char *name,
                                 void **address) {
    if (loaded == nullptr || address == nullptr) return LOADER_INVALID_HANDLE;
    *address = nullptr;
    // A nonzero ordinal wins outright: an unknown one fails even beside a valid name.
    const qelt_export_entry *entry = ordinal != 0 ? find_by_ordinal(ordinal) : find_by_name(name);
    if (entry == nullptr) return ordinal != 0 ? LOADER_INVALID_ORDINAL : LOADER_PROC_NOT_FOUND;
    void *found = dlsym(loaded->handle, entry->name);
    // A listed export that the module lacks reports the same code as an unlisted one.
    if (found == nullptr) return ordinal != 0 ? LOADER_INVALID_ORDINAL : LOADER_PROC_NOT_FOUND;
    *address = found;
    return LOADER_OK;
}

unsigned ordinal_of(const char *name) {
    const qelt_export_entry *entry = find_by_name(name);
    return entry != nullptr ? entry->ordinal : 0;
}

loader_result free_module(module *loaded) {
    if (loaded == nullptr) return LOADER_INVALID_HANDLE;
    dlclose(loaded->handle);
    delete loaded;
    return LOADER_OK;
}

}  // namespace qelt::loader
