// ZelNdiSource: the identity of one NDI sender on the network: its NDI name,
// the host part of its address and its TCP port. Any part may be missing (NULL
// texts, port 0); the empty source {NULL, NULL, 0} stands for "the first
// available public source" and is what JSON without the keys gives.
//
// A plain record passed by value; its two texts are its counted parts.
// ZelNdiSource_retain and ZelNdiSource_release count both (NULL allowed).
// Values made here hold new texts that nobody owns yet: a holder retains them.
//
// The conversions to and from the transport's source record ("NDI name" and
// "host:port") live here too. Finding a concrete sender for a partly given
// source needs the shared finder: ZelNdiSource_realize in ZelNdi.h.
#pragma once

#include "ZelInteger.h"
#include "ZelList.h"
#include "ZelText.h"

#include <json-c/json.h>
#include <stdbool.h>

struct NDIlib_Source;

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct ZelNdiSource
	{
		ZelText name;      // the sender's NDI name as the finder reports it
		ZelText ipAddress; // the host part of its address
		ZelInteger port;   // its TCP port; 0 when not given
	} ZelNdiSource;

	ZEL_LIST_HANDLE(ZelNdiSource)

	extern const char ZelNdiSource__moduleDetails[];

	ZelNdiSource ZelNdiSource_makeFromJson(json_object *js);
	// {"name", "ipAddress", "port"}: each text only when it is not NULL.
	json_object *ZelNdiSource_getJson(ZelNdiSource source);
	// "name (address:port)", the name, "address:port" or "First available
	// public source"; the caller frees it. An empty text counts as given.
	char *ZelNdiSource_getSummary(ZelNdiSource source);
	// The name, "address:port" or "First"; the caller frees it.
	char *ZelNdiSource_getShortSummary(ZelNdiSource source);
	ZelNdiSource ZelNdiSource_makeFromString(const char *text);
	char *ZelNdiSource_getString(ZelNdiSource source);
	bool ZelNdiSource_areEqual(ZelNdiSource a, ZelNdiSource b);
	bool ZelNdiSource_isLessThan(ZelNdiSource a, ZelNdiSource b);
	// The name or the address has at least one byte.
	bool ZelNdiSource_isPopulated(ZelNdiSource source);
	void ZelNdiSource_retain(ZelNdiSource source);
	void ZelNdiSource_release(ZelNdiSource source);

	// A source from the transport's record (new, unowned texts). A missing
	// record, or an address that is not "host:port" with a port from 0 to 65535,
	// gives the empty source. The host is what stands before the last ':'; an
	// IPv6 host is written "[host]:port" and read back without the brackets.
	ZelNdiSource ZelNdiSource_makeFromNLS(const struct NDIlib_Source *record);
	// A new transport record in plain heap memory: the NDI name and the address
	// "host:port" ("[host]:port" for a host holding ':'), NULL texts written as
	// empty strings. The caller frees both strings and the record
	// (ZelNdiSource_freeNLS does all three).
	struct NDIlib_Source *ZelNdiSource_toNLS(ZelNdiSource source);
	void ZelNdiSource_freeNLS(struct NDIlib_Source *record);

	// Splits a transport address "host:port" or "[host]:port". False, with the
	// outputs untouched, when there is no ':' or the port is not 1 to 5 decimal
	// digits of at most 65535. The host goes to a new plain allocation the
	// caller frees.
	bool ZelNdiSource_splitAddress(const char *urlAddress, char **hostOut, ZelInteger *portOut);
	// "host:port", or "[host]:port" when the host holds ':', as a new plain
	// allocation the caller frees; a NULL host is written as "".
	char *ZelNdiSource_joinAddress(ZelText host, ZelInteger port);

#ifdef __cplusplus
}
#endif
