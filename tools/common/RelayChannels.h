// The relay's eight channels by their nodes, and its source list read from
// the text form of its port: what the end-to-end tests and the relay
// benchmark both need to drive the relay through its control endpoint.
#pragma once

#include <json-c/json.h>

#include <string>
#include <vector>

namespace relaytest
{

// One channel's nodes, in the order the window stacks the buttons (top
// first); `slot` is the button's point on the layout line.
struct Channel
{
	const char *button, *counter, *labelSummary, *appender, *receiver, *sender, *positionPicker;
	int slot;
};

inline const std::vector<Channel> &channels()
{
	static const std::vector<Channel> all = {
	    {"MakeActionButton", "CountWithinRange", "SummarizeValue", "AppendTexts", "ReceiveNDIVideo", "SendNDIVideo",
	     "GetItemFromList10", 2},
	    {"MakeActionButton2", "CountWithinRange2", "SummarizeValue11", "AppendTexts2", "ReceiveNDIVideo2",
	     "SendNDIVideo2", "GetItemFromList11", 3},
	    {"MakeActionButton3", "CountWithinRange3", "SummarizeValue12", "AppendTexts3", "ReceiveNDIVideo3",
	     "SendNDIVideo3", "GetItemFromList12", 4},
	    {"MakeActionButton4", "CountWithinRange4", "SummarizeValue13", "AppendTexts5", "ReceiveNDIVideo5",
	     "SendNDIVideo5", "GetItemFromList13", 5},
	    {"MakeActionButton6", "CountWithinRange5", "SummarizeValue14", "AppendTexts6", "ReceiveNDIVideo6",
	     "SendNDIVideo6", "GetItemFromList14", 6},
	    {"MakeActionButton7", "CountWithinRange8", "SummarizeValue15", "AppendTexts7", "ReceiveNDIVideo7",
	     "SendNDIVideo7", "GetItemFromList15", 7},
	    {"MakeActionButton5", "CountWithinRange7", "SummarizeValue16", "AppendTexts8", "ReceiveNDIVideo8",
	     "SendNDIVideo8", "GetItemFromList16", 8},
	    {"MakeActionButton8", "CountWithinRange6", "SummarizeValue17", "AppendTexts9", "ReceiveNDIVideo9",
	     "SendNDIVideo9", "GetItemFromList17", 9},
	};
	return all;
}

// The names of the sources in a list's text form (a JSON array of sources),
// in its order; none for a text that is not such a list.
inline std::vector<std::string> sourceNames(const std::string &listText)
{
	std::vector<std::string> names;
	json_object *list = json_tokener_parse(listText.c_str());
	if (list && json_object_is_type(list, json_type_array))
		for (size_t i = 0; i < json_object_array_length(list); ++i)
		{
			json_object *name = nullptr;
			json_object_object_get_ex(json_object_array_get_idx(list, i), "name", &name);
			names.push_back(name ? json_object_get_string(name) : "");
		}
	json_object_put(list);
	return names;
}

} // namespace relaytest
