/*
 * Redirects a loaded library's calls of calloc and malloc through wrappers that can make them fail
 * on demand. InterposeAllocator finds the relocation tables from the dlopen handle, remembers the
 * functions the import slots point to and writes the wrappers in their place. From then on such a
 * call asks the gate set by SetAllocationGate and goes on to the remembered function unless
 * refused. One mutex guards both the gate and the patching. Nothing here restores the slots, so
 * the wrappers must stay loaded for as long as the library is in use.
 */
#include "host/session/allocation_faults.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace vitrelle::host {

namespace {

using CallocFunction = void *(*)(size_t, size_t);
using MallocFunction = void *(*)(size_t);

// Filled from the first slot found that does not hold a wrapper, and kept for libraries patched
// later. The store comes before the slot is rewritten, so that a wrapper called at once finds its
// function here.
std::atomic<CallocFunction> gRealCalloc{nullptr};
std::atomic<MallocFunction> gRealMalloc{nullptr};

std::mutex gGateLock;
AllocationGate gGate = nullptr;
void *gGateContext = nullptr;

// The lock is held while the gate runs, so once ClearAllocationGate has returned, no call is still
// using that context. The mutex is not recursive: a gate must not set or clear the gate, nor
// allocate through a patched library.
bool Refused(int32_t code, size_t bytes) {
    std::lock_guard<std::mutex> hold(gGateLock);
    return gGate != nullptr && gGate(gGateContext, code, bytes);
}

void *WrappedCalloc(size_t count, size_t size) {
    // The byte count is only reported; an overflowing product is the real calloc's to refuse.
    if (Refused(kFaultCalloc, count * size)) return nullptr;
    // The memory comes from the real allocator, so the plug-in can release it with the ordinary
    // free, which is not wrapped.
    return gRealCalloc.load()(count, size);
}

void *WrappedMalloc(size_t size) {
    if (Refused(kFaultMalloc, size)) return nullptr;
    return gRealMalloc.load()(size);
}

#if defined(__x86_64__)
// Both kinds of slot hold a function's plain address. Jump slots serve ordinary calls, global data
// entries serve code that loads the address from the table, such as when it takes a pointer to the
// function. The type numbers differ by processor.
constexpr uint32_t kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr uint32_t kGlobalData = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr uint32_t kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr uint32_t kGlobalData = R_AARCH64_GLOB_DAT;
#endif

#if defined(__x86_64__) || defined(__aarch64__)

// Index 0 stands for the general relocations, index 1 for those of the jump slots. Sizes are in
// bytes, not entries, and a null pointer means that the library has no such table.
struct DynamicTables {
    const ElfW(Sym) *symbols = nullptr;
    const char *strings = nullptr;
    const ElfW(Rela) * relocations[2] = {nullptr, nullptr};
    size_t sizes[2] = {0, 0};
};

DynamicTables ReadDynamic(const link_map *map) {
    DynamicTables tables;
    // The loader relocates these addresses in place on most targets; where it
    // does not, they are still offsets from the load address.
    auto address = [map](ElfW(Addr) value) { return value < map->l_addr ? value + map->l_addr : value; };
    // The array carries no length; DT_NULL marks its end. A table's address and its size are
    // separate entries, so neither can rely on the other having been seen.
    for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB:
                tables.symbols = reinterpret_cast<const ElfW(Sym) *>(address(d->d_un.d_ptr));
                break;
            case DT_STRTAB:
                tables.strings = reinterpret_cast<const char *>(address(d->d_un.d_ptr));
                break;
            case DT_RELA:
                tables.relocations[0] = reinterpret_cast<const ElfW(Rela) *>(address(d->d_un.d_ptr));
                break;
            case DT_RELASZ:
                tables.sizes[0] = d->d_un.d_val;
                break;
            case DT_JMPREL:
                tables.relocations[1] = reinterpret_cast<const ElfW(Rela) *>(address(d->d_un.d_ptr));
                break;
            case DT_PLTRELSZ:
                tables.sizes[1] = d->d_un.d_val;
                break;
            default:
                break;
        }
    }
    return tables;
}

// start and end stay 0 when the library has no such segment, and WriteSlot then writes its slots
// directly.
struct RelroRange {
    ElfW(Addr) base;
    ElfW(Addr) start = 0;
    ElfW(Addr) end = 0;
};

// Callback for dl_iterate_phdr: returning 0 goes on to the next loaded object, 1 ends the walk.
// The library is recognised by its load address, to which the segment's own address is relative.
int FindRelro(dl_phdr_info *info, size_t, void *data) {
    auto *range = static_cast<RelroRange *>(data);
    if (info->dlpi_addr != range->base) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type == PT_GNU_RELRO) {
            range->start = info->dlpi_addr + header.p_vaddr;
            range->end = range->start + header.p_memsz;
        }
    }
    return 1;
}

// Writes a slot that may lie in the part the loader made read-only after relocating.
bool WriteSlot(void **slot, void *value, const RelroRange &relro) {
    const auto where = reinterpret_cast<ElfW(Addr)>(slot);
    if (where < relro.start || where >= relro.end) {
        *slot = value;
        return true;
    }
    const auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
    // mprotect wants a page-aligned start, so the address is rounded down: with pages of 4096
    // bytes, 0x5678 becomes 0x5000.
    void *first = reinterpret_cast<void *>(where & ~(page - 1));
    if (mprotect(first, page, PROT_READ | PROT_WRITE) != 0) return false;
    *slot = value;
    mprotect(first, page, PROT_READ);
    return true;
}

#endif

}  // namespace

bool InterposeAllocator(void *libraryHandle, std::string *error) {
#if defined(__x86_64__) || defined(__aarch64__)
    link_map *map = nullptr;
    if (libraryHandle == nullptr || dlinfo(libraryHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        *error = "allocator faults need a plug-in loaded from a file";
        return false;
    }
    const DynamicTables tables = ReadDynamic(map);
    if (tables.symbols == nullptr || tables.strings == nullptr) {
        *error = "the plug-in has no dynamic symbol table";
        return false;
    }
    RelroRange relro{map->l_addr};
    dl_iterate_phdr(&FindRelro, &relro);
    // Held during the whole patching, so two threads cannot rewrite slots at once, and a call
    // through a fresh wrapper waits in Refused until the work is done.
    std::lock_guard<std::mutex> hold(gGateLock);
    int patched = 0;
    for (int table = 0; table < 2; ++table) {
        // An entry takes 24 bytes, so a table of 72 bytes has 3.
        const size_t count = tables.sizes[table] / sizeof(ElfW(Rela));
        for (size_t i = 0; i < count && tables.relocations[table] != nullptr; ++i) {
            const ElfW(Rela) &r = tables.relocations[table][i];
            const uint32_t type = ELF64_R_TYPE(r.r_info);
            if (type != kJumpSlot && type != kGlobalData) continue;
            const char *name = tables.strings + tables.symbols[ELF64_R_SYM(r.r_info)].st_name;
            void **slot = reinterpret_cast<void **>(map->l_addr + r.r_offset);
            void *wrapper = nullptr;
            // The loader resolved the slot when it loaded the library; that is the function to call on.
            if (std::strcmp(name, "calloc") == 0) {
                wrapper = reinterpret_cast<void *>(&WrappedCalloc);
                // The wrapper must not be taken for the real function, or it would call itself
                // without end.
                if (*slot != wrapper && gRealCalloc.load() == nullptr) {
                    gRealCalloc = reinterpret_cast<CallocFunction>(*slot);
                }
            } else if (std::strcmp(name, "malloc") == 0) {
                wrapper = reinterpret_cast<void *>(&WrappedMalloc);
                if (*slot != wrapper && gRealMalloc.load() == nullptr) {
                    gRealMalloc = reinterpret_cast<MallocFunction>(*slot);
                }
            } else {
                continue;
            }
            // A library loaded twice shares its slots: patch once.
            if (*slot != wrapper && !WriteSlot(slot, wrapper, relro)) {
                *error = std::string("cannot rewrite the plug-in's import of ") + name;
                return false;
            }
            // Slots that already held the wrapper count too, so interposing the same library again
            // succeeds.
            ++patched;
        }
    }
    if (patched == 0) {
        *error = "the plug-in imports neither calloc nor malloc";
        return false;
    }
    return true;
#else
    (void)libraryHandle;
    *error = "allocator faults are not supported on this platform";
    return false;
#endif
}

void SetAllocationGate(AllocationGate gate, void *context) {
    std::lock_guard<std::mutex> hold(gGateLock);
    gGate = gate;
    gGateContext = context;
}

void ClearAllocationGate(void *context) {
    std::lock_guard<std::mutex> hold(gGateLock);
    // Another owner may have set its gate in the meantime, and a late clear must not remove it.
    // Owners therefore need distinct contexts.
    if (gGateContext == context) {
        gGate = nullptr;
        gGateContext = nullptr;
    }
}

}  // namespace vitrelle::host
