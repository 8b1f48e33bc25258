// Linked into the sanitized programs that load GTK and WebKit: what fontconfig and
// JavaScriptCore allocate for themselves and keep until the program ends is left out of the
// leak check. An allocation is theirs when its allocating frame - the caller of malloc, the top
// frame of its stack - lies inside one of them. A suppression line can't say that: the leak
// checker matches a line against every frame of a stack, so a line naming a library would also
// hide a leak of ours that merely passes through it (a jsc_value_to_json answer never freed,
// allocated by GLib's g_malloc on JavaScriptCore's behalf).
#include <link.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

// The libraries whose own allocations are skipped.
constexpr const char* SKIPPED[] = {"/libfontconfig.so", "/libjavascriptcoregtk-4.1.so"};

struct Range {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
};
Range CODE[16];  // their code, filled once before the hook goes in
int CODE_COUNT = 0;

int collect(dl_phdr_info* info, std::size_t, void*) {
    bool skipped = false;
    for (const char* name : SKIPPED) skipped = skipped || std::strstr(info->dlpi_name, name) != nullptr;
    if (!skipped) return 0;
    for (int i = 0; i < info->dlpi_phnum && CODE_COUNT < 16; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        CODE[CODE_COUNT++] = {start, start + segment.p_memsz};
    }
    return 0;
}

void on_malloc(const volatile void* pointer, std::size_t) {
    void* frames[2];
    int thread = 0;
    // Frame 0 is the sanitizer's own malloc, frame 1 the code that called it.
    void* const at = const_cast<void*>(pointer);
    if (__asan_get_alloc_stack(at, frames, 2, &thread) < 2) return;
    const auto caller = reinterpret_cast<std::uintptr_t>(frames[1]);
    for (int i = 0; i < CODE_COUNT; ++i)
        if (caller >= CODE[i].from && caller < CODE[i].to) {
            __lsan_ignore_object(at);
            return;
        }
}

// The sanitizer takes a malloc hook only with a free hook beside it.
void on_free(const volatile void*) {}

// Before main: the libraries are loaded with the program, so their code is where it stays.
__attribute__((constructor)) void skip_library_leaks() {
    dl_iterate_phdr(collect, nullptr);
    if (CODE_COUNT > 0 && __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) == 0) __builtin_trap();
}

}  // namespace
