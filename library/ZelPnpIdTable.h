// The generated maker table behind ZelPnpId (written at build time by
// tools/pnp-table from pnp.ids): entries sorted by identifier, byte order.
#pragma once

#include <cstddef>

struct ZelPnpIdEntry
{
	char id[4]; // three letters and a NUL
	const char *name;
};

extern const ZelPnpIdEntry ZelPnpId_table[];
extern const size_t ZelPnpId_tableCount;
