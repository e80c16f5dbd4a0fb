/*
 * Tests a registry that maps type names to factories: a class registers itself, and
 * ZelSerializable::makeFromJson picks the factory by the "type" member of the JSON. Two small
 * subclasses serve as subjects, one carrying data through a round trip and one counting factory
 * calls. New objects start with a retain count of zero, so the tests retain them before releasing
 * them. The registry and the static counters outlive a single test, so tests reset the counters
 * they read.
 */
#include "ZelSerializable.h"

#include "ZelHeap.h"

#include <gtest/gtest.h>

#include <cstring>

static int dotDestroyed = 0;

class TestDot : public ZelSerializable
{
  public:
	static std::string type;
	int size = 0;

	// A missing "size" leaves the default of 0. The returned object has no owner yet.
	static ZelSerializable *makeFromJson(json_object *js)
	{
		TestDot *dot = new TestDot;
		json_object *o = nullptr;
		if (json_object_object_get_ex(js, "size", &o))
			dot->size = json_object_get_int(o);
		return dot;
	}
	json_object *getJson() override
	{
		// The base call creates the object with its "type" member, without which the result could
		// not be read back. The added integer then belongs to js.
		json_object *js = ZelSerializable::getJson();
		json_object_object_add(js, "size", json_object_new_int(size));
		return js;
	}
	char *getSummary() override { return strdup("dot"); }
	bool operator==(const ZelSerializable &that) override
	{
		auto *other = dynamic_cast<const TestDot *>(&that);
		return other && other->size == size;
	}
	bool operator<(const ZelSerializable &that) override
	{
		auto *other = dynamic_cast<const TestDot *>(&that);
		// Objects of different classes are ordered by type name, since they have no common size to
		// compare.
		return other ? size < other->size : getType() < that.getType();
	}
	~TestDot() override { ++dotDestroyed; }
};
// Must stay above dotRegistered: variables in one source file are dynamically initialised in order
// of definition, and registration reads this name.
std::string TestDot::type = "TestDot";

class TestLine : public ZelSerializable
{
  public:
	static std::string type;
	static int factoryCalls;
	static ZelSerializable *makeFromJson(json_object *)
	{
		++factoryCalls;
		return new TestLine;
	}
	// Returns null so that the replacement test can tell which factory answered.
	static ZelSerializable *otherFactory(json_object *) { return nullptr; }
	char *getSummary() override { return strdup("line"); }
	bool operator==(const ZelSerializable &) override { return false; }
	bool operator<(const ZelSerializable &) override { return false; }
};
std::string TestLine::type = "TestLine";
int TestLine::factoryCalls = 0;

namespace
{

// Registered at load, as the UI themes do.
bool dotRegistered = ZelSerializable::registerSubclass(TestDot::type, TestDot::makeFromJson);
bool lineRegistered = ZelSerializable::registerSubclass(TestLine::type, TestLine::makeFromJson);

ZelSerializable *fromText(const char *text)
{
	json_object *js = json_tokener_parse(text);
	ZelSerializable *s = ZelSerializable::makeFromJson(js);
	json_object_put(js);
	return s;
}

} // namespace

TEST(Serializable, RegistrationAtLoadAndTypeNames)
{
	EXPECT_TRUE(dotRegistered);
	EXPECT_TRUE(lineRegistered);
	EXPECT_EQ(ZelSerializable::type, "");
	TestDot *dot = new TestDot;
	EXPECT_EQ(dot->getType(), TestDot::type);
	ZelRetain(dot);
	ZelRelease(dot);
}

TEST(Serializable, UnreadableJsonGivesNull)
{
	// Null, a non-object, and a type that is missing, null, unknown or not a text give null
	// instead of an object.
	EXPECT_EQ(ZelSerializable::makeFromJson(nullptr), nullptr);
	for (const char *text : {"[1,2]", "{}", "{\"type\":null}", "{\"type\":\"NoSuchClass\"}", "{\"type\":3}", "\"x\""})
		EXPECT_EQ(fromText(text), nullptr) << text;
}

TEST(Serializable, JsonRoundTripGivesSameClass)
{
	TestDot *dot = new TestDot;
	dot->size = 7;
	ZelRetain(dot);
	json_object *js = dot->getJson();
	EXPECT_STREQ(json_object_to_json_string_ext(js, 0), "{\"type\":\"TestDot\",\"size\":7}");
	ZelSerializable *back = ZelSerializable::makeFromJson(js);
	json_object_put(js);
	ASSERT_NE(back, nullptr);
	ZelRetain(back);
	EXPECT_NE(dynamic_cast<TestDot *>(back), nullptr);
	EXPECT_TRUE(*back == *dot);
	// The count of 1 comes from the ZelRetain above, which shows that the factory result arrived
	// unowned.
	EXPECT_EQ(ZelHeap_getRetainCount(back), 1);
	ZelRelease(back);
	ZelRelease(dot);
}

TEST(Serializable, LastReleaseDestroysOnceThroughMostDerivedDestructor)
{
	dotDestroyed = 0;
	// Held through the base pointer, so dotDestroyed rises only if destruction reaches the derived
	// destructor.
	ZelSerializable *dot = new TestDot;
	EXPECT_TRUE(ZelHeap_isRegistered(dot));
	EXPECT_EQ(ZelHeap_getRetainCount(dot), 0);
	ZelRetain(dot);
	ZelRetain(dot);
	ZelRelease(dot);
	EXPECT_EQ(dotDestroyed, 0);
	ZelRelease(dot);
	EXPECT_EQ(dotDestroyed, 1);
	EXPECT_FALSE(ZelHeap_isRegistered(dot));
	ZelSerializable::destroy(nullptr);
}

TEST(Serializable, SecondRegistrationReplacesFirst)
{
	TestLine::factoryCalls = 0;
	ZelSerializable::registerSubclass(TestLine::type, TestLine::otherFactory);
	EXPECT_EQ(fromText("{\"type\":\"TestLine\"}"), nullptr);
	// Puts the working factory back, because the registry is shared with the other tests in the
	// process.
	ZelSerializable::registerSubclass(TestLine::type, TestLine::makeFromJson);
	ZelSerializable *line = fromText("{\"type\":\"TestLine\"}");
	ASSERT_NE(line, nullptr);
	EXPECT_EQ(TestLine::factoryCalls, 1);
	ZelRetain(line);
	ZelRelease(line);
}
