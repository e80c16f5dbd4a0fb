// Helpers shared by the list functions of the number types.
#pragma once

#include <cstdint>

// The smallest (Minimum) or largest value of a list, starting from `start`,
// and in *outIndex (may be NULL) the 1-based index of its first occurrence.
// An empty list gives 0 and index 0; so does a list where no value passes
// `start` (gives `start`, index 0).
template <bool Minimum, typename List, typename T>
T ZelNumber_extremeOfList(List list, uint64_t (*getCount)(List), T *(*getData)(List), T start, uint64_t *outIndex)
{
	if (outIndex)
		*outIndex = 0;
	uint64_t count = getCount(list);
	if (count == 0)
		return 0;
	const T *values = getData(list);
	T running = start;
	for (uint64_t i = 0; i < count; ++i)
		if (Minimum ? values[i] < running : values[i] > running)
		{
			running = values[i];
			if (outIndex)
				*outIndex = i + 1;
		}
	return running;
}

// The mean of a list (0 for an empty one), summed in `Sum`: a type wide enough
// that no list that fits in memory overflows it.
template <typename Sum, typename List, typename T>
T ZelNumber_averageOfList(List list, uint64_t (*getCount)(List), T *(*getData)(List))
{
	uint64_t count = getCount(list);
	if (count == 0)
		return 0;
	const T *values = getData(list);
	Sum sum = 0;
	for (uint64_t i = 0; i < count; ++i)
		sum += values[i];
	return (T)(sum / (Sum)count);
}
