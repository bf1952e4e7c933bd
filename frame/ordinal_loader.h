// ordinal_loader.h: loads the library module and resolves its exports by name
// or by ordinal, the two ways a client of the module may bind to it.
#pragma once

namespace qelt::loader {

struct module;

// Result codes of the loader.
enum loader_result {
    LOADER_OK = 0,
    LOADER_MODULE_NOT_FOUND = 2,    // the module could not be loaded
    LOADER_INVALID_ORDINAL = 182,   // no export has that ordinal
    LOADER_PROC_NOT_FOUND = 127,    // no export has that name
    LOADER_INVALID_HANDLE = 6,      // a null module
};

// Loads the module at `path` with its data private to this process.
loader_result load_module(const char *path, module **loaded);

// Resolves one export: by `ordinal` when it is not 0, otherwise by `name`.
// Only the module's exports resolve, whatever else its file may hold.
loader_result query_proc_address(module *loaded, unsigned ordinal, const char *name,
                                 void **address);

// The ordinal of an exported name, or 0 when the name is not exported.
unsigned ordinal_of(const char *name);

// Unloads the module.
loader_result free_module(module *loaded);

}  // namespace qelt::loader
