// ZelInteraction: the state of one pointing device over a window as the UI
// widgets see it: where the pointer is (scene units), whether it is pressed,
// what the latest update found (its type: an event, not a lasting state),
// where and when the current press began, and how many presses followed each
// other quickly. A plain 104-byte value, copied whole, holding no heap value
// (retain and release do nothing).
//
// The render-window node feeds every pointer sample into its interaction with
// ZelInteraction_update and reports the interaction only when that returns
// true. Only one thread may update a given interaction at a time.
//
// Equality compares position, pressed state, type, origin and timestamp; the
// uuid (the device stream's identity) and the click count take no part.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelBoolean.h"
#include "ZelInteger.h"
#include "ZelInteractionType.h"
#include "ZelPoint2d.h"
#include "ZelUuid.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		ZelUuid uuid;
		ZelPoint2d position;
		bool isPressed;
		ZelInteractionType type;
		ZelPoint2d origin;
		double timestamp; // time of the latest press on the interaction clock; -1 before any press
		ZelInteger clickCount;
	} ZelInteraction;
	ZEL_LIST_HANDLE(ZelInteraction)

	// A new interaction: a fresh uuid, at (0, 0), not pressed, type none,
	// origin (0, 0), no press yet (timestamp -1), click count 0.
	static inline ZelInteraction ZelInteraction_make(void)
	{
		ZelInteraction interaction;
		interaction.uuid = ZelUuid_make();
		interaction.position = ZelPoint2d_make(0, 0);
		interaction.isPressed = false;
		interaction.type = ZelInteractionType_None;
		interaction.origin = ZelPoint2d_make(0, 0);
		interaction.timestamp = -1.0;
		interaction.clickCount = 0;
		return interaction;
	}

	// Advances the interaction by one pointer sample (position in scene units,
	// pressed now or not) and tells whether it changed. Its type says what this
	// sample found:
	// - held: a press already held that has moved more than 0.08 from where it
	//   began, or more than 0.001 once it is older than 0.2 s, starts a drag
	//   (dragStart); every later held sample reports drag, also without
	//   movement;
	// - otherwise a change of position reports move and clears the click count;
	// - a press reports press, sets the origin and the time, and counts the
	//   click when it follows the previous press within 0.5 s with no movement
	//   between (else the count starts again at 1);
	// - a release ends a drag with dragFinish (click count 0), or reports click
	//   when it comes within 0.2 s of its press, release otherwise.
	// An unchanged sample returns false with type none.
	bool ZelInteraction_update(ZelPoint2d position, ZelBoolean isPressed, ZelInteraction *interaction);

	// The clock the update reads, in seconds (only differences matter). NULL
	// restores the runtime clock (ZelLogGetTime). For tests; not for use while
	// another thread updates an interaction.
	typedef double (*ZelInteractionClock)(void);
	void ZelInteraction_setClock(ZelInteractionClock clock);

	// The longest gap between two presses that still counts them as one
	// succession: 0.5 s.
	double ZelMouseUtility_getDoubleClickInterval(void);

	// JSON: an object with "uuid", "position", "isPressed", "type", "origin",
	// "timestamp" and "clickCount" (written in that order). Reading starts from
	// ZelInteraction_make (a fresh uuid) and replaces each field whose key is
	// present; NULL or a value that is not an object gives the defaults.
	ZelInteraction ZelInteraction_makeFromJson(json_object *js);
	json_object *ZelInteraction_getJson(ZelInteraction interaction);
	char *ZelInteraction_getSummary(ZelInteraction interaction);
	ZelInteraction ZelInteraction_makeFromString(const char *text);
	char *ZelInteraction_getString(ZelInteraction interaction);
	bool ZelInteraction_areEqual(ZelInteraction a, ZelInteraction b);
	// A strict weak order that agrees with ZelInteraction_areEqual: the
	// fields it compares, in its order (position x, y, pressed state, type,
	// origin x, y, timestamp), each number placed on the grid of the equality's
	// tolerance (steps of 0.00001; NaN after every number). Interactions the
	// order cannot tell apart are equal (NaN aside, which equals nothing), so
	// those differing only in uuid or click count sort together; interactions
	// within the tolerance of each other sort together unless a grid line
	// falls between them.
	bool ZelInteraction_isLessThan(ZelInteraction a, ZelInteraction b);
	void ZelInteraction_retain(ZelInteraction interaction);
	void ZelInteraction_release(ZelInteraction interaction);
	extern const char ZelInteraction__moduleDetails[];

#ifdef __cplusplus
}
#endif
