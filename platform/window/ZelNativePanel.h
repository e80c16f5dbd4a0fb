// The save panel and the alert, shown by zenity (started without a shell:
// every text goes to it as one argument), and moving a finished file into
// place with the mode of a saved file.
//
// Both run modally on the main thread (ZelNativeModal.h): while the dialog
// is open the main queue's work runs and the windows keep drawing, and
// input given to them is discarded. When the program is asked to stop, an
// open dialog is closed unanswered, unless its answer had come already.
// A dialog given the window it belongs to is transient for it
// (WM_TRANSIENT_FOR), so that a window manager keeps it above that window.
// Tests answer the dialogs through ZelNative_setPanelHandlers instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ZelNativeSavePanel
{
	std::string title;          // "Save Movie"
	std::string nameFieldLabel; // "Save Movie To:" (zenity has no place for it)
	std::string prompt;         // "Save"
	std::string proposedName;   // without extension
	std::vector<std::string> allowedExtensions;
	// The X window of the window it belongs to (0: none).
	unsigned long parentWindow = 0;
};

// The chosen path (with an allowed extension), or nothing when the user
// cancelled or no panel could be shown (logged).
std::optional<std::string> ZelNative_runSavePanel(const ZelNativeSavePanel &panel);
// Shows an error message with its detail until the user dismisses it, above
// the X window `parentWindow` when one is given.
void ZelNative_runAlert(const std::string &message, const std::string &detail, unsigned long parentWindow = 0);

// Tests: answer the panels and alerts themselves (NULL: zenity again).
using ZelNativeSavePanelHandler = std::function<std::optional<std::string>(const ZelNativeSavePanel &)>;
using ZelNativeAlertHandler = std::function<void(const std::string &message, const std::string &detail)>;
void ZelNative_setPanelHandlers(ZelNativeSavePanelHandler savePanel, ZelNativeAlertHandler alert);

// Moves a file to `to`: a rename, or, when `to` is on another file system, a
// copy written to the target's folder, flushed to disk and renamed to the
// target, then the original removed. A file at `to` is replaced when
// `replace` is true; otherwise the move fails with EEXIST and that file
// stays. 0 on success, else the errno of the step that failed (the original
// is then left where it was).
int ZelNative_moveFile(const std::string &from, const std::string &to, bool replace);
// Gives a file the mode a file that a program saves gets: 0666 less the
// process's umask (a file moved into place keeps the mode it was written
// with). 0 on success, else the errno.
int ZelNative_setSavedFileMode(const std::string &path);
