#pragma once
// Generated sources place build products in the program image with the
// assembler's .incbin, so large data is neither copied nor turned into
// megabytes of C++ literals.
#include <string>

inline std::string incbin_source(const std::string& symbol, const std::string& path) {
    return "__asm__(\".section .rodata\\n.balign 16\\n.hidden " + symbol + "\\n" + symbol +
           ":\\n.incbin \\\"" + path + "\\\"\\n.hidden " + symbol + "_end\\n" + symbol +
           "_end:\\n.previous\");\n" + "extern \"C\" const uint8_t " + symbol + "[], " + symbol + "_end[];\n";
}
