/* SPDX-License-Identifier: MIT */
/* keldra-probe: the product's memory map and layout, and the results table at
   the address probe_table.h gives (the probe defines probe_table_address). */
INCLUDE mspm0c1104.ld

ASSERT(probe_results == probe_table_address, "the results table must lie at the address probe_table.h documents")
