// The process-wide NDI finder shared by every receiver, and the resolving of a
// partly given source (only a name, only an address, or nothing at all) to a
// sender that finder sees now.
//
// ZelNdi_use and ZelNdi_disuse count the users: the first use makes the finder
// and the serial queue "zel.ndi.sources" on which every reading of the
// finder's source array runs; the last disuse destroys both.
//
// A relay's output (ours or another relay's) is never taken as "the first
// available" source: a relay that relays relays, its own output or another
// relay's that relays it, nests names without end. Its sender says what it
// is when it announces itself; a sender of an older version says nothing,
// and its outputs are known by their names (see ZelNdi_isRelayOutput).
#pragma once

#include "ZelList_ZelNdiSource.h"
#include "ZelNdiLib.h"
#include "ZelNdiSource.h"

extern "C"
{
	extern const char ZelNdi__moduleDetails[];

	void ZelNdi_use(void);
	void ZelNdi_disuse(void);

	// Every source the shared finder sees now, in its order: a new, unowned list
	// (empty without a finder).
	ZelList_ZelNdiSource ZelNdi_getSources(void);

	// Resolves `source` to a concrete sender and writes it to *result (new,
	// unowned texts); false, leaving *result alone, when nothing matches. Needs a
	// current ZelNdi_use. The first rule that applies:
	// 1. name and address given and a port from 1 to 65535: that source, unlooked;
	// 2. otherwise the shared finder's current sources are searched:
	// 3. nothing given: the first one that is neither a sender of this process
	//    nor a relay's output;
	// 4. only a name: the first whose name equals it ignoring case, else the first
	//    whose name matches it as a wildcard pattern ignoring case;
	// 5. no address: none;
	// 6. the first whose address is exactly "address:port";
	// 7. port 0: the first whose host is exactly the given address.
	bool ZelNdiSource_realize(ZelNdiSource source, ZelNdiSource *result);

	// Whether `source`, of the array `finder` handed out last, is a relay's
	// output: its announcement says it relays another sender; or, when it does
	// not say, its stream name (within "HOST (...)") is one that a relay of an
	// older version gives its outputs: a source's summary with its address
	// followed by "_1080" ("CAMHOST (Camera) (10.0.0.1:5961)_1080"), "First
	// available public source_1080", or "ndi-relay-1080" while a channel has
	// no source name yet. A source of its own named "Studio_1080" is none.
	bool ZelNdi_isRelayOutput(NDIlib_Finder finder, const NDIlib_Source *source);
}
