#pragma once
// Binary files built into the program as read-only data. GCC 12 has no #embed, so the
// assembler pulls the file in with .incbin at compile time; the file is never opened
// at run time. The symbols are hidden so that a plug-in built from these objects
// exports none of them.
//
// TOLVANE_INCBIN(sym, "path") defines `sym` (first byte) and `sym_end` (one past the
// last byte) at namespace scope; the path is a string literal (CMake passes it as a
// definition). Declare the pair with TOLVANE_INCBIN_DECLARE where it is read.
#include <cstddef>
#include <span>

#define TOLVANE_INCBIN(sym, path)                                                  \
    asm(".section .rodata.tolvane_incbin." #sym ",\"a\",@progbits\n"             \
        ".balign 16\n"                                                             \
        ".globl " #sym "\n"                                                        \
        ".hidden " #sym "\n"                                                       \
        ".type " #sym ", @object\n" #sym ":\n"                                     \
        ".incbin \"" path "\"\n"                                                   \
        ".globl " #sym "_end\n"                                                    \
        ".hidden " #sym "_end\n"                                                   \
        ".type " #sym "_end, @object\n" #sym "_end:\n"                             \
        ".byte 0\n"                                                                \
        ".size " #sym ", " #sym "_end - " #sym "\n"                                \
        ".previous\n")

#define TOLVANE_INCBIN_DECLARE(sym)                                                \
    extern "C" const unsigned char sym[];                                          \
    extern "C" const unsigned char sym##_end[]

namespace tolvane::gui {

// [any-thread] The bytes between a TOLVANE_INCBIN pair.
inline std::span<const unsigned char> incbin_bytes(const unsigned char* begin, const unsigned char* end) noexcept {
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace tolvane::gui
