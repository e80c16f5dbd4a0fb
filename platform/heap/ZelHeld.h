// A reference to a counted value, held for as long as the holder lives.
//
//     ZelHeld<ZelUiTheme> theme(ZelUiTheme_getSpecificTheme(...)); // retains
//     if (!theme) return;                                      // released here
//     use(theme.get());                                        // borrowed
//
// Taking a value retains it; leaving scope releases it; a move hands the
// reference over without counting; copies are not allowed. A value whose
// reference the caller already has ("retained for the caller") goes in
// through ZelHeld<T>::adopt, which does not retain it again, and comes out
// through giveUp(), which hands the reference on without releasing it. A
// new, unowned value held and let go is freed, as a retain and a release by
// hand would do; ZelHeld<T>::drop(value) says that in one line.
//
// Handle types (pointers) count through ZelRetain/ZelRelease; a value type
// with its own pair of functions says so once with ZEL_HELD_COUNTING (for
// example ZEL_HELD_COUNTING(ZelVideoFrame, ZelVideoFrame_retain,
// ZelVideoFrame_release)). The C functions keep their signatures and their
// stated ownership: the holder is for C++ code inside the modules.
#pragma once

#include "ZelHeap.h"

#include <type_traits>
#include <utility>

template <typename T> struct ZelHeldCounting
{
	static_assert(std::is_pointer_v<T>, "a value type needs ZEL_HELD_COUNTING(Type, retain, release)");
	static void retain(T value) { ZelRetain(value); }
	static void release(T value) { ZelRelease(value); }
};

#define ZEL_HELD_COUNTING(Type, retainFunction, releaseFunction)                                                       \
	template <> struct ZelHeldCounting<Type>                                                                           \
	{                                                                                                                  \
		static void retain(Type value) { retainFunction(value); }                                                      \
		static void release(Type value) { releaseFunction(value); }                                                    \
	}

template <typename T> class ZelHeld
{
  public:
	ZelHeld() = default;
	// Retains `value` (NULL holds nothing).
	explicit ZelHeld(T value) : value(value) { ZelHeldCounting<T>::retain(value); }
	// Takes over the caller's reference to `value`: no retain here.
	static ZelHeld adopt(T value)
	{
		ZelHeld held;
		held.value = value;
		return held;
	}
	~ZelHeld() { ZelHeldCounting<T>::release(value); }
	// A value handed over that nobody takes: one retain and one release, so a
	// new, unowned value is freed now and a held one stays as it was.
	static void drop(T value) { ZelHeld held(value); }

	ZelHeld(const ZelHeld &) = delete;
	ZelHeld &operator=(const ZelHeld &) = delete;
	ZelHeld(ZelHeld &&other) noexcept : value(std::exchange(other.value, T{})) {}
	ZelHeld &operator=(ZelHeld &&other) noexcept
	{
		if (this != &other)
		{
			ZelHeldCounting<T>::release(value);
			value = std::exchange(other.value, T{});
		}
		return *this;
	}

	// Borrowed: valid while the holder holds it.
	T get() const { return value; }
	explicit operator bool() const requires std::is_pointer_v<T> { return value != nullptr; }
	// Hands the reference to the caller (no release) and holds nothing.
	[[nodiscard]] T giveUp() { return std::exchange(value, T{}); }

  private:
	T value{};
};
