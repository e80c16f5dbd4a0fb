// The window's File, View and Window menus: in the application's menu bar
// while it is the main window, in its own bar always; and recording what it
// shows into a movie that the user then saves.
//
// A recording is never lost: a cancelled save panel leaves the movie in the
// temporary folder and logs where it is, and so does a move that fails (its
// error shown). Only when an existing file couldn't be replaced is the panel
// offered again. A window that closes while recording (the program stopping
// on a signal, say) can't ask where to save: its movie is finished at once
// and stays in the temporary folder, the log saying where and what ended it.
#include "ZelGraphicsWindow.h"

#include "ZelLog.h"
#include "ZelNativePanel.h"
#include "ZelRules.h"
#include "ZelUuid.h"
#include "ZelWindowRecorder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
const char *startRecordingTitle = "Start Recording";
const char *stopRecordingTitle = "Stop Recording…";

std::string temporaryFolder()
{
	const char *folder = getenv("TMPDIR");
	std::string path = folder && *folder ? folder : "/tmp";
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	return path;
}

// A menu bar with one item's title changed (the model is immutable once
// made: a changed copy replaces it); the same menu bar when it has no such
// item or the item has that title already.
ZelAppMenu retitled(const ZelAppMenu &menu, size_t menuIndex, size_t itemIndex, const std::string &title)
{
	if (!menu || menu->size() <= menuIndex || (*menu)[menuIndex].submenu.size() <= itemIndex)
		return menu;
	if ((*menu)[menuIndex].submenu[itemIndex].title == title)
		return menu;
	std::vector<ZelAppMenuItem> copy = *menu;
	copy[menuIndex].submenu[itemIndex].title = title;
	return std::make_shared<const std::vector<ZelAppMenuItem>>(std::move(copy));
}
} // namespace

void ZelGraphicsWindow::becomeMainWindow()
{
	ZEL_ASSERT_MAIN_THREAD();
	if (!isInMacFullScreenMode)
		setFullScreenPresentation(isFullScreen());

	ZelAppMenu previous = ZelApp_setMenuItems(makeMenuItems());
	// The window's bar shows the same menus, and keeps them while another
	// window is in front.
	native->setMenu(ZelApp_getMenu());
	if (!hasOldMenu)
	{
		oldMenu = previous;
		hasOldMenu = true;
	}
	updateFullScreenMenu();
	updateUI();
}

void ZelGraphicsWindow::showOwnMenus()
{
	ZEL_ASSERT_MAIN_THREAD();
	native->setMenu(std::make_shared<const std::vector<ZelAppMenuItem>>(makeMenuItems()));
}

std::vector<ZelAppMenuItem> ZelGraphicsWindow::makeMenuItems()
{
	ZelAppMenuItem record;
	record.title = isRecording() ? stopRecordingTitle : startRecordingTitle;
	record.keyEquivalent = "e";
	record.keyEquivalentModifierMask = 0x180000;
	record.action = [this] { toggleRecording(); };
	ZelAppMenuItem file{"File", "", nullptr, {record}};

	ZelAppMenuItem fullScreen;
	fullScreen.title = isFullScreen() ? "Exit Full Screen" : "Enter Full Screen";
	fullScreen.keyEquivalent = "f";
	fullScreen.action = [this] { toggleFullScreen(); };
	ZelAppMenuItem view{"View", "", nullptr, {fullScreen}};

	ZelAppMenuItem minimize{"Minimize", "m", [this] { native->miniaturize(); }, {}};
	// A window the user may not resize has no zoom.
	ZelAppMenuItem zoom{"Zoom",
	                    "",
	                    [this]
	                    {
		                    if (native->styleMask() & ZelNativeStyleResizable)
			                    native->zoom();
	                    },
	                    {}};
	ZelAppMenuItem cycle{"Cycle Through Windows", "`", [] { ZelNative_cycleWindows(); }, {}};
	ZelAppMenuItem window{"Window", "", nullptr, {minimize, zoom, cycle}};
	return {file, view, window};
}

void ZelGraphicsWindow::resignMainWindow()
{
	ZEL_ASSERT_MAIN_THREAD();
	if (!hasOldMenu)
		return;
	ZelApp_setMenu(oldMenu);
	oldMenu = nullptr;
	hasOldMenu = false;
}

// The View menu (second) holds the full-screen item; the File menu (first)
// the recording item.
void ZelGraphicsWindow::updateFullScreenMenu()
{
	ZEL_ASSERT_MAIN_THREAD();
	retitleMenuItem(1, 0, isFullScreen() ? "Exit Full Screen" : "Enter Full Screen");
}

void ZelGraphicsWindow::updateUI()
{
	ZEL_ASSERT_MAIN_THREAD();
	retitleMenuItem(0, 0, isRecording() ? stopRecordingTitle : startRecordingTitle);
}

// In the window's own menus, which its bar shows, and in the installed ones
// while the window is main (while another menu bar is installed, that one
// stays as it is).
void ZelGraphicsWindow::retitleMenuItem(size_t menuIndex, size_t itemIndex, const std::string &title)
{
	ZelAppMenu own = native->menu();
	ZelAppMenu changed = retitled(own, menuIndex, itemIndex, title);
	if (hasOldMenu)
	{
		ZelAppMenu installed = ZelApp_getMenu();
		ZelApp_setMenu(installed == own ? changed : retitled(installed, menuIndex, itemIndex, title));
	}
	native->setMenu(changed);
}

void ZelGraphicsWindow::toggleRecording()
{
	ZEL_ASSERT_MAIN_THREAD();
	if (isRecording())
	{
		stopRecording();
		return;
	}
	// The movie starts now, with what the window shows now, however long
	// making it takes.
	double start = ZelLogGetTime();
	ZEL_DEBUG_LOG("The recording of the window starts.");
	char *uuid = ZelUuid_getSummary(ZelUuid_make());
	// With its extension, so that a movie left there opens as one.
	temporaryMovieURL = temporaryFolder() + "/" + uuid + ".mov";
	free(uuid);
	// Its movie is made off the main thread; when it can't be, the recording
	// doesn't start after all.
	ZelWindowRecorder *made = ZelWindowRecorder::create(this, temporaryMovieURL, start,
	                                                    [this](ZelWindowRecorder *failed)
	                                                    {
		                                                    if (recorder.load() != failed)
			                                                    return;
		                                                    takeRecorder();
		                                                    deleteRecorder(failed);
		                                                    updateUI();
		                                                    ZEL_DEBUG_LOG("The recording of the window did not start.");
	                                                    });
	{
		std::lock_guard<std::mutex> lock(recorderMutex);
		recorder = made;
	}
	updateUI();
}

void ZelGraphicsWindow::stopRecording()
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelWindowRecorder *running = takeRecorder();
	if (!running)
		return;
	// The movie ends now, however long finishing it takes.
	running->stopAtTime(ZelLogGetTime());
	ZEL_DEBUG_LOG("The recording of the window stops.");
	// Frames already drawn are written; the layer hands over no more.
	bool framesEnded = layer->waitForFrames();
	bool kept = running->finish();
	deleteRecorder(running, framesEnded);
	updateUI();
	setFullScreen(false, std::nullopt);
	if (kept)
		promptToSaveMovie();
	else
		temporaryMovieURL.clear();
}

void ZelGraphicsWindow::deleteRecorder(ZelWindowRecorder *taken, std::optional<bool> framesEnded)
{
	ZEL_ASSERT_MAIN_THREAD();
	if (!framesEnded)
		framesEnded = !layer || layer->waitForFrames();
	// A frame abandoned in the GL driver may still hand it a picture (which a
	// finished recording ignores): it goes once that frame has ended.
	if (*framesEnded)
		delete taken;
	else
		layer->whenFramesEnd([taken] { delete taken; });
}

ZelWindowRecorder *ZelGraphicsWindow::takeRecorder()
{
	ZEL_ASSERT_MAIN_THREAD();
	std::lock_guard<std::mutex> lock(recorderMutex);
	return recorder.exchange(nullptr);
}

void ZelGraphicsWindow::endRecordingAt(double time)
{
	std::lock_guard<std::mutex> lock(recorderMutex);
	if (ZelWindowRecorder *running = recorder.load())
		running->stopAtTime(time);
}

void ZelGraphicsWindow::keepRecordingInPlace(const std::string &cause)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelWindowRecorder *running = takeRecorder();
	if (!running)
		return;
	bool framesEnded = !layer || layer->waitForFrames();
	bool kept = running->finish();
	deleteRecorder(running, framesEnded);
	updateUI();
	if (!kept)
	{
		temporaryMovieURL.clear();
		return;
	}
	std::string endedBy = cause.empty() ? ZelApp_getStopCause() : cause;
	if (endedBy.empty())
		ZEL_LOG("Warning: The window closed while recording; the movie stays at \"%s\".", temporaryMovieURL.c_str());
	else
		ZEL_LOG("Warning: The recording was ended by %s; the movie stays at \"%s\".", endedBy.c_str(),
		        temporaryMovieURL.c_str());
	temporaryMovieURL.clear();
}

void ZelGraphicsWindow::promptToSaveMovie()
{
	ZEL_ASSERT_MAIN_THREAD();
	// The main queue runs while a dialog is open, and with it possibly this
	// window's close: the window stays until the movie has found its place.
	ZelRetain(this);
	// This movie's place: a recording made while the panel is open has its
	// own.
	std::string movie = temporaryMovieURL;
	temporaryMovieURL.clear();
	char *name = ZelApp_getName();
	ZelNativeSavePanel panel;
	panel.title = "Save Movie";
	panel.nameFieldLabel = "Save Movie To:";
	panel.prompt = "Save";
	panel.proposedName = name ? name : "";
	panel.allowedExtensions = {"mov"};
	// The panel belongs to the window, and stays above it.
	panel.parentWindow = native->xWindow();
	free(name);
	bool saved = false;
	for (;;)
	{
		std::optional<std::string> chosen = ZelNative_runSavePanel(panel);
		if (!chosen)
			break;
		int error = ZelNative_moveFile(movie, *chosen, false);
		bool replacing = error == EEXIST;
		if (replacing)
			error = ZelNative_moveFile(movie, *chosen, true);
		if (error == 0)
		{
			// Written where only this user could read it; saved, it gets the
			// mode any saved file gets.
			if (int modeError = ZelNative_setSavedFileMode(*chosen))
				ZEL_LOG("Warning: The movie saved to \"%s\" keeps the mode it was written with: %s", chosen->c_str(),
				        strerror(modeError));
			saved = true;
			break;
		}
		std::string message = "The movie couldn't be saved to \"" + *chosen + "\".";
		ZEL_LOG("Error: %s %s", message.c_str(), strerror(error));
		ZelNative_runAlert(message, strerror(error), panel.parentWindow);
		// The recording stays where it is. Only a file that couldn't be
		// replaced asks for another place.
		if (!replacing)
			break;
	}
	if (!saved)
		ZEL_LOG("The movie was not saved; it stays at \"%s\".", movie.c_str());
	ZelRelease(this);
}
