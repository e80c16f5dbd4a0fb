// The pointer as the X server has it now: where it is, the buttons and
// modifier keys held, and how close two presses come to count as clicks in a
// row.
#include "ZelNativeInternal.h"

#include "ZelRules.h"

void ZelNative_mouseLocation(double *x, double *y)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	*x = *y = 0;
	if (!s.available)
		return;
	Window rootReturn, child;
	int rx = 0, ry = 0, wx, wy;
	unsigned int mask;
	XQueryPointer(s.x, s.root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
	ZelNativeRect point = ZelNative_rectFromRoot(rx, ry, 0, 0);
	*x = point.x;
	*y = point.y;
}

bool ZelNative_isLeftButtonDown(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	if (!s.available)
		return false;
	Window rootReturn, child;
	int rx, ry, wx, wy;
	unsigned int mask = 0;
	XQueryPointer(s.x, s.root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
	return (mask & Button1Mask) != 0;
}

namespace
{
unsigned int pointerMask()
{
	ZelNativeSystem &s = ZelNative_system();
	if (!s.available)
		return 0;
	Window rootReturn, child;
	int rx, ry, wx, wy;
	unsigned int mask = 0;
	XQueryPointer(s.x, s.root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
	return mask;
}
} // namespace

uint64_t ZelNative_currentModifierFlags(void)
{
	return ZelNative_modifierFlagsOfState(pointerMask());
}

unsigned int ZelNative_pressedMouseButtons(void)
{
	unsigned int mask = pointerMask();
	return (mask & Button1Mask ? 1u : 0) | (mask & Button3Mask ? 2u : 0) | (mask & Button2Mask ? 4u : 0);
}

double ZelNative_doubleClickInterval(void)
{
	return 0.5;
}
