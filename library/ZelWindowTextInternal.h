// ZelWindowTextInternal: the console text window on X11. A titled, closable,
// resizable window holding one scrolling text view in a monospace font
// (fontconfig's "monospace", drawn with Xft), with a vertical scroll bar
// always shown. The text (ZelWindowTextModel) can be selected with the
// pointer, copied to the clipboard and typed into at its end; the view's
// context menu (right button) offers Copy and Select All. While the window
// has the focus, an Edit menu with Copy (Ctrl+C), Select All (Ctrl+A) and
// Clear (Ctrl+K) replaces the application's menu.
//
// The window talks to the X server on a connection of its own. A reader
// thread ("zel.console.x11") only waits for the connection to become
// readable; the events are handled on the main thread, which does all the
// window's work. A lost server leaves the window inert.
//
// Main thread only, every function.
#pragma once

#include "ZelApp.h"
#include "ZelWindowTextModel.h"

#include <functional>
#include <memory>

class ZelWindowTextInternal
{
  public:
	// A new window, hidden, at the main screen's lower-left corner, 400 by
	// 600 points; NULL (logged) without an X server or without a monospace
	// font.
	static ZelWindowTextInternal *create();
	// Destroys the window and closes its connection.
	~ZelWindowTextInternal();

	// Shows the window with the given opacity, below `below` (an X window,
	// 0 for none) or in front; takes the focus once it is shown.
	void show(unsigned long below);
	void setAlpha(double alpha);
	// Hides the window, as its close button does; it stays usable.
	void orderOut();
	bool isVisible() const;
	bool isFullScreen() const;

	void enableTriggers(ZelWindowTextModel::Trigger typedLine, ZelWindowTextModel::Trigger typedWord,
	                    ZelWindowTextModel::Trigger typedCharacter);
	void disableTriggers();
	// Appends the line; follows it when the view was scrolled to the end.
	// Text that is not UTF-8 is refused with a warning.
	void appendLine(const char *utf8);
	void clear();
	void copyText();
	void selectAllText();
	// Whether Copy can run: a selection that is not empty.
	bool canCopy() const;

	// The application's menu while the window is focused.
	void becomeMainWindow();
	void resignMainWindow();
	void windowWillClose();

	// For tests and diagnostics.
	unsigned long xWindow() const;
	const ZelWindowTextModel &model() const;
	// The scroll position (pixels from the top) and its largest value.
	double scrollOffset() const;
	double maximumScrollOffset() const;
	bool isContextMenuShown() const;

	struct View;

  private:
	ZelWindowTextInternal() = default;
	std::shared_ptr<View> view;
};
