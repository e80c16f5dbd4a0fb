// The console window on a bare X server of the test's own, driven by xdotool:
// typing and its reports, edits away from the end refused, the UTF-8 warning,
// following appended lines, the Edit menu's keys, the clipboard, the context
// menu, lines appended from another thread, and closing.
#include <gtest/gtest.h>

#include "WindowFixture.h"

#include "ZelHeap.h"
#include "ZelTestSupport.h"
#include "ZelWindowText.h"
#include "ZelWindowTextInternal.h"

#include <X11/Xatom.h>

#include <clocale>
#include <mutex>
#include <optional>
#include <thread>

using namespace window_test;

namespace
{

// Guards the list below, so the callbacks need not run on the same thread as the test body.
std::mutex reportsMutex;
std::vector<std::string> reports;

void typedLine(ZelText text)
{
	std::lock_guard<std::mutex> lock(reportsMutex);
	reports.push_back("line " + std::string(text));
}
void typedWord(ZelText text)
{
	std::lock_guard<std::mutex> lock(reportsMutex);
	reports.push_back("word " + std::string(text));
}
void typedCharacter(ZelText text)
{
	std::lock_guard<std::mutex> lock(reportsMutex);
	reports.push_back("char " + std::string(text));
}
// Swaps the list for an empty one under the lock, so a report is handed out once and the next
// check starts from nothing.
std::vector<std::string> takeReports()
{
	std::lock_guard<std::mutex> lock(reportsMutex);
	return std::exchange(reports, {});
}

// Gives the tests the window's inner state, such as its model and scroll offset. The cast is
// unchecked, so the argument has to be a window from ZelWindowText_make.
ZelWindowTextInternal *internal(ZelWindowText window)
{
	return static_cast<ZelWindowTextInternal *>(window);
}

// Opens a console window for each test and closes it afterwards. Input goes through xdotool and
// takes effect only when its events are handled, so tests pump until the expected state shows
// before they compare. A test that releases the window itself must set the pointer to null, or
// TearDown would use it again.
class ConsoleWindowTest : public XServerSuite<false>
{
  protected:
	void SetUp() override
	{
		XServerSuite::SetUp();
		// A fatal assertion in the base SetUp only returns from that function, so the failure has
		// to be checked before a window is opened.
		if (HasFatalFailure())
			return;
		window = ZelWindowText_make();
		ASSERT_NE(window, nullptr);
		// The test's own reference keeps the object readable after the close, when TearDown still
		// asks whether it is visible.
		ZelRetain(window);
		// Keys sent before the window has the focus would not reach it, so no test may start
		// earlier.
		ASSERT_TRUE(pumpUntil([&] { return internal(window)->isVisible() && menuTitle() == "Edit"; }))
		    << "the window is shown, focused, with its Edit menu";
		// The list outlives the fixture, so anything left by an earlier test is thrown away here.
		takeReports();
	}
	void TearDown() override
	{
		// Null when SetUp stopped early or the test has already released the window.
		if (!window)
			return;
		ZelWindowText_close(window);
		EXPECT_TRUE(pumpUntil([&] { return !internal(window)->isVisible(); }));
		ZelRelease(window);
	}

	static std::string menuTitle()
	{
		ZelAppMenu menu = ZelApp_getMenu();
		return menu && !menu->empty() ? (*menu)[0].title : "";
	}
	std::string text() { return internal(window)->model().textUtf8(); }
	// Waits for the text to grow, so it suits only lines that are accepted: a refused one adds
	// nothing and the wait would fail. An empty line still counts, because its newline is added.
	void appendAndWait(const char *line)
	{
		// Read before the append, so the growth is noticed however soon the line arrives.
		size_t before = internal(window)->model().text().size();
		ZelWindowText_appendLine(window, line);
		ASSERT_TRUE(pumpUntil([&] { return internal(window)->model().text().size() > before; }));
	}
	// Clicks at a point of the window (pixels from its top left).
	void clickAt(int x, int y, int button = 1)
	{
		Window child;
		int rootX, rootY;
		// xdotool places the pointer in root window coordinates, so the point is translated from
		// the console's own.
		XTranslateCoordinates(server->display, internal(window)->xWindow(), DefaultRootWindow(server->display), x, y,
		                      &rootX, &rootY, &child);
		xdotool({"mousemove", std::to_string(rootX), std::to_string(rootY), "click", std::to_string(button)});
	}
	// What the clipboard holds, asked for on the test's own connection.
	std::string clipboard()
	{
		Display *display = server->display;
		// A selection's content is delivered into a property of a window, so the request needs a
		// window of its own. It is never mapped.
		Window requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
		Atom property = XInternAtom(display, "TEST_CLIPBOARD", False);
		XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False),
		                  property, requestor, CurrentTime);
		XFlush(display);
		std::string value = "(no answer)";
		// The console that may own the clipboard runs in this same process, so waiting has to keep
		// pumping or it could not answer. The three possible texts tell a timeout, a refusal and
		// real content apart.
		pumpUntil(
		    [&]
		    {
			    XEvent event;
			    if (!XCheckTypedWindowEvent(display, requestor, SelectionNotify, &event))
				    return false;
			    value = event.xselection.property == None ? "(refused)" : server->text(requestor, "TEST_CLIPBOARD");
			    return true;
		    });
		XDestroyWindow(display, requestor);
		return value;
	}

	ZelWindowText window = nullptr;
};
} // namespace

TEST_F(ConsoleWindowTest, TypingIsReportedByCharacterWordAndLine)
{
	ZelWindowText_enableTriggers(window, typedLine, typedWord, typedCharacter);
	xdotool({"type", "xy z"});
	xdotool({"key", "Return"});
	std::vector<std::string> expected = {"char x", "char y",  "char  ", "word xy",
	                                     "char z", "char \n", "word z", "line xy z"};
	EXPECT_TRUE(pumpUntil([&] { return text() == "xy z\n"; }));
	EXPECT_EQ(takeReports(), expected);

	// Clicking into the middle and typing changes and reports nothing.
	clickAt(12, 10);
	xdotool({"type", "q"});
	xdotool({"key", "BackSpace"});
	appendAndWait("marker"); // everything typed before it has been handled
	EXPECT_EQ(text(), "xy z\nmarker\n");
	EXPECT_TRUE(takeReports().empty());

	// Disabled: typing goes on without reports.
	ZelWindowText_disableTriggers(window);
	// The earlier click left the caret in the middle, where typing is refused. This one, well
	// below the text, brings it back to the end.
	clickAt(200, 300);
	xdotool({"type", "ok"});
	EXPECT_TRUE(pumpUntil([&] { return text() == "xy z\nmarker\nok"; }));
	EXPECT_TRUE(takeReports().empty());
}

TEST_F(ConsoleWindowTest, TextThatIsNotUtf8IsRefusedWithAWarning)
{
	zel_test::LogCapture log;
	// A refused line gives nothing to wait for. The accepted line after it shows that this one has
	// been dealt with, and the text then proves it was left out.
	ZelWindowText_appendLine(window, "bad \xFF byte");
	appendAndWait("good");
	EXPECT_EQ(text(), "good\n");
	EXPECT_TRUE(log.contains("Warning: Attempting to write non-UTF-8 text to a console window.  Ignoring."));
	ZelWindowText_appendLine(window, nullptr);
	EXPECT_TRUE(pumpUntil([&] { return text() == "good\n\n"; })) << "NULL is an empty line";
}

TEST_F(ConsoleWindowTest, AppendedLinesAreFollowedOnlyFromTheEnd)
{
	for (int i = 0; i < 100; ++i)
		ZelWindowText_appendLine(window, ("line " + std::to_string(i)).c_str());
	ASSERT_TRUE(pumpUntil([&] { return internal(window)->model().text().size() > 700; }));
	double end = internal(window)->maximumScrollOffset();
	// There must be something to scroll, otherwise the comparisons of offsets below would hold
	// with both sides 0.
	ASSERT_GT(end, 0);
	EXPECT_EQ(internal(window)->scrollOffset(), end) << "at the end, appending follows";

	clickAt(100, 100, 4); // the wheel, up
	ASSERT_TRUE(pumpUntil([&] { return internal(window)->scrollOffset() < end; }));
	double scrolled = internal(window)->scrollOffset();
	appendAndWait("one more");
	EXPECT_EQ(internal(window)->scrollOffset(), scrolled) << "scrolled up, the position stays";
	EXPECT_GT(internal(window)->maximumScrollOffset(), end);

	// Following resumes because the view is back at the end; no other call turns it on again.
	xdotool({"key", "Page_Down", "Page_Down"});
	ASSERT_TRUE(pumpUntil([&] { return internal(window)->scrollOffset() == internal(window)->maximumScrollOffset(); }));
	appendAndWait("and another");
	EXPECT_EQ(internal(window)->scrollOffset(), internal(window)->maximumScrollOffset());
}

TEST_F(ConsoleWindowTest, EditMenuKeysAndTheClipboard)
{
	appendAndWait("first line");
	appendAndWait("caf\xC3\xA9");
	EXPECT_FALSE(internal(window)->canCopy()) << "Copy is disabled without a selection";
	xdotool({"key", "ctrl+c"});
	xdotool({"key", "ctrl+a"});
	ASSERT_TRUE(pumpUntil([&] { return internal(window)->canCopy(); }));
	EXPECT_EQ(internal(window)->model().selectionLength(), internal(window)->model().text().size());
	xdotool({"key", "ctrl+c"});
	// Under X the owner of the clipboard keeps the text and hands it over on request. Becoming the
	// owner is the sign that the copy key was handled, and asking before that would find no text
	// from this window.
	ASSERT_TRUE(pumpUntil(
	    [&]
	    {
		    return XGetSelectionOwner(server->display, XInternAtom(server->display, "CLIPBOARD", False)) ==
		           internal(window)->xWindow();
	    }));
	EXPECT_EQ(clipboard(), "first line\ncaf\xC3\xA9\n");
	xdotool({"key", "ctrl+k"});
	EXPECT_TRUE(pumpUntil([&] { return text().empty(); })) << "Clear";
}

TEST_F(ConsoleWindowTest, ContextMenuOffersCopyAndSelectAll)
{
	appendAndWait("some text");
	clickAt(100, 100, 3);
	ASSERT_TRUE(pumpUntil([&] { return internal(window)->isContextMenuShown(); }));
	// Its second item, Select All, a little below the pointer.
	Window root, child;
	int rootX, rootY, x, y;
	unsigned int mask;
	// The pointer's position is the base from which the click on the menu item is worked out
	// below.
	XQueryPointer(server->display, DefaultRootWindow(server->display), &root, &child, &rootX, &rootY, &x, &y, &mask);
	int itemHeight = 0;
	ASSERT_TRUE(pumpUntil(
	    [&]
	    {
		    // The menu window's height tells its items' height.
		    Window parent, *children = nullptr;
		    unsigned int count = 0;
		    XQueryTree(server->display, DefaultRootWindow(server->display), &root, &parent, &children, &count);
		    for (unsigned int i = 0; i < count; ++i)
		    {
			    XWindowAttributes attributes;
			    // The menu is found among the root's children as a visible window 160 wide that
			    // bypasses the window manager. The call is checked first because the attributes
			    // are not filled in when it fails. Two items share the height less 2 pixels, so a
			    // height of 50 gives 24 each.
			    if (XGetWindowAttributes(server->display, children[i], &attributes) && attributes.override_redirect &&
			        attributes.map_state == IsViewable && attributes.width == 160)
				    itemHeight = (attributes.height - 2) / 2;
		    }
		    // Xlib allocates the list of children, and leaves it null when there are none.
		    if (children)
			    XFree(children);
		    return itemHeight > 0;
	    }));
	// One and a half item heights reach the middle of the second item: with items 24 high that is
	// 36, plus 3, so 39 pixels below the pointer. The 42 pixels to the right stay within the
	// menu's width.
	xdotool({"mousemove", std::to_string(rootX + 2 + 40), std::to_string(rootY + 2 + 1 + itemHeight * 3 / 2), "click",
	         "1"});
	EXPECT_TRUE(pumpUntil([&] { return !internal(window)->isContextMenuShown(); }));
	EXPECT_TRUE(pumpUntil([&] { return internal(window)->canCopy(); })) << "all selected";
	EXPECT_EQ(internal(window)->model().selectionLength(), internal(window)->model().text().size());
}

TEST_F(ConsoleWindowTest, LinesFromAnotherThreadKeepTheirOrder)
{
	// Set by the writer and read by the waiting test thread, hence atomic.
	std::atomic<bool> done{false};
	std::thread writer(
	    [&]
	    {
		    for (int i = 0; i < 200; ++i)
			    ZelWindowText_appendLine(window, std::to_string(i).c_str());
		    done = true;
	    });
	// Ten lines of 2 characters, ninety of 3 and a hundred of 4, newlines included, make 20 + 270
	// + 400 = 690, so the wait ends with the last line. A failure here does not leave the test, so
	// the thread is still joined; destroying it unjoined would end the program.
	EXPECT_TRUE(pumpUntil([&] { return done && text().size() >= 690; }));
	writer.join();
	std::string expected;
	for (int i = 0; i < 200; ++i)
		expected += std::to_string(i) + "\n";
	EXPECT_EQ(text(), expected);
}

// A console that opens while worker threads run leaves the character locale
// as the program's entry set it: setlocale is not safe then.
TEST_F(ConsoleWindowTest, OpeningLeavesTheCharacterLocaleAsItIs)
{
	// The fixture's window was opened under the old locale, so it is replaced by one that opens
	// after the change.
	ZelWindowText_close(window);
	ASSERT_TRUE(pumpUntil([&] { return !internal(window)->isVisible(); }));
	ZelRelease(window);
	window = nullptr;

	// Copied, because the string setlocale returns may be overwritten by the next call.
	std::string previous = setlocale(LC_CTYPE, nullptr);
	setlocale(LC_CTYPE, "C");
	const char *all = getenv("LC_ALL");
	// Keeps the value as a copy, since setenv may invalidate the pointer, and tells an unset
	// variable from an empty one so that it can be restored as unset.
	std::optional<std::string> allBefore = all ? std::optional<std::string>(all) : std::nullopt;
	setenv("LC_ALL", "C.UTF-8", 1); // what the console would take
	window = ZelWindowText_make();
	ASSERT_NE(window, nullptr);
	ZelRetain(window);
	EXPECT_TRUE(pumpUntil([&] { return internal(window)->isVisible(); }));
	EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
	if (allBefore)
		setenv("LC_ALL", allBefore->c_str(), 1);
	else
		unsetenv("LC_ALL");
	setlocale(LC_CTYPE, previous.c_str());
}

TEST_F(ConsoleWindowTest, ClosingGivesTheMenuBack)
{
	ZelWindowText_close(window);
	EXPECT_TRUE(pumpUntil([&] { return !internal(window)->isVisible(); }));
	// menuTitle gives an empty string when there is no menu, so this passes with no menu as well
	// as with another one.
	EXPECT_NE(menuTitle(), "Edit");
	ZelRelease(window);
	// The reference is gone, so the null keeps TearDown from closing and releasing the window a
	// second time.
	window = nullptr;
}
