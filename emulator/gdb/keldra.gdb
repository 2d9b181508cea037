# SPDX-License-Identifier: MIT
# gdb commands for a session with keldra-sim --gdb:
#   gdb-multiarch -x emulator/gdb/keldra.gdb keldra.elf -ex 'target remote :3333'
# A monitor command can change the core behind gdb's back (monitor reset sets
# every register), and gdb keeps the registers it read; after each one, read
# them again.
define hookpost-monitor
maintenance flush register-cache
end
