/* SPDX-License-Identifier: MIT */
/* Linked into every program with the native firmware library: gathers the data
   and bss of the library's firmware objects between two symbols, so that
   restart_firmware_state() can put them back to their start-up values. The
   objects are found by their directory, keldra_native_firmware*.dir. */
SECTIONS
{
    .keldra_firmware_state :
    {
        keldra_firmware_state_start = .;
        *keldra_native_firmware*.dir/*(.data .data.*)
        *keldra_native_firmware*.dir/*(.bss .bss.* COMMON)
        keldra_firmware_state_end = .;
    }
}
INSERT AFTER .data;
