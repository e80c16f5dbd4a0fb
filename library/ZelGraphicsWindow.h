// ZelGraphicsWindow: the desktop window in which the composition's layers are
// shown. It is the ZelWindowReference the composition passes around, owns its
// content view and OpenGL layer (handing the owner's four callbacks to the
// layer), keeps atomic copies of its geometry for other threads, reports its
// geometry and title changes through the owner's triggers, holds a resize
// back while the user drags its title bar, and carries full screen
// (ZelGraphicsWindowFullScreen.cpp), aspect-ratio locking
// (ZelGraphicsWindowAspectRatio.cpp), its menus and movie recording
// (ZelGraphicsWindowMenus.cpp), window settings (ZelGraphicsWindowSettings.cpp)
// and drags (ZelGraphicsWindowDrag.cpp).
//
// Made, changed and destroyed on the main thread; the methods marked "any
// thread" may be called from others. The plain C functions of ZelWindow.h
// are the node classes' way in.
#pragma once

#include "ZelGraphicsLayer.h"
#include "ZelGraphicsView.h"
#include "ZelNativeWindow.h"
#include "ZelWindowReference.h"

#include "ZelApp.h"
#include "ZelDragEvent.h"
#include "ZelHeap.h"
#include "ZelList_ZelWindowProperty.h"
#include "ZelTriggerSet.h"
#include "ZelWindowProperty.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "ZelRenderedLayers.h"

class ZelWindowRecorder;

// A window's drag trigger set: the event's URL list is retained while it is
// fired.
using ZelGraphicsWindowDragTriggerSet = ZelTriggerSet<ZelDragEvent, ZelDragEvent_retain, ZelDragEvent_release>;

typedef void (*ZelGraphicsWindowUpdatedTrigger)(ZelRenderedLayers renderedLayers);
typedef void (*ZelGraphicsWindowShowedTrigger)(ZelWindowReference window);
typedef void (*ZelGraphicsWindowRequestedFrameTrigger)(double seconds);

struct ZelGraphicsSize
{
	double width = 0, height = 0;
	bool operator==(const ZelGraphicsSize &) const = default;
};

class ZelGraphicsWindow : public ZelNativeWindowDelegate, public ZelWindowReferenceTarget
{
  public:
	// A new windowed, hidden window of ZelGraphicsWindowDefaultWidth x 768
	// points at the main screen's origin, titled with the application's
	// name; NULL without a display. One asked for while the X server has not
	// answered yet waits for it, and is placed and shown when it answers.
	// Main thread.
	static ZelGraphicsWindow *create(ZelGraphicsLayerInitCallback initCallback,
	                                 ZelGraphicsLayerUpdateBackingCallback updateBackingCallback,
	                                 ZelGraphicsLayerResizeCallback resizeCallback,
	                                 ZelGraphicsLayerDrawCallback drawCallback, void *userData);
	// Removes the monitor, the drag sets and the platform window. Main thread.
	~ZelGraphicsWindow() override;

	// --- triggers (any thread)
	void enableUpdatedWindowTrigger(ZelGraphicsWindowUpdatedTrigger trigger);
	void enableShowedWindowTrigger(ZelGraphicsWindowShowedTrigger showed,
	                               ZelGraphicsWindowRequestedFrameTrigger requestedFrame);
	void disableTriggers();
	// Reports the window to updatedWindow (and showedWindow when asked).
	void reportWindow(bool alsoShowed);
	// Asks the layer for a new frame (any thread).
	void draw();

	// --- state
	bool isFullScreen() override; // any thread
	void setTitle(const std::string &title);
	void setContentSize(ZelGraphicsSize size);
	// Resize now, or after the title-bar drag that is under way (any thread).
	void scheduleResize(ZelGraphicsSize size);
	// Closes the layer, then the window (hidden; destroyed with the object).
	void close();
	double backingScaleFactor() const; // the current one, any thread
	ZelNativeRect contentRect() const { return contentRectCached.load(); }

	// --- full screen (main thread)
	void setFullScreen(bool wanted, std::optional<ZelNativeScreen> screen);
	void toggleFullScreen();
	void cancelOperation();
	void setFullScreenPresentation(bool hidden);
	void finishFullScreenTransition();
	// Whether full screen goes through the window manager ("space" mode) or
	// covers the screen borderless ("kiosk" mode).
	static bool screensHaveSeparateSpaces();

	// --- aspect ratio (main thread)
	void setAspectRatio(unsigned int width, unsigned int height);
	void unlockAspectRatio();
	ZelNativeRect liveFrame();
	ZelGraphicsSize contentAspectRatio() const { return aspectRatioCached.load(); } // any thread

	// --- menus and recording (main thread)
	void becomeMainWindow();
	void resignMainWindow();
	// Gives the window's bar its menus before the window is first main.
	void showOwnMenus();
	void updateFullScreenMenu();
	void updateUI();
	void toggleRecording();
	void stopRecording();
	void promptToSaveMovie();
	// Finishes a recording under way without asking where to save it: the
	// movie stays in the temporary folder and the log says where and what
	// ended it: `cause` ("the X server going away"), else why the program
	// was asked to stop, else the window's closing. For a window that closes.
	void keepRecordingInPlace(const std::string &cause = "");
	// A recording under way ends at `time` (a ZelLogGetTime() reading),
	// though it is finished later. Any thread.
	void endRecordingAt(double time);
	bool isRecording() const { return recorder.load() != nullptr; }

	// --- settings (main thread): applied one after the other
	void setProperties(ZelList_ZelWindowProperty properties);

	// --- drags (any thread): one function for each of the four sets
	void addDragCallbacks(ZelWindowReferenceDragCallback entered, ZelWindowReferenceDragCallback movedTo,
	                      ZelWindowReferenceDragCallback completed, ZelWindowReferenceDragCallback exited) override;
	void removeDragCallbacks(ZelWindowReferenceDragCallback entered, ZelWindowReferenceDragCallback movedTo,
	                         ZelWindowReferenceDragCallback completed, ZelWindowReferenceDragCallback exited) override;

	// --- platform notifications
	void nativeWindowDidResize() override;
	void nativeWindowDidMove() override;
	void nativeWindowDidBecomeMain() override;
	void nativeWindowDidResignMain() override;
	void nativeWindowFullScreenStateChanged(bool inFullScreen) override;
	void nativeWindowKeyDown(const ZelNativeEvent &event) override;
	void nativeWindowDisplay() override;
	bool nativeWindowDrag(DragPhase phase, double x, double y, const std::vector<std::string> &uris) override;
	void nativeWindowTouches(const std::vector<ZelNativeTouch> &touches) override;
	void nativeWindowMagnify(double magnification) override;
	void nativeWindowSwipe(double deltaX) override;
	void nativeWindowDisplayLost() override;
	void nativeWindowDidReachServer() override;
	void nativeWindowCloseRequested() override;
	void nativeWindowDestroyedElsewhere() override;
	void pointerMovedByResize();
	void nativeWindowPointerEntered() override;
	void nativeWindowPointerExited() override;
	// Whether the pointer is over the window's content, as last seen (any
	// thread).
	bool isPointerInContent() const { return pointerInContent; }

	// --- the window reference's questions
	void getContentSize(int64_t *pixelsWide, int64_t *pixelsHigh, float *backingScaleFactor) override;
	std::string getTitle() override;
	ZelPoint2d getPosition() override;
	bool isFocused() override;
	bool getScreen(ZelScreen *screen) override;

	// The delegate's handlers, by the names the window's facets use. The
	// window system reports only changes that the program did not make
	// itself: the program's own moves and resizes call these.
	void windowDidResize();
	void windowDidMove();
	void windowDidEnterOrExitFullScreen();

	ZelNativeWindow *native = nullptr;
	ZelGraphicsView *contentView = nullptr;
	ZelGraphicsLayer *layer = nullptr;

	ZelNativeAtomic<ZelNativeRect> contentRectCached;
	std::atomic<float> backingScaleFactorCached{1};
	ZelAppMenu oldMenu;
	bool hasOldMenu = false;
	std::atomic<bool> isClosed{false};
	// The window manager asked the window to close, or another program
	// destroyed it (main thread).
	bool closeRequested = false;
	void stopForTheWindow(const char *line, const char *cause);
	std::atomic<bool> pointerInContent{false};
	// Read without the mutex on the draw queue (the recorder is deleted
	// only after waiting for the frames drawn); changed on the main thread
	// under `recorderMutex`, which other threads hold to reach the recorder.
	std::atomic<ZelWindowRecorder *> recorder{nullptr};
	std::mutex recorderMutex;
	std::string temporaryMovieURL;
	std::atomic<bool> programmaticallyResizingWindow{false};
	std::atomic<bool> programmaticallyTransitioningFullScreen{false};
	std::atomic<bool> userResizedWindow{false};
	std::atomic<bool> isInMacFullScreenMode{false};
	std::atomic<int> cursor{1};
	std::atomic<bool> maintainsPixelSizeWhenBackingChanges{false};
	ZelNativeAtomic<std::string> titleBackup;
	std::atomic<uint64_t> styleMaskWhenWindowed{13};
	ZelNativeAtomic<ZelNativeRect> contentRectWhenWindowed;
	std::atomic<uint64_t> compositionUid{0};
	ZelGraphicsWindowDragTriggerSet *dragEntered = nullptr, *dragMovedTo = nullptr, *dragCompleted = nullptr,
	                                *dragExited = nullptr;
	std::atomic<ZelGraphicsWindowUpdatedTrigger> updatedWindow{nullptr};
	std::atomic<ZelGraphicsWindowShowedTrigger> showedWindow{nullptr};
	std::atomic<ZelGraphicsWindowRequestedFrameTrigger> requestedFrame{nullptr};
	bool constrainToScreen = true;
	std::optional<ZelNativeScreen> shouldGoFullscreen;
	std::atomic<bool> leftMouseDown{false};
	uint64_t mouseMonitor = 0;
	ZelNativeAtomic<ZelGraphicsSize> pendingResize;
	ZelNativeAtomic<ZelGraphicsSize> aspectRatioCached;
	// The fade now running (main thread).
	uint64_t fadeGeneration = 0;
	// Whether a poll for the end of a title-bar drag runs.
	bool watchingDrag = false;
	// The full-screen turn this window holds (main thread; 0 for none).
	uint64_t fullScreenTurn = 0;

  private:
	ZelGraphicsWindow() = default;
	// The File, View and Window menus, their titles after the window's state.
	std::vector<ZelAppMenuItem> makeMenuItems();
	void retitleMenuItem(size_t menuIndex, size_t itemIndex, const std::string &title);
	void placeInWorkArea();
	// The recorder, taken from the window (main thread).
	ZelWindowRecorder *takeRecorder();
	// Deletes a recorder taken from the window once no frame can hand it a
	// picture: after the frames in flight (waited for here, unless the
	// caller did: `framesEnded`), or once an abandoned frame has ended. Main
	// thread.
	void deleteRecorder(ZelWindowRecorder *taken, std::optional<bool> framesEnded = std::nullopt);
	void applyContentSizeNow(ZelGraphicsSize size);
	void afterPreviousTransition(std::function<void()> transition);
	void takeFullScreenTurn(bool acquired);
	void giveBackFullScreenTurn();
	void watchForDragEnd();
};

// The metadata of the window's drag-destination module.
extern "C" const char ZelGraphicsWindowDrag__moduleDetails[];

// The process-wide semaphore that lets one window's full-screen transition
// through at a time.
extern dispatch_semaphore_t ZelGraphicsWindow_fullScreenTransitionSemaphore;
// How long a full-screen request waits for the previous window's transition
// before it goes on (seconds).
extern double ZelGraphicsWindow_fullScreenTransitionTimeout;
