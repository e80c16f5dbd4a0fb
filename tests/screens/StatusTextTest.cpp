// Texts for logs and names: status codes, display makers from the installed
// PNP ID registry, and display names from EDID.
#include "ScreensTestSupport.h"
#include "ZelOsStatus.h"
#include "ZelPnpId.h"
#include "ZelScreenCommon.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

using namespace screens_test;

namespace
{
// Packs three characters into five bits each, the first one highest, with "A" as 1. "DEL" is 4, 5,
// 12, so 4096 + 160 + 12 = 0x10ac. Characters must lie from "@" to "_", or they spill into their
// neighbours' bits. No terminator is read, so the start of a longer string will do.
uint32_t pnpCode(const char letters[3])
{
	return (uint32_t)(letters[0] - 0x40) << 10 | (uint32_t)(letters[1] - 0x40) << 5 | (uint32_t)(letters[2] - 0x40);
}

// A 128-byte EDID with the header, a maker, serial, week and year, and
// optionally a monitor name descriptor.
std::vector<uint8_t> edid(const char maker[3], uint32_t serial, uint8_t week, uint8_t yearByte, const char *monitorName)
{
	// Bytes not set below stay 0, including the checksum in the last byte; the display name is
	// read all the same.
	std::vector<uint8_t> bytes(128, 0);
	const uint8_t header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
	memcpy(bytes.data(), header, 8);
	uint32_t id = pnpCode(maker);
	// The maker code is stored high byte first, unlike the serial after it, which goes low byte
	// first: 1234 becomes d2 04 00 00.
	bytes[8] = uint8_t(id >> 8);
	bytes[9] = uint8_t(id);
	for (int i = 0; i < 4; ++i)
		bytes[12 + i] = uint8_t(serial >> (8 * i));
	bytes[16] = week;
	// The year counts from 1990, so 26 means 2016 and 0 means 1990.
	bytes[17] = yearByte;
	// A detailed timing first, so that the name sits in the second descriptor.
	bytes[54] = 0x01;
	// Without a name this descriptor stays all zero, which makes the display name fall back to the
	// connector.
	if (monitorName)
	{
		// Descriptors are 18 bytes long and start at byte 54, so the second one is at 72.
		uint8_t *d = bytes.data() + 72;
		// With the leading bytes at 0, this tag marks the descriptor as the monitor name.
		d[3] = 0xfc;
		// The text field holds 13 bytes, padded with spaces. A shorter name ends with a newline
		// and one of exactly 13 has no end mark, so callers must not pass more than 13 characters.
		memset(d + 5, ' ', 13);
		size_t n = strlen(monitorName);
		memcpy(d + 5, monitorName, n);
		if (n < 13)
			d[5 + n] = '\n';
	}
	return bytes;
}

std::string nameOf(const std::vector<uint8_t> &bytes, const char *connector)
{
	// An empty vector stands for "no EDID" and is passed as NULL with size 0.
	ZelText name = ZelScreen_makeDisplayName(bytes.empty() ? nullptr : bytes.data(), bytes.size(), connector);
	// The returned string is copied from the text before this reference is dropped and the text
	// freed.
	Held held(name);
	return name;
}
} // namespace

TEST(StatusText, KnownCodesFourCharactersAndDecimal)
{
	// A code with a text of its own gives that text, even where its four bytes are printable, as
	// with 2003332927 (0x77686f3f). Otherwise four bytes from 0x20 to 0x7e give quoted characters,
	// and the rest give signed decimal: 0x7778797f ends in 0x7f, just past the range.
	const struct
	{
		int32_t status;
		const char *text;
	} cases[] = {
	    {0, "(no error)"},
	    {1000, "Failure."},
	    {1011, "None available."},
	    {1005, "1005"},
	    {1009, "1009"},
	    {-43, "File not found"},
	    {-37, "Bad file name"},
	    {-67072, "unimplemented code signing feature"},
	    {-67038, "-67038"},
	    {-67012, ".DS_Store files cannot be a symlink "},
	    {-67006, "operation was terminated by explicit cancellation"},
	    {-10829, "The app cannot run simultaneously in two different sessions"},
	    {-10660, "The app cannot be run when inside a Trash folder"},
	    {-10700, "-10700"},
	    {-6661, "At least one of the arguments passed in is not valid. Either out of range or the wrong type."},
	    {-6670, "A CVDisplayLink cannot be created for the given DisplayRef."},
	    {560100710, "Not enough buffer space."},
	    {1684369017, "The function call failed because because access been suspended by the system."},
	    {1920298528, "The function call requires that the hardware be stopped but it isn't."},
	    {2003332927, "The object doesn't know about the property at the given address."},
	    {0x7778797a, "'wxyz'"},
	    {0x20202020, "'    '"},
	    {0x7e7e7e7e, "'~~~~'"},
	    {0x7778797f, "2004384127"},
	    {0x1f787978, "527989112"},
	    {-1, "-1"},
	    {INT32_MIN, "-2147483648"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(takeMalloc(ZelOsStatus_getText(c.status)), c.text) << c.status;
}

TEST(DisplayMaker, EveryInstalledIdentifierGivesItsName)
{
	std::ifstream registry(ZEL_PNP_IDS);
	ASSERT_TRUE(registry) << ZEL_PNP_IDS;
	std::string line;
	size_t checked = 0;
	while (std::getline(registry, line))
	{
		// An entry is three characters, a tab and a name from position 4 on; shorter or
		// differently shaped lines are skipped.
		if (line.size() < 5 || line[3] != '\t')
			continue;
		bool encodable = true; // three characters from "@" to "_", as EDID can spell them
		for (int i = 0; i < 3; ++i)
			encodable = encodable && line[i] >= 0x40 && line[i] <= 0x5f;
		if (!encodable)
			continue;
		uint32_t id = pnpCode(line.c_str());
		EXPECT_EQ(takeMalloc(ZelPnpId_getString(id)), line.substr(4)) << line.substr(0, 3);
		EXPECT_EQ(takeMalloc(ZelPnpId_getString(id | 0x8000)), line.substr(4)) << "bit 15 is ignored";
		++checked;
	}
	// Guards against passing with little or nothing checked, should the registry's format stop
	// matching the filter above.
	EXPECT_GT(checked, 2000u);
}

TEST(DisplayMaker, NamesAndLetters)
{
	// 0x0421 is 1, 1, 1 and so "AAA"; 0x8421 differs only in bit 15. Codes without a registered
	// name give their letters, with 0 as "@" and 31 as "_".
	const struct
	{
		uint32_t id;
		const char *text;
	} cases[] = {
	    {0x0421, "Avolites Ltd"},
	    {0x8421, "Avolites Ltd"},
	    {0x0610, "Apple Computer Inc"},
	    {0x10ac, "Dell Inc."},
	    {pnpCode("SAM"), "Samsung Electric Company"},
	    {pnpCode("ZZZ"), "Boca Research Inc"},
	    {0, "@@@"},
	    {0x7fff, "___"},
	    {pnpCode("XQZ"), "XQZ"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(takeMalloc(ZelPnpId_getString(c.id)), c.text) << std::hex << c.id;
}

TEST(DisplayName, FromEdidAndConnector)
{
	// The bytes are taken by value, so the corrupted copy leaves the original intact for the other
	// rows.
	auto withHeader = [](std::vector<uint8_t> bytes, size_t at, uint8_t value)
	{
		bytes[at] = value;
		return bytes;
	};
	std::vector<uint8_t> dell = edid("DEL", 1234, 9, 26, "DELL U2415");
	// One byte less than a full block, to check the lower size limit.
	std::vector<uint8_t> shortEdid(dell.begin(), dell.begin() + 127);
	// The full form is "maker: product (serial, year-week)". A serial of 0 is left out, and
	// 0xffffffff prints as -1. Replacement goes by byte, not by character: the two bytes of an
	// accented letter plus a control character give three question marks.
	const struct
	{
		const char *what;
		std::vector<uint8_t> bytes;
		const char *connector;
		const char *name;
	} cases[] = {
	    {"maker, product, serial and date", dell, "HDMI-1", "Dell Inc.: DELL U2415 (1234, 2016-W09)"},
	    {"no serial", edid("DEL", 0, 9, 26, "DELL U2415"), "HDMI-1", "Dell Inc.: DELL U2415 (2016-W09)"},
	    {"serial as a signed number", edid("DEL", 0xffffffff, 52, 0, "DELL U2415"), "HDMI-1",
	     "Dell Inc.: DELL U2415 (-1, 1990-W52)"},
	    {"a name of 13 characters", edid("SAM", 0, 1, 30, "SyncMaster 24"), "DP-2",
	     "Samsung Electric Company: SyncMaster 24 (2020-W01)"},
	    {"no name descriptor: the connector", edid("DEL", 7, 1, 20, nullptr), "eDP-1",
	     "Dell Inc.: eDP-1 (7, 2010-W01)"},
	    {"neither name nor connector: the maker", edid("DEL", 0, 1, 20, nullptr), nullptr, "Dell Inc. (2010-W01)"},
	    {"an unknown maker's letters", edid("XQZ", 0, 1, 20, "Panel"), "LVDS-1", "XQZ: Panel (2010-W01)"},
	    {"text beyond ASCII reads as ?", edid("DEL", 0, 1, 20, "Caf\xc3\xa9\x01"), nullptr,
	     "Dell Inc.: Caf??? (2010-W01)"},
	    {"127 bytes: no EDID", shortEdid, "HDMI-1", "HDMI-1"},
	    {"a corrupt header: no EDID", withHeader(dell, 0, 1), "HDMI-1", "HDMI-1"},
	    {"a corrupt header's last byte: no EDID", withHeader(dell, 7, 0xff), "HDMI-1", "HDMI-1"},
	    {"no EDID", {}, "screen", "screen"},
	    {"no EDID and no connector", {}, nullptr, ""},
	    {"a connector with control characters", {}, "A\tB", "A?B"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(nameOf(c.bytes, c.connector), c.name) << c.what;

	// A longer EDID (with extension blocks) is read from its first block.
	std::vector<uint8_t> extended = dell;
	// The filler is not zero, and byte 126, the extension count, is still 0.
	extended.resize(256, 0x55);
	// With no connector to fall back on, the name can only come from the EDID.
	EXPECT_EQ(nameOf(extended, nullptr), "Dell Inc.: DELL U2415 (1234, 2016-W09)");
}
