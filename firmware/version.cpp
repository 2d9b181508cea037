// The image's name for itself: the string keldra_version ("keldra 0.1
// (commit)") in a section that is not loaded, so that the ELF file says which
// build it is at no cost in flash.
#include "keldra_version.h"

__asm__(".pushsection .keldra_version, \"R\", %progbits\n"
        ".global keldra_version\n"
        ".type keldra_version, %object\n"
        "keldra_version: .asciz \"keldra " KELDRA_VERSION_TEXT "\"\n"
        ".size keldra_version, . - keldra_version\n"
        ".popsection\n");
