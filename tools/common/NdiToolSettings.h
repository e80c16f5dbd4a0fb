// What an NDI tool does before it makes anything: a setting of the transport
// that can't be used (a malformed registry or bind address, a registry host
// name that resolves to no one address) ends it with status 2, as a bad
// argument does, saying why. Run on the defaults instead, it would find,
// serve or announce on another network than the one asked for. A registry
// name whose lookup does not answer in time, or fails for the time being, is
// no refusal: the tool goes on and finds or announces once it resolves.
#pragma once

#include "ZelNdiLib.h"

#include <cstdio>
#include <cstdlib>

namespace nditool
{

inline void endOnRefusedSettings(const char *tool)
{
	char why[1024];
	if (ZelNdi_check_settings(why, sizeof why))
		return;
	fprintf(stderr, "%s: %s.\n", tool, why);
	exit(2);
}

} // namespace nditool
