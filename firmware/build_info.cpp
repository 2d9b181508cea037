// SPDX-License-Identifier: MIT
// What the image is, in sections that are not loaded, so that the ELF file
// says it at no cost in flash: keldra_version, the string "keldra 0.1
// (commit)", and keldra_check_window, the check window's comparator and width
// as built (two little-endian words), for the tools that send to this image.
#include "keldra_version.h"

#define KELDRA_TEXT(x) #x
#define KELDRA_WORDS(a, b) ".4byte " KELDRA_TEXT(a) ", " KELDRA_TEXT(b) "\n"
#define KELDRA_WINDOW_WORDS KELDRA_WORDS(KELDRA_BUILT_COMPARATOR, KELDRA_BUILT_WIDTH)

__asm__(".pushsection .keldra_version, \"R\", %progbits\n"
        ".global keldra_version\n"
        ".type keldra_version, %object\n"
        "keldra_version: .asciz \"keldra " KELDRA_VERSION_TEXT "\"\n"
        ".size keldra_version, . - keldra_version\n"
        ".popsection\n"
        ".pushsection .keldra_check_window, \"R\", %progbits\n"
        ".global keldra_check_window\n"
        ".type keldra_check_window, %object\n"
        "keldra_check_window: " KELDRA_WINDOW_WORDS ".size keldra_check_window, 8\n"
        ".popsection\n");
