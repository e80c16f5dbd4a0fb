// Modal sessions: the main thread waiting for a dialog of another program
// (the save panel, an alert) while the program's windows stay alive.
//
// While a session runs, its owner calls runOnce between its own waits: the
// main queue's work runs, the windows' own events (exposure, geometry,
// focus, the window manager's states) are handled and the windows that need
// display get their display pass, as the event loop would do. Input given to
// the windows meanwhile (keys, the mouse, touches and gestures, the menu
// bars, drops) is discarded as it arrives, not kept for after the dialog: an
// open menu is closed when the session begins, and input the window system
// had queued before is dropped too. Only the release of a press the windows
// were given before (a button or key let go, a touch's end) still reaches
// them, so that nothing stays pressed for them (ZelNativePressLedger).
// Sessions nest; input is taken again when the outermost one ends.
//
// Main thread. Without an X server a session only runs the main queue.
#pragma once

class ZelNativeModalSession
{
  public:
	ZelNativeModalSession();
	~ZelNativeModalSession();
	ZelNativeModalSession(const ZelNativeModalSession &) = delete;
	ZelNativeModalSession &operator=(const ZelNativeModalSession &) = delete;

	// Runs what is pending once, without waiting.
	void runOnce();
};

// Whether a modal session is running (main thread).
bool ZelNative_isInModalSession(void);
