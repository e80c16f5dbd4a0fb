// ZelFont: how text is drawn (font name, size in points, underline, colour,
// alignment, character and line spacing). A record passed by value whose only
// heap member is the name; makers do not retain the name, holders call
// ZelFont_retain and ZelFont_release.
#pragma once

#include "ZelBoolean.h"
#include "ZelColor.h"
#include "ZelEnumerations.h"
#include "ZelText.h"

#include <json-c/json.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct ZelFont
	{
		ZelText fontName; // NULL: no font chosen
		double pointSize;
		ZelBoolean underline;
		ZelColor color;
		ZelHorizontalAlignment alignment;
		double characterSpacing; // 1 is normal
		double lineSpacing;      // 1 is normal
	} ZelFont;

	extern const char ZelFont__moduleDetails[];

	ZelFont ZelFont_make(ZelText fontName, double pointSize, ZelBoolean underline, ZelColor color,
	                     ZelHorizontalAlignment alignment, double characterSpacing, double lineSpacing);
	// No font, 18 points, white, centred, normal spacing.
	ZelFont ZelFont_makeDefault(void);

	ZelFont ZelFont_makeFromJson(json_object *js);
	json_object *ZelFont_getJson(ZelFont value);
	char *ZelFont_getSummary(ZelFont value);
	ZelFont ZelFont_makeFromString(const char *text);
	char *ZelFont_getString(ZelFont value);
	bool ZelFont_areEqual(ZelFont a, ZelFont b);
	bool ZelFont_isLessThan(ZelFont a, ZelFont b);
	void ZelFont_retain(ZelFont value);
	void ZelFont_release(ZelFont value);

#ifdef __cplusplus
}
#endif
