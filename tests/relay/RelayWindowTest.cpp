// The relay's window on an X server of the test's own: eight buttons stacked
// evenly between the top and bottom edges in the layout's order, laid out
// anew when the window's shape changes (and only then), and a click on a
// button steps that button's channel; what looks hovered follows the
// pointer through a resize.
#include "RelayTestSupport.h"
#include "ZelTestMenuBar.h"
#include "ZelXvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>

using namespace relaytest;

namespace
{

constexpr long kStartMs = kHangMs;
constexpr long kChangeMs = kHangMs;
// The default button theme's background, at rest and hovered.
constexpr unsigned long kButtonAtRest = 0x666666, kButtonHovered = 0x666B70;

// An Xvfb that picks its own display number; DISPLAY names it for this
// process and its children.
class XServer
{
  public:
	XServer() : xvfb(zel_test::XvfbServer::Options{"1280x1100x24", {}, true}), name(xvfb.display())
	{
		if (name.empty())
			return;
		// An error (a window that went away) fails the one request, not the test.
		XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
		display = XOpenDisplay(name.c_str());
	}
	~XServer()
	{
		if (display)
			XCloseDisplay(display);
	}
	bool ok() const { return display != nullptr; }

	// The colour of a pixel of a window as the screen shows it, as RRGGBB.
	std::string pixel(Window window, int x, int y)
	{
		Window root = DefaultRootWindow(display), child;
		int rootX, rootY;
		if (!XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &child))
			return "";
		XImage *image = XGetImage(display, root, rootX, rootY, 1, 1, AllPlanes, ZPixmap);
		if (!image)
			return "";
		unsigned long value = XGetPixel(image, 0, 0);
		XDestroyImage(image);
		char text[8];
		snprintf(text, sizeof text, "%06lX", value & 0xFFFFFF);
		return text;
	}

	// How many pixels of a row of a window, as the screen shows it, have the
	// colour RRGGBB.
	int pixelsOfColour(Window window, int y, int width, unsigned long colour)
	{
		Window root = DefaultRootWindow(display), child;
		int rootX, rootY;
		if (!XTranslateCoordinates(display, window, root, 0, y, &rootX, &rootY, &child))
			return 0;
		XImage *image = XGetImage(display, root, rootX, rootY, (unsigned)width, 1, AllPlanes, ZPixmap);
		if (!image)
			return 0;
		int count = 0;
		for (int x = 0; x < width; ++x)
			count += (XGetPixel(image, x, 0) & 0xFFFFFF) == colour;
		XDestroyImage(image);
		return count;
	}

	int menuBarHeight(Window window) { return zel_test::menuBarHeight(display, window); }

	zel_test::XvfbServer xvfb;
	std::string name;
	Display *display = nullptr;
};

// Runs xdotool with the arguments; its standard output.
std::string xdotool(const std::vector<std::string> &arguments)
{
	std::vector<std::string> all = {"/usr/bin/xdotool"};
	all.insert(all.end(), arguments.begin(), arguments.end());
	Child run(all);
	std::string out, line;
	while (run.readLine(line, kHangMs))
		out += line + "\n";
	run.wait(kHangMs);
	return out;
}

class RelayWindow : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		ASSERT_TRUE(server.ok()) << "no Xvfb";
		ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
		relay = std::make_unique<Relay>(network, RelayOptions{{}, {"DISPLAY=" + server.name}, true, {}});
		relay->subscribe();
		ASSERT_TRUE(relay->waitUntilServing(kStartMs))
		    << "the relay's control endpoint never answered: " << relay->child.account();
		ASSERT_TRUE(nditest::eventually(
		    [&]
		    {
			    std::string found = xdotool({"search", "--onlyvisible", "--pid", std::to_string(relay->child.id())});
			    window = strtoul(found.c_str(), nullptr, 10);
			    return window != 0;
		    },
		    kStartMs))
		    << "the relay showed no window";
	}

	// Makes the window's content (below its menu bar) width x height in the
	// screen's top left corner and waits until the X server has it.
	void resize(int width, int height)
	{
		bar = server.menuBarHeight(window);
		xdotool({"windowmove", std::to_string(window), "0", "0"});
		xdotool({"windowsize", std::to_string(window), std::to_string(width), std::to_string(height + bar)});
		ASSERT_TRUE(nditest::eventually(
		    [&]
		    {
			    XWindowAttributes a;
			    return XGetWindowAttributes(server.display, window, &a) && a.width == width && a.height == height + bar;
		    },
		    kChangeMs));
		this->width = width, this->height = height;
	}

	// Where the layout puts a channel's button: ten points evenly from the
	// top edge to the bottom edge on the vertical centre line, in scene units
	// (the window 2 wide, y up); the button takes point `slot`.
	double layoutY(const Channel &c) const
	{
		double h = 2.0 * height / width;
		return h / 2 - (c.slot - 1) * h / 9;
	}
	// The same point in window pixels (the content starts below the bar).
	int pixelX() const { return width / 2; }
	int pixelY(const Channel &c) const
	{
		return bar + static_cast<int>(std::lround(height / 2.0 - layoutY(c) * width / 2));
	}

	void click(const Channel &c)
	{
		xdotool({"mousemove", "--window", std::to_string(window), std::to_string(pixelX()), std::to_string(pixelY(c)),
		         "click", "1"});
	}

	XServer server;
	Network network;
	std::unique_ptr<Relay> relay;
	Window window = 0;
	int width = 0, height = 0, bar = 0;
};

// Each button at its point of the layout for a wide and a tall window; each
// drawn there (not the window's background), with background between them.
TEST_F(RelayWindow, ButtonsAreStackedEvenlyInLayoutOrder)
{
	struct Size
	{
		int width, height;
	} sizes[] = {{1024, 768}, {768, 1024}};
	for (const Size &size : sizes)
	{
		SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
		resize(size.width, size.height);
		for (const Channel &c : channels())
		{
			std::string last;
			EXPECT_TRUE(relay->waitForValue(
			    port(c.button, "position"),
			    [&](const std::string &v)
			    {
				    double x = atof(jsonMember(v, "x").c_str()), y = atof(jsonMember(v, "y").c_str());
				    return std::fabs(x) < 1e-6 && std::fabs(y - layoutY(c)) < 1e-5;
			    },
			    kChangeMs, &last))
			    << c.button << " is at " << last << ", not at y " << layoutY(c);
		}
		// The ports move before the window shows the new layout: a frame of
		// the old size may still be on screen for a while.
		std::string background = server.pixel(window, 5, bar + 5);
		for (const Channel &c : channels())
		{
			SCOPED_TRACE(c.button);
			int between = pixelY(c) - static_cast<int>(size.height / 9 / 2);
			EXPECT_TRUE(
			    nditest::eventually([&] { return server.pixel(window, pixelX(), pixelY(c)) != background; }, kChangeMs))
			    << "no button drawn at " << pixelX() << "," << pixelY(c);
			EXPECT_TRUE(
			    nditest::eventually([&] { return server.pixel(window, pixelX(), between) == background; }, kChangeMs))
			    << "no gap above the button at " << pixelX() << "," << between << ": "
			    << server.pixel(window, pixelX(), between);
		}
	}
}

// A click on a button steps that channel alone, channel 2 like the others.
TEST_F(RelayWindow, ClickingAButtonStepsItsChannel)
{
	TestSource one(network, nditest::uniqueName("one"), {"--width", "64", "--height", "48"});
	TestSource two(network, nditest::uniqueName("two"), {"--width", "64", "--height", "48"});
	ASSERT_TRUE(one.ready() && two.ready());
	resize(1024, 768);
	for (const Channel &c : channels())
		ASSERT_TRUE(relay->waitForValue(
		    port(c.counter, "count"), [](auto &v) { return v == "1"; }, kChangeMs));
	// The button knows both sources once its counter's maximum is 2.
	for (const Channel &c : channels())
		ASSERT_TRUE(relay->waitForValue(
		    port(c.counter, "maximum"), [](auto &v) { return v == "2"; }, kChangeMs));
	for (size_t i : {size_t(1), size_t(6)})
	{
		const Channel &clicked = channels()[i];
		SCOPED_TRACE(clicked.button);
		// Wait for the button to be drawn where it is clicked: the ports move
		// before the window draws the new layout, and a click is tested
		// against what the window last drew.
		ASSERT_TRUE(relay->waitForValue(
		    port(clicked.button, "position"),
		    [&](const std::string &v) { return std::fabs(atof(jsonMember(v, "y").c_str()) - layoutY(clicked)) < 1e-5; },
		    kChangeMs));
		ASSERT_TRUE(nditest::eventually(
		    [&] { return server.pixelsOfColour(window, pixelY(clicked), width, kButtonAtRest) > 100; }, kChangeMs))
		    << "no button drawn at the layout's point";
		click(clicked);
		std::string last;
		EXPECT_TRUE(relay->waitForValue(
		    port(clicked.counter, "count"), [](auto &v) { return v == "2"; }, kChangeMs, &last))
		    << "count " << last;
		for (const Channel &c : channels())
			if (&c != &clicked && &c != &channels()[1])
			{
				EXPECT_EQ(relay->value(port(c.counter, "count")), "1") << c.button << " moved too";
			}
	}
}

// In a window wider than about 2.4:1 the layout's buttons overlap. A click
// where two overlap steps the channel of the button drawn on top (the lower
// one, drawn after the upper) and no other, and that button alone looks
// hovered.
TEST_F(RelayWindow, AClickWhereButtonsOverlapStepsOneChannel)
{
	const unsigned long atRest = kButtonAtRest, hovered = kButtonHovered;
	TestSource one(network, nditest::uniqueName("one"), {"--width", "64", "--height", "48"});
	TestSource two(network, nditest::uniqueName("two"), {"--width", "64", "--height", "48"});
	ASSERT_TRUE(one.ready() && two.ready());
	resize(1280, 300);
	for (const Channel &c : channels())
	{
		ASSERT_TRUE(relay->waitForValue(
		    port(c.counter, "maximum"), [](auto &v) { return v == "2"; }, kChangeMs));
		ASSERT_TRUE(relay->waitForValue(
		    port(c.button, "position"),
		    [&](const std::string &v) { return std::fabs(atof(jsonMember(v, "y").c_str()) - layoutY(c)) < 1e-5; },
		    kChangeMs));
	}
	// The ports move before the window draws the new layout, and a click is
	// tested against what the window last drew.
	for (const Channel &c : channels())
		ASSERT_TRUE(nditest::eventually([&] { return server.pixelsOfColour(window, pixelY(c), width, atRest) > 100; },
		                                kChangeMs))
		    << "no button drawn at the layout's point of " << c.button;
	// Channels 1 and 2, then 4 and 5: their buttons' centres are a ninth of
	// the height apart (33 pixels), each button about 58 pixels high.
	for (size_t i : {size_t(0), size_t(3)})
	{
		const Channel &upper = channels()[i], &lower = channels()[i + 1];
		SCOPED_TRACE(std::string(upper.button) + " under " + lower.button);
		std::vector<std::string> before;
		for (const Channel &c : channels())
			before.push_back(relay->value(port(c.counter, "count")).value_or(""));
		int overlap = (pixelY(upper) + pixelY(lower)) / 2;
		auto clicked = Clock::now();
		xdotool({"mousemove", "--window", std::to_string(window), std::to_string(pixelX()), std::to_string(overlap),
		         "click", "1"});
		std::string last;
		EXPECT_TRUE(relay->waitForValue(
		    port(lower.counter, "count"), [&](auto &v) { return v != before[i + 1]; }, kChangeMs, &last))
		    << "the button on top did not step its channel";
		// A button under it would have fired in the same event as the one on
		// top: its channel would step about as soon.
		long took = msSince(clicked);
		std::string stepped;
		nditest::eventually(
		    [&]
		    {
			    for (size_t k = 0; k < channels().size(); ++k)
				    if (k != i + 1 && relay->value(port(channels()[k].counter, "count")).value_or("") != before[k])
					    stepped += std::string(channels()[k].button) + " ";
			    return !stepped.empty();
		    },
		    std::max(3 * took, 1000L));
		EXPECT_EQ(stepped, "") << "stepped too";

		// The pointer stays in the overlap: the lower button is hovered; the
		// part of the upper one that shows, above the lower one's top, is not.
		int upperRow = pixelY(upper) - height / 30;
		EXPECT_TRUE(nditest::eventually([&] { return server.pixelsOfColour(window, overlap, width, hovered) > 100; },
		                                kChangeMs))
		    << "the button under the pointer is not hovered";
		EXPECT_EQ(server.pixelsOfColour(window, upperRow, width, hovered), 0) << "the covered button is hovered too";
		EXPECT_GT(server.pixelsOfColour(window, upperRow, width, atRest), 100) << "no button at rest at " << upperRow;
	}
}

// A resize under a pointer that stays where it is: what looks hovered is what
// the pointer is over now, a gap between two buttons or another button, not
// the button it was over before the buttons moved.
TEST_F(RelayWindow, TheHoverFollowsThePointerThroughAResize)
{
	const unsigned long atRest = kButtonAtRest, hovered = kButtonHovered;
	// The pointer on the fourth button (point 5 of 10), 4/9 of the content's
	// height from its top edge; then a height that puts the gap between the
	// fourth and the fifth button there, or the fifth button itself.
	const Channel &pointed = channels()[3], &next = channels()[4];
	struct Case
	{
		const char *name;
		int height;
		const Channel *under; // the button under the pointer after the resize
	} cases[] = {
	    {"a gap", 683, nullptr},
	    {"the next button", 614, &next},
	};
	auto buttonPixels = [&](int row)
	{ return server.pixelsOfColour(window, row, width, atRest) + server.pixelsOfColour(window, row, width, hovered); };
	// Every button is drawn at its point and nothing between them: the
	// layout of this size is what the window shows.
	auto laidOut = [&]
	{
		for (const Channel &c : channels())
			if (buttonPixels(pixelY(c)) < 100 || buttonPixels(pixelY(c) - height / 18) > 0)
				return false;
		return true;
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		resize(1024, 768);
		ASSERT_TRUE(nditest::eventually(laidOut, kChangeMs)) << "the buttons are not drawn at their points";
		const int pointerY = pixelY(pointed);
		xdotool({"mousemove", "--window", std::to_string(window), std::to_string(pixelX()), std::to_string(pointerY)});
		ASSERT_TRUE(nditest::eventually([&] { return server.pixelsOfColour(window, pointerY, width, hovered) > 100; },
		                                kChangeMs))
		    << "the button under the pointer is not hovered";

		resize(1024, c.height);
		ASSERT_NEAR(bar + (c.under ? c.under->slot - 1 : 4.5) * c.height / 9, pointerY, 1.5) << "the case's geometry";
		ASSERT_TRUE(nditest::eventually(laidOut, kChangeMs)) << "the buttons are not drawn at their new points";
		std::string seen;
		EXPECT_TRUE(nditest::eventually(
		    [&]
		    {
			    seen.clear();
			    for (const Channel &b : channels())
			    {
				    int pixels = server.pixelsOfColour(window, pixelY(b), width, hovered);
				    if ((&b == c.under) != (pixels > 100) || (&b != c.under && pixels > 0))
					    seen += std::string(b.button) + (pixels > 0 ? " hovered " : " not hovered ");
			    }
			    return seen.empty();
		    },
		    kChangeMs))
		    << seen;
	}
}

// Mouse moves fire the window's event, which runs the buttons but not the
// layout, whose measures did not change; a new size runs it.
TEST_F(RelayWindow, AMouseMoveAloneDoesNotRerunTheLayout)
{
	resize(1024, 768);
	const Channel &first = channels()[0];
	ASSERT_TRUE(relay->waitForValue(
	    port(first.button, "position"),
	    [&](const std::string &v) { return std::fabs(atof(jsonMember(v, "y").c_str()) - layoutY(first)) < 1e-5; },
	    kChangeMs));
	// Let what the resize started run out: reports keep coming while events
	// are under way, so wait for a quiet moment.
	while (!relay->nextReport(2000).empty())
	{
	}
	int moves = 0;
	for (int x = 100; x <= 900; x += 200, ++moves)
		xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), "300"});
	// The reports of the moves, however long they take to come, and then
	// every report until the next quiet moment.
	int windowEvents = 0, layoutRuns = 0;
	auto start = Clock::now();
	for (std::string report = relay->nextReport(kHangMs); !report.empty();
	     report = relay->nextReport(windowEvents > 0 ? 2000 : std::max(1L, kHangMs - msSince(start))))
	{
		windowEvents += report.find("\"outputPortsUpdated\"") != std::string::npos &&
		                report.find("RenderLayersToWindow:updatedWindow") != std::string::npos;
		layoutRuns += report.find("\"nodeExecutionStarted\"") != std::string::npos &&
		              report.find("\"MakePointsAlongLine\"") != std::string::npos;
	}
	EXPECT_GE(windowEvents, 1) << "the moves fired no window event";
	EXPECT_EQ(layoutRuns, 0);

	// A new shape does run the layout.
	resize(800, 800);
	EXPECT_TRUE(relay->waitForReport({"\"nodeExecutionStarted\"", "\"MakePointsAlongLine\""}, kChangeMs));
}

} // namespace
