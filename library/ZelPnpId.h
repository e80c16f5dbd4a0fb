// Display maker names: the company behind the manufacturer id of a display's
// EDID, from the public PNP ID registry (the three-letter Plug and Play
// vendor identifiers). The table is generated at build time from the
// registry as the system's hwdata package installs it (pnp.ids), so the
// names are the registry's own, byte for byte (UTF-8).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	// The maker named by a 16-bit EDID manufacturer id (bytes 8 high and 9
	// low; bit 15 ignored; three 5-bit letters, 1 = A): the registry's name,
	// or the three letters themselves when the registry lacks them (a 5-bit
	// value v gives the character 0x40 + v, so 0 gives "@"). A new text that
	// the caller frees (free); never NULL.
	char *ZelPnpId_getString(uint32_t id);
	extern const char ZelPnpId__moduleDetails[];

#ifdef __cplusplus
}
#endif
