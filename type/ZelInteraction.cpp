// Pointer interactions: the click, drag and double-click state machine, and
// the value's JSON, summary, equality and order.
//
// The update reads the clock afresh at every use, so that a test clock that
// moves on each reading sees the same readings as the runtime clock would.
#include "ZelInteraction.h"

#include "ZelLog.h"
#include "ZelReal.h"
#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

static_assert(sizeof(ZelInteraction) == 104, "lists and records hold the interaction as a 104-byte value");

ZEL_MODULE_DETAILS(ZelInteraction, "{\"title\":\"UI Interaction\","
                                   "\"description\":\"Stores information about a UI device's input.\","
                                   "\"keywords\":[\"gui\"],"
                                   "\"version\":\"1.0.0\","
                                   "\"dependencies\":[\"ZelBoolean\",\"ZelInteger\",\"ZelInteractionType\","
                                   "\"ZelPoint2d\",\"ZelReal\",\"ZelText\",\"ZelUuid\"]}")

namespace
{
constexpr double dragTime = 0.2;            // a held press older than this drags on a small movement
constexpr double smallDragDistance = 0.001; // movement that starts a drag once the drag time has passed
constexpr double largeDragDistance = 0.08;  // movement that starts a drag at once
constexpr double clickTime = 0.2;           // a release sooner than this after its press is a click
constexpr double doubleClickInterval = 0.5; // a press sooner than this after the previous one counts on

std::atomic<ZelInteractionClock> currentClock{nullptr};

double now()
{
	ZelInteractionClock c = currentClock.load(std::memory_order_acquire);
	return c ? c() : ZelLogGetTime();
}

bool isDragging(ZelInteractionType type)
{
	return type == ZelInteractionType_DragStart || type == ZelInteractionType_Drag;
}

// The click count of a press that follows a press with count `previous` made
// at `previousTime`. A count that is not positive (none yet, or one read
// from JSON) starts again at 1; a count at the largest integer stays there.
ZelInteger pressCount(ZelInteger previous, double previousTime)
{
	if (previous <= 0)
		return 1;
	if (!(now() - previousTime < doubleClickInterval))
		return 1;
	return previous == INT64_MAX ? previous : previous + 1;
}

// A number's place on the grid of the equality's tolerance, NaN after every
// number: (is NaN, grid step).
std::pair<bool, double> gridPlace(double value)
{
	if (std::isnan(value))
		return {true, 0};
	return {false, std::nearbyint(value / 0.00001)};
}
} // namespace

bool ZelInteraction_update(ZelPoint2d position, ZelBoolean isPressed, ZelInteraction *interaction)
{
	ZelInteraction &i = *interaction;
	const bool pressed = isPressed != 0;
	const ZelInteger c0 = i.clickCount;
	const double t0 = i.timestamp;
	const ZelInteractionType y0 = i.type;
	const bool p0 = i.isPressed;
	i.type = ZelInteractionType_None;

	bool changed = false;
	bool dragged = false;
	if (pressed && p0)
	{
		if (isDragging(y0))
		{
			i.type = ZelInteractionType_Drag;
			dragged = true;
		}
		else
		{
			float dx = i.origin.x - position.x, dy = i.origin.y - position.y;
			double distance = sqrtf(dx * dx + dy * dy);
			if ((now() - t0 > dragTime && distance > smallDragDistance) || distance > largeDragDistance)
			{
				i.type = ZelInteractionType_DragStart;
				dragged = true;
			}
		}
		if (dragged)
		{
			i.position = position;
			i.clickCount = 0;
			changed = true;
		}
	}
	if (!dragged && !ZelPoint2d_areEqual(position, i.position))
	{
		i.type = ZelInteractionType_Move;
		i.position = position;
		i.clickCount = 0;
		changed = true;
	}

	if (pressed == p0)
		return changed;

	if (pressed)
	{
		i.type = ZelInteractionType_Press;
		i.origin = position;
		i.timestamp = now();
		i.clickCount = pressCount(c0, t0);
	}
	else if (isDragging(y0))
	{
		i.clickCount = 0;
		i.type = ZelInteractionType_DragFinish;
	}
	else
	{
		// A movement reported in this same update cleared the count; a release
		// keeps the count of its press.
		i.clickCount = c0;
		i.type = now() - i.timestamp < clickTime ? ZelInteractionType_Click : ZelInteractionType_Release;
	}
	i.isPressed = pressed;
	return true;
}

void ZelInteraction_setClock(ZelInteractionClock c)
{
	currentClock.store(c, std::memory_order_release);
}

double ZelMouseUtility_getDoubleClickInterval(void)
{
	return doubleClickInterval;
}

ZelInteraction ZelInteraction_makeFromJson(json_object *js)
{
	ZelInteraction i = ZelInteraction_make();
	if (!json_object_is_type(js, json_type_object))
		return i;
	json_object *member = nullptr;
	if (json_object_object_get_ex(js, "uuid", &member))
		i.uuid = ZelUuid_makeFromJson(member);
	if (json_object_object_get_ex(js, "position", &member))
		i.position = ZelPoint2d_makeFromJson(member);
	if (json_object_object_get_ex(js, "isPressed", &member))
		i.isPressed = json_object_get_boolean(member);
	if (json_object_object_get_ex(js, "type", &member))
		i.type = ZelInteractionType_makeFromJson(member);
	if (json_object_object_get_ex(js, "origin", &member))
		i.origin = ZelPoint2d_makeFromJson(member);
	if (json_object_object_get_ex(js, "timestamp", &member))
		i.timestamp = json_object_get_double(member);
	if (json_object_object_get_ex(js, "clickCount", &member))
		i.clickCount = ZelInteger_makeFromJson(member);
	return i;
}

json_object *ZelInteraction_getJson(ZelInteraction i)
{
	json_object *js = json_object_new_object();
	json_object_object_add(js, "uuid", ZelUuid_getJson(i.uuid));
	json_object_object_add(js, "position", ZelPoint2d_getJson(i.position));
	json_object_object_add(js, "isPressed", json_object_new_boolean(i.isPressed));
	json_object_object_add(js, "type", ZelInteractionType_getJson(i.type));
	json_object_object_add(js, "origin", ZelPoint2d_getJson(i.origin));
	json_object_object_add(js, "timestamp", json_object_new_double(i.timestamp));
	json_object_object_add(js, "clickCount", ZelInteger_getJson(i.clickCount));
	return js;
}

char *ZelInteraction_getSummary(ZelInteraction i)
{
	char *type = ZelInteractionType_getSummary(i.type);
	char *summary = ZelText_format(
	    "<div>Type: %s</div><div>Position: %.2f, %.2f</div><div>Is Pressed: %s</div><div>Click Count: %lli</div>", type,
	    i.position.x, i.position.y, i.isPressed ? "Yes" : "No", (long long)i.clickCount);
	free(type);
	return summary;
}

ZEL_TYPE_STRING_FORMS(ZelInteraction, ZelInteraction)
ZEL_TYPE_PLAIN_RETAIN(ZelInteraction, ZelInteraction)

bool ZelInteraction_areEqual(ZelInteraction a, ZelInteraction b)
{
	return ZelPoint2d_areEqual(a.position, b.position) && ZelBoolean_areEqual(a.isPressed & 1, b.isPressed & 1) &&
	       a.type == b.type && ZelPoint2d_areEqual(a.origin, b.origin) && ZelReal_areEqual(a.timestamp, b.timestamp);
}

bool ZelInteraction_isLessThan(ZelInteraction a, ZelInteraction b)
{
	const double keysA[] = {a.position.x, a.position.y, (double)(a.isPressed & 1), (double)a.type, a.origin.x,
	                        a.origin.y,   a.timestamp};
	const double keysB[] = {b.position.x, b.position.y, (double)(b.isPressed & 1), (double)b.type, b.origin.x,
	                        b.origin.y,   b.timestamp};
	for (size_t k = 0; k < sizeof keysA / sizeof keysA[0]; ++k)
	{
		auto placeA = gridPlace(keysA[k]), placeB = gridPlace(keysB[k]);
		if (placeA != placeB)
			return placeA < placeB;
	}
	return false;
}
