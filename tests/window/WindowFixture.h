// A test suite with an X server of its own (bare, or with openbox), shared by
// its tests, and the window system ready on it.
#pragma once

#include <gtest/gtest.h>

#include "WindowTestSupport.h"

namespace window_test
{
template <bool WithWindowManager> class XServerSuite : public ::testing::Test
{
  public:
	static inline XServer *server = nullptr;

  protected:
	static void SetUpTestSuite()
	{
		server = new XServer(WithWindowManager);
		ZelApp_windowFadeSeconds = 0.05;
		ZelApp_init(true);
	}
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
	}
	void SetUp() override
	{
		ASSERT_TRUE(server && server->ok()) << "no Xvfb";
		ASSERT_TRUE(ZelNative_isAvailable());
		if (WithWindowManager)
		{
			ASSERT_TRUE(ZelGraphicsWindow::screensHaveSeparateSpaces()) << "openbox isn't running";
		}
	}
	ZelGraphicsWindow *makeWindow(PatternOwner &owner) { return makePatternWindow(owner); }
	void closeWindow(ZelGraphicsWindow *window) { EXPECT_TRUE(window_test::closeWindow(window)); }
};
} // namespace window_test
