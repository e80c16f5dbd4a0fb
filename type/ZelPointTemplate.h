// The operations the three point modules share, over N float components.
// Internal to ZelPoint2d.cpp, ZelPoint3d.cpp and ZelPoint4d.cpp.
#pragma once

#include "ZelReal.h"
#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <array>
#include <cmath>
#include <cstdio>

template <typename P, int N> struct ZelPointOps
{
	using Components = std::array<float, N>;

	static Components get(P p)
	{
		Components c;
		memcpy(c.data(), &p, sizeof(float) * N);
		return c;
	}

	static P make(const Components &c)
	{
		P p{};
		memcpy(&p, c.data(), sizeof(float) * N);
		return p;
	}

	// An array gives its elements in order; a string comma-separated
	// numbers; an object its "x"/"X", "y"/"Y", ... members read with
	// readMember. Missing components are 0.
	template <typename ReadMember> static P makeFromJson(json_object *js, ReadMember readMember)
	{
		Components c{};
		if (json_object_is_type(js, json_type_array))
		{
			size_t count = json_object_array_length(js);
			for (size_t i = 0; i < N && i < count; ++i)
				c[i] = (float)json_object_get_double(json_object_array_get_idx(js, i));
		}
		else if (json_object_is_type(js, json_type_string))
		{
			static const char *const patterns[] = {"", "%20g", "%20g, %20g", "%20g, %20g, %20g",
			                                       "%20g, %20g, %20g, %20g"};
			sscanf(json_object_get_string(js), patterns[N], &c[0], &c[N > 1 ? 1 : 0], &c[N > 2 ? 2 : 0],
			       &c[N > 3 ? 3 : 0]);
		}
		else
		{
			static const char *const lower[] = {"x", "y", "z", "w"};
			static const char *const upper[] = {"X", "Y", "Z", "W"};
			for (int i = 0; i < N; ++i)
			{
				json_object *member = nullptr;
				if (json_object_object_get_ex(js, lower[i], &member) ||
				    json_object_object_get_ex(js, upper[i], &member))
					c[i] = (float)readMember(member);
			}
		}
		return make(c);
	}

	template <typename WriteMember> static json_object *getJson(P p, WriteMember writeMember)
	{
		static const char *const names[] = {"x", "y", "z", "w"};
		Components c = get(p);
		json_object *js = json_object_new_object();
		for (int i = 0; i < N; ++i)
			json_object_object_add(js, names[i], writeMember((double)c[i]));
		return js;
	}

	static char *getSummary(P p)
	{
		Components c = get(p);
		if constexpr (N == 2)
			return ZelText_format("%g, %g", c[0], c[1]);
		else if constexpr (N == 3)
			return ZelText_format("%g, %g, %g", c[0], c[1], c[2]);
		else
			return ZelText_format("%g, %g, %g, %g", c[0], c[1], c[2], c[3]);
	}

	static bool areEqualComponentwise(P a, P b)
	{
		Components x = get(a), y = get(b);
		for (int i = 0; i < N; ++i)
			if (!ZelReal_areEqual(x[i], y[i]))
				return false;
		return true;
	}

	static bool isLessThan(P a, P b)
	{
		Components x = get(a), y = get(b);
		for (int i = 0; i < N; ++i)
		{
			if (ZelReal_isLessThan(x[i], y[i]))
				return true;
			if (ZelReal_isLessThan(y[i], x[i]))
				return false;
		}
		return false;
	}

	static bool isWithinRange(P value, P minimum, P maximum)
	{
		Components v = get(value), lo = get(minimum), hi = get(maximum);
		for (int i = 0; i < N; ++i)
			if (!(lo[i] <= v[i] && v[i] <= hi[i]))
				return false;
		return true;
	}

	// Minimum (or maximum) of a list in the order of isLessThan, starting
	// from the largest (smallest) finite float in every component.
	template <typename List>
	static P extremeOfList(List list, uint64_t *outIndex, bool minimum, uint64_t (*getCount)(List),
	                       P (*getValue)(List, uint64_t), bool (*less)(P, P))
	{
		if (outIndex)
			*outIndex = 0;
		uint64_t count = getCount(list);
		if (count == 0)
			return P{};
		Components start;
		start.fill(minimum ? 3.4028234663852886e38f : -3.4028234663852886e38f);
		P running = make(start);
		for (uint64_t i = 1; i <= count; ++i)
		{
			P p = getValue(list, i);
			if (minimum ? less(p, running) : less(running, p))
			{
				running = p;
				if (outIndex)
					*outIndex = i;
			}
		}
		return running;
	}

	template <typename List> static P average(List list, uint64_t (*getCount)(List), P (*getValue)(List, uint64_t))
	{
		uint64_t count = getCount(list);
		if (count == 0)
			return P{};
		Components sum{};
		for (uint64_t i = 1; i <= count; ++i)
		{
			Components c = get(getValue(list, i));
			for (int k = 0; k < N; ++k)
				sum[k] += c[k];
		}
		for (int k = 0; k < N; ++k)
			sum[k] /= (float)count;
		return make(sum);
	}

	template <typename List>
	static bool areEqualListWithinTolerance(List list, P tolerance, uint64_t (*getCount)(List),
	                                        P (*getValue)(List, uint64_t))
	{
		uint64_t count = getCount(list);
		if (count < 2)
			return true;
		Components lo = get(getValue(list, 1)), hi = lo, tol = get(tolerance);
		for (uint64_t i = 2; i <= count; ++i)
		{
			Components c = get(getValue(list, i));
			for (int k = 0; k < N; ++k)
			{
				lo[k] = c[k] < lo[k] ? c[k] : lo[k];
				hi[k] = c[k] > hi[k] ? c[k] : hi[k];
			}
		}
		for (int k = 0; k < N; ++k)
			if (!(hi[k] - lo[k] <= tol[k]))
				return false;
		return true;
	}

	template <typename RandomReal> static P random(P minimum, P maximum, RandomReal randomReal)
	{
		Components lo = get(minimum), hi = get(maximum), c{};
		for (int i = 0; i < N; ++i)
			c[i] = (float)randomReal(lo[i], hi[i]);
		return make(c);
	}
};
