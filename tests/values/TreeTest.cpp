#include "ZelTree.h"
#include "ZelList_ZelText.h"
#include "ZelList_ZelTree.h"

#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelTestText.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using zel_test::LogCapture;
using zel_test::takeMalloc;
using zel_test::takeText;

namespace
{

// A tree made for one test and released at its end.
struct Held
{
	explicit Held(ZelTree tree) : tree(tree) { ZelTree_retain(tree); }
	~Held() { ZelTree_release(tree); }
	Held(const Held &) = delete;
	ZelTree tree;
};

struct HeldList
{
	explicit HeldList(ZelList_ZelTree list) : list(list) { ZelList_ZelTree_retain(list); }
	~HeldList() { ZelList_ZelTree_release(list); }
	HeldList(const HeldList &) = delete;
	uint64_t count() const { return ZelListGetCount_ZelTree(list); }
	ZelTree at(uint64_t i) const { return ZelListGetValue_ZelTree(list, i); }
	ZelList_ZelTree list;
};

std::string xmlOf(ZelTree tree, bool indent = false)
{
	return takeText(ZelTree_serializeAsXml(tree, indent));
}

std::string jsonOf(ZelTree tree, bool indent = false)
{
	return takeText(ZelTree_serializeAsJson(tree, indent));
}

ZelTextComparison equals()
{
	ZelTextComparison c = {};
	c.type = ZelTextComparison_Equals;
	c.isCaseSensitive = true;
	return c;
}

ZelTree named(const char *name, ZelList_ZelTree children = nullptr, const char *content = "")
{
	ZelDictionary_ZelText_ZelText attributes = ZelDictionaryCreate_ZelText_ZelText();
	ZelTree tree = ZelTree_make(name, attributes, content, children);
	ZelDictionary_ZelText_ZelText_retain(attributes);
	ZelDictionary_ZelText_ZelText_release(attributes);
	return tree;
}

const char *plist(const char *body)
{
	static std::string text;
	text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
	                   "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n") +
	       body + "\n</plist>\n";
	return text.c_str();
}

} // namespace

TEST(Tree, EmptyTree)
{
	LogCapture log;
	for (const char *text : {"", (const char *)nullptr})
	{
		ZelTree fromXml = ZelTree_makeFromXmlText(text, false);
		ZelTree fromJson = ZelTree_makeFromJsonText(text);
		EXPECT_EQ(fromXml.rootXmlNode, nullptr);
		EXPECT_EQ(fromJson.rootXmlNode, nullptr);
	}
	EXPECT_TRUE(log.lines().empty());
	ZelTree empty = ZelTree_makeEmpty();
	EXPECT_EQ(xmlOf(empty), "");
	EXPECT_EQ(jsonOf(empty), "");
	EXPECT_EQ(takeMalloc(ZelTree_getInterprocessString(empty)), "{\"xml\":\"\"}");
	EXPECT_EQ(takeMalloc(ZelTree_getSummary(empty)), "Empty tree");
	EXPECT_EQ(ZelTree_getContainedValue(empty), nullptr);
	ZelTree_retain(empty);
	ZelTree_release(empty);
}

TEST(Tree, JsonTextToXmlShapes)
{
	struct
	{
		const char *json;
		const char *xml;
	} cases[] = {
	    {"{\"a\": 1}", "<a>1</a>"},
	    {"{\"a\": 1, \"b\": 2}", "<document><a>1</a><b>2</b></document>"},
	    {"{\"a\": [1, 2]}", "<document><a>1</a><a>2</a></document>"},
	    {"[1, 2]", "<document><item>1</item><item>2</item></document>"},
	    {"5", "<document>5</document>"},
	    {"{}", "<document/>"},
	    {"{\"1a\": \"x\", \"b c\": \"y\"}",
	     "<document><item name=\"1a\">x</item><item name=\"b c\">y</item></document>"},
	    // A key that parses as a name with an attribute is no element name either.
	    {"{\"a x=\\\"1\\\"\": \"y\"}", "<item name=\"a x=&quot;1&quot;\">y</item>"},
	    {"{\"a\": \"<&>\"}", "<a>&lt;&amp;&gt;</a>"},
	    {"{\"a\": {\"b\": true, \"c\": null}}", "<a><b>true</b><c/></a>"},
	    {"[[1, 2]]", "<document><item>[ 1, 2 ]</item></document>"},
	};
	for (auto &c : cases)
	{
		Held tree(ZelTree_makeFromJsonText(c.json));
		EXPECT_EQ(xmlOf(tree.tree), c.xml) << c.json;
	}
	// The JSON comes back exactly as json-c prints it.
	Held tree(ZelTree_makeFromJsonText("{\"a\": [1, 2], \"b\": \"x\"}"));
	EXPECT_EQ(jsonOf(tree.tree), "{\"a\":[1,2],\"b\":\"x\"}");
	EXPECT_EQ(jsonOf(tree.tree, true), "{\n  \"a\":[\n    1,\n    2\n  ],\n  \"b\":\"x\"\n}");
	EXPECT_EQ(takeMalloc(ZelTree_getInterprocessString(tree.tree)),
	          "{\"json\":\"{ \\\"a\\\": [ 1, 2 ], \\\"b\\\": \\\"x\\\" }\"}");

	LogCapture log;
	Held broken(ZelTree_makeFromJsonText("{\"a\": "));
	EXPECT_EQ(broken.tree.rootXmlNode, nullptr);
	EXPECT_TRUE(log.contains("Error: Couldn't parse tree as JSON: ")) << (log.lines().empty() ? "" : log.lines()[0]);
}

TEST(Tree, XmlTextToJsonShapes)
{
	struct
	{
		const char *xml;
		const char *json;
	} cases[] = {
	    {"<a/>", "{\"a\":null}"},
	    {"<a>x</a>", "{\"a\":\"x\"}"},
	    {"<a x=\"1\">t</a>", "{\"a\":{\"x\":\"1\",\"content\":\"t\"}}"},
	    {"<a><b>1</b><c/><b>2</b></a>", "{\"a\":{\"b\":[\"1\",\"2\"],\"c\":null}}"},
	    {"<a><b>1</b>t<b>2</b></a>", "{\"a\":[{\"b\":\"1\"},\"t\",{\"b\":\"2\"}]}"},
	    {"<a x=\"1\"/>", "{\"a\":{\"x\":\"1\"}}"},
	    {"<a>l1\n\tl2</a>", "{\"a\":\"l1l2\"}"},
	    {"<a x=\"&amp;\"><![CDATA[<c>]]></a>", "{\"a\":{\"x\":\"&\",\"content\":\"<c>\"}}"},
	    {"<a><b x=\"1\"/><b x=\"2\">t</b></a>", "{\"a\":{\"b\":[{\"x\":\"1\"},{\"x\":\"2\",\"content\":\"t\"}]}}"},
	};
	for (auto &c : cases)
	{
		Held tree(ZelTree_makeFromXmlText(c.xml, false));
		EXPECT_EQ(jsonOf(tree.tree), c.json) << c.xml;
	}
	Held unnamed(named(""));
	EXPECT_EQ(jsonOf(unnamed.tree), "{\"document\":null}");
	EXPECT_EQ(xmlOf(unnamed.tree), "<document/>");

	LogCapture log;
	Held broken(ZelTree_makeFromXmlText("<a><b></a>", false));
	EXPECT_EQ(broken.tree.rootXmlNode, nullptr);
	EXPECT_TRUE(log.contains("Error: Couldn't parse tree as XML"));
}

TEST(Tree, WhitespaceHandling)
{
	Held dropped(ZelTree_makeFromXmlText("<a>\n  <b>x</b>\n</a>", false));
	EXPECT_EQ(xmlOf(dropped.tree), "<a><b>x</b></a>");
	Held kept(ZelTree_makeFromXmlText("<a>\n  <b>x</b>\n</a>", true));
	EXPECT_EQ(xmlOf(kept.tree), "<a>\n  <b>x</b>\n</a>");
}

TEST(Tree, PropertyLists)
{
	const char *body = "<dict>\n<key>name</key>\n<string>x</string>\n<key>on</key>\n<true/>\n<key>list</key>\n"
	                   "<array><integer>1</integer><false/></array>\n</dict>";
	Held tree(ZelTree_makeFromXmlText(plist(body), false));
	EXPECT_EQ(xmlOf(tree.tree), "<document><name>x</name><on>true</on><list><item>1</item><item>false</item></list>"
	                            "</document>");
	Held whitespace(ZelTree_makeFromXmlText(plist(body), true));
	EXPECT_EQ(whitespace.tree.rootXmlNode, nullptr);

	LogCapture log;
	Held notKey(ZelTree_makeFromXmlText(plist("<dict><string>x</string></dict>"), false));
	EXPECT_EQ(notKey.tree.rootXmlNode, nullptr);
	EXPECT_TRUE(log.contains("Error: Malformed property list XML: Expected a <key> element, but found <string>."));
	Held noValue(ZelTree_makeFromXmlText(plist("<dict><key>a</key></dict>"), false));
	EXPECT_EQ(noValue.tree.rootXmlNode, nullptr);
	EXPECT_TRUE(log.contains("Error: Malformed property list XML: Expected a value element to follow the <key> "
	                         "element, but instead reached the end."));
}

TEST(Tree, OutsideXmlIsReadSafely)
{
	LogCapture log;
	// No entity is expanded, however the document declares it.
	const char *laughs = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;&l;\">]>"
	                     "<a>&l2;</a>";
	Held expanded(ZelTree_makeFromXmlText(laughs, false));
	EXPECT_EQ(expanded.tree.rootXmlNode, nullptr);
	const char *external = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>";
	Held file(ZelTree_makeFromXmlText(external, false));
	EXPECT_EQ(file.tree.rootXmlNode, nullptr);
	EXPECT_TRUE(log.contains("Error: Couldn't parse tree as XML"));
	// An external DTD is neither fetched nor read.
	Held dtd(ZelTree_makeFromXmlText("<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/x.dtd\"><a>t</a>", false));
	EXPECT_EQ(xmlOf(dtd.tree), "<a>t</a>");
	// Texts beyond the size limit are refused.
	std::string huge = "<a>" + std::string(ZelTree_maxXmlTextLength, 'x') + "</a>";
	Held big(ZelTree_makeFromXmlText(huge.c_str(), false));
	EXPECT_EQ(big.tree.rootXmlNode, nullptr);
}

TEST(Tree, InProcessForm)
{
	Held tree(ZelTree_makeFromJsonText("{\"a\": 1}"));
	json_object *js = ZelTree_getJson(tree.tree);
	ZelTree back = ZelTree_makeFromJson(js);
	json_object_put(js);
	EXPECT_EQ(back.rootXmlNode, tree.tree.rootXmlNode);
	EXPECT_EQ(back.rootJson, tree.tree.rootJson);
	EXPECT_EQ(back.children, nullptr);

	// A subtree and explicit children come back as well.
	Held parent(ZelTree_makeFromXmlText("<a><b/></a>", false));
	HeldList children(ZelTree_getChildren(parent.tree));
	ZelTree sub = children.at(1);
	ZelList_ZelTree list = ZelListCreate_ZelTree();
	ZelListAppendValue_ZelTree(list, sub);
	Held withChildren(named("p", list));
	char *text = ZelTree_getString(withChildren.tree);
	ZelTree read = ZelTree_makeFromString(text);
	free(text);
	EXPECT_EQ(read.rootXmlNode, withChildren.tree.rootXmlNode);
	EXPECT_EQ(read.children, list);
	text = ZelTree_getString(sub);
	read = ZelTree_makeFromString(text);
	free(text);
	EXPECT_EQ(read.rootXmlNode, sub.rootXmlNode);

	// Addresses that are not live trees read as no tree.
	int local = 0;
	std::string forged[] = {
	    "{\"pointer\": 1}",
	    "{\"pointer\": " + std::to_string((intptr_t)&local) + "}",
	    "{\"pointer\": " + std::to_string((intptr_t)tree.tree.rootJson) + "}",
	    "{\"pointer\": \"12345\"}",
	};
	for (const std::string &f : forged)
	{
		ZelTree t = ZelTree_makeFromString(f.c_str());
		EXPECT_EQ(t.rootXmlNode, nullptr) << f;
		EXPECT_EQ(t.rootJson, nullptr) << f;
		EXPECT_EQ(t.children, nullptr) << f;
	}
	// A live element with forged companions keeps only the element.
	ZelText name = ZelText_make("x");
	std::string mixed = "{\"pointer\": " + std::to_string((intptr_t)tree.tree.rootXmlNode) +
	                    ", \"jsonPointer\": " + std::to_string((intptr_t)&local) +
	                    ", \"childrenPointer\": " + std::to_string((intptr_t)name) + "}";
	ZelTree t = ZelTree_makeFromString(mixed.c_str());
	EXPECT_EQ(t.rootXmlNode, tree.tree.rootXmlNode);
	EXPECT_EQ(t.rootJson, nullptr);
	EXPECT_EQ(t.children, nullptr);
	ZelText_discard(name, nullptr);

	// Once the last holder lets go, the address is no tree any more.
	std::string stale;
	{
		Held gone(ZelTree_makeFromXmlText("<gone/>", false));
		json_object *g = ZelTree_getJson(gone.tree);
		stale = json_object_to_json_string(g);
		json_object_put(g);
	}
	EXPECT_EQ(ZelTree_makeFromString(stale.c_str()).rootXmlNode, nullptr);
}

TEST(Tree, OtherJsonForms)
{
	Held fromXml(ZelTree_makeFromString("{\"xml\": \"<a> <b/> </a>\"}"));
	EXPECT_EQ(xmlOf(fromXml.tree), "<a> <b/> </a>");
	Held fromJson(ZelTree_makeFromString("{\"json\": \"[1,2]\"}"));
	EXPECT_EQ(jsonOf(fromJson.tree), "[1,2]");
	EXPECT_EQ(xmlOf(fromJson.tree), "<document><item>1</item><item>2</item></document>");
	for (const char *text : {"null", "{}", "[1]", "\"x\"", "not json"})
		EXPECT_EQ(ZelTree_makeFromString(text).rootXmlNode, nullptr) << text;
	// The interprocess form reads back.
	Held tree(ZelTree_makeFromXmlText("<a x=\"1\">t</a>", false));
	char *ipc = ZelTree_getInterprocessString(tree.tree);
	EXPECT_STREQ(ipc, "{\"xml\":\"<a x=\\\"1\\\">t<\\/a>\"}");
	Held back(ZelTree_makeFromString(ipc));
	free(ipc);
	EXPECT_EQ(xmlOf(back.tree), "<a x=\"1\">t</a>");
}

TEST(Tree, MakeAndExplicitChildren)
{
	ZelDictionary_ZelText_ZelText attributes = ZelDictionaryCreate_ZelText_ZelText();
	ZelDictionarySetKeyValue_ZelText_ZelText(attributes, "k", "v&");
	ZelDictionarySetKeyValue_ZelText_ZelText(attributes, "j", "w");
	ZelDictionary_ZelText_ZelText_retain(attributes);
	Held made(ZelTree_make("a", attributes, "x &amp; y", nullptr));
	ZelDictionary_ZelText_ZelText_release(attributes);
	EXPECT_EQ(xmlOf(made.tree), "<a k=\"v&amp;\" j=\"w\">x &amp; y</a>");
	EXPECT_EQ(takeText(ZelTree_getContent(made.tree, false)), "x & y");
	// An "&" that begins no resolvable reference is kept as a character.
	struct
	{
		const char *content;
		const char *xml;
		const char *text;
	} contents[] = {
	    {"R&D & more", "<a>R&amp;D &amp; more</a>", "R&D & more"},
	    {"&lt;&#65;&#x42;", "<a>&lt;AB</a>", "<AB"},
	    {"&unknown; &#0; &#xZ;", "<a>&amp;unknown; &amp;#0; &amp;#xZ;</a>", "&unknown; &#0; &#xZ;"},
	};
	for (auto &c : contents)
	{
		Held tree(named("a", nullptr, c.content));
		EXPECT_EQ(xmlOf(tree.tree), c.xml) << c.content;
		EXPECT_EQ(takeText(ZelTree_getContent(tree.tree, false)), c.text) << c.content;
	}

	ZelList_ZelTree grandchildren = ZelListCreate_ZelTree();
	ZelListAppendValue_ZelTree(grandchildren, named("g"));
	ZelList_ZelTree children = ZelListCreate_ZelTree();
	ZelListAppendValue_ZelTree(children, named("c", grandchildren));
	ZelListAppendValue_ZelTree(children, named(""));
	Held parent(named("p", children, "t"));
	EXPECT_EQ(xmlOf(parent.tree), "<p>t<c><g/></c><item/></p>");
	EXPECT_EQ(xmlOf(parent.tree, true), "<p>t\n  <c>\n    <g/>\n  </c>\n  <item/>\n</p>");
	Held bare(named("", children));
	EXPECT_EQ(xmlOf(bare.tree), "<document><c><g/></c><item/></document>");
	EXPECT_EQ(jsonOf(bare.tree), "{\"document\":{\"c\":{\"g\":null},\"item\":null}}");
	EXPECT_EQ(jsonOf(parent.tree), "{\"p\":{\"content\":\"t\",\"c\":{\"g\":null},\"item\":null}}");

	// The end tag of a prefixed root is found whole.
	Held prefixed(ZelTree_makeFromXmlText("<ns:a xmlns:ns=\"urn:x\"><ns:b/></ns:a>", false));
	ZelList_ZelTree more = ZelListCreate_ZelTree();
	ZelListAppendValue_ZelTree(more, named("c"));
	ZelTree spliced = prefixed.tree;
	spliced.children = more;
	ZelList_ZelTree_retain(more);
	EXPECT_EQ(xmlOf(spliced), "<ns:a xmlns:ns=\"urn:x\"><ns:b/><c/></ns:a>");
	ZelTree empty = prefixed.tree;
	empty.rootXmlNode = prefixed.tree.rootXmlNode->children;
	empty.children = more;
	EXPECT_EQ(xmlOf(empty), "<ns:b xmlns:ns=\"urn:x\"><c/></ns:b>");
	ZelList_ZelTree_release(more);

	// Repeated names among the children gather in an array.
	ZelList_ZelTree twins = ZelListCreate_ZelTree();
	ZelListAppendValue_ZelTree(twins, named("c", nullptr, "1"));
	ZelListAppendValue_ZelTree(twins, named("c", nullptr, "2"));
	Held withTwins(named("p", twins));
	EXPECT_EQ(jsonOf(withTwins.tree), "{\"p\":{\"c\":[\"1\",\"2\"]}}");
}

TEST(Tree, ChildrenThatHoldTheirParent)
{
	// A tree whose explicit children hold the tree itself: writing, searching
	// and reading its content stop at a fixed depth.
	LogCapture log;
	ZelList_ZelTree loop = ZelListCreate_ZelTree();
	Held self(named("s", loop, "x"));
	ZelListAppendValue_ZelTree(loop, self.tree);
	{
		HeldList found(ZelTree_findItemsWithName(self.tree, "s", equals(), true));
		EXPECT_GT(found.count(), 100u);
		HeldList shallow(ZelTree_findItemsWithName(self.tree, "s", equals(), false));
		EXPECT_EQ(shallow.count(), 2u);
	}
	EXPECT_EQ(takeText(ZelTree_getContent(self.tree, true)).substr(0, 3), "xxx");
	EXPECT_FALSE(xmlOf(self.tree).empty());
	EXPECT_FALSE(jsonOf(self.tree).empty());
	// Breaks the cycle so that everything is freed.
	ZelListRemoveAll_ZelTree(loop);
}

TEST(Tree, Queries)
{
	Held tree(ZelTree_makeFromXmlText("<a x=\"1\" y=\"&lt;\">t<b>u</b>v<c><b/></c></a>", false));
	EXPECT_EQ(takeText(ZelTree_getName(tree.tree)), "a");
	EXPECT_EQ(takeText(ZelTree_getAttribute(tree.tree, "y")), "<");
	EXPECT_EQ(takeText(ZelTree_getAttribute(tree.tree, "z")), "");
	EXPECT_EQ(takeText(ZelTree_getContent(tree.tree, false)), "tv");
	EXPECT_EQ(takeText(ZelTree_getContent(tree.tree, true)), "tuv");
	ZelDictionary_ZelText_ZelText attributes = ZelTree_getAttributes(tree.tree);
	ZelDictionary_ZelText_ZelText_retain(attributes);
	ASSERT_EQ(ZelListGetCount_ZelText(attributes.keys), 2u);
	EXPECT_STREQ(ZelListGetValue_ZelText(attributes.keys, 2), "y");
	EXPECT_STREQ(ZelListGetValue_ZelText(attributes.values, 2), "<");
	ZelDictionary_ZelText_ZelText_release(attributes);

	HeldList children(ZelTree_getChildren(tree.tree));
	ASSERT_EQ(children.count(), 2u);
	EXPECT_EQ(takeText(ZelTree_getName(children.at(2))), "c");

	json_object *value = ZelTree_getContainedValue(tree.tree);
	EXPECT_TRUE(json_object_is_type(value, json_type_array));
	json_object_put(value);
	Held fromJson(ZelTree_makeFromJsonText("{\"a\": {\"b\": 1}}"));
	value = ZelTree_getContainedValue(fromJson.tree);
	EXPECT_STREQ(json_object_to_json_string_ext(value, 0), "{\"b\":1}");
	json_object_put(value);
	Held text(ZelTree_makeFromXmlText("<a>x</a>", false));
	value = ZelTree_getContainedValue(text.tree);
	EXPECT_STREQ(json_object_get_string(value), "x");
	json_object_put(value);
}

TEST(Tree, Searches)
{
	Held tree(ZelTree_makeFromXmlText("<a><b k=\"1\">x</b><c><b k=\"2\">y</b></c></a>", false));
	{
		HeldList direct(ZelTree_findItemsWithName(tree.tree, "b", equals(), false));
		ASSERT_EQ(direct.count(), 1u);
		EXPECT_EQ(xmlOf(direct.at(1)), "<b k=\"1\">x</b>");
	}
	{
		HeldList all(ZelTree_findItemsWithName(tree.tree, "b", equals(), true));
		ASSERT_EQ(all.count(), 2u);
		EXPECT_EQ(takeText(ZelTree_getContent(all.at(1), false)), "x");
		EXPECT_EQ(takeText(ZelTree_getContent(all.at(2), false)), "y");
	}
	{
		HeldList self(ZelTree_findItemsWithName(tree.tree, "a", equals(), true));
		ASSERT_EQ(self.count(), 1u);
		EXPECT_EQ(self.at(1).rootXmlNode, tree.tree.rootXmlNode);
	}
	{
		HeldList byAttribute(ZelTree_findItemsWithAttribute(tree.tree, "k", "2", equals(), true));
		ASSERT_EQ(byAttribute.count(), 1u);
		EXPECT_EQ(takeText(ZelTree_getContent(byAttribute.at(1), false)), "y");
		ZelTextComparison contains = equals();
		contains.type = ZelTextComparison_Contains;
		HeldList byContent(ZelTree_findItemsWithContent(tree.tree, "y", contains, true));
		ASSERT_EQ(byContent.count(), 1u);
	}
	{
		HeldList none(ZelTree_findItemsWithName(ZelTree_makeEmpty(), "b", equals(), true));
		EXPECT_EQ(none.count(), 0u);
	}
	// Explicit children stand in for the root's own.
	ZelList_ZelTree children = ZelListCreate_ZelTree();
	ZelList_ZelTree inner = ZelListCreate_ZelTree();
	ZelListAppendValue_ZelTree(inner, named("b"));
	ZelListAppendValue_ZelTree(children, named("b", inner));
	ZelListAppendValue_ZelTree(children, named("c"));
	Held parent(ZelTree_make("p", ZelDictionaryCreate_ZelText_ZelText(), "", children));
	HeldList explicitChildren(ZelTree_getChildren(parent.tree));
	EXPECT_EQ(explicitChildren.count(), 2u);
	HeldList shallow(ZelTree_findItemsWithName(parent.tree, "b", equals(), false));
	EXPECT_EQ(shallow.count(), 1u);
	HeldList deep(ZelTree_findItemsWithName(parent.tree, "b", equals(), true));
	EXPECT_EQ(deep.count(), 2u);
}

TEST(Tree, XpathSearches)
{
	Held tree(ZelTree_makeFromXmlText("<a><b x=\"1\" y=\"2\">t</b><c><b x=\"3\"/></c></a>", false));
	{
		HeldList attributes(ZelTree_findItemsUsingXpath(tree.tree, "//b/@x"));
		ASSERT_EQ(attributes.count(), 2u);
		EXPECT_EQ(xmlOf(attributes.at(1)), "<b x=\"1\"/>");
		EXPECT_NE(attributes.at(1).rootXmlNode->doc, tree.tree.rootXmlNode->doc);
	}
	{
		HeldList texts(ZelTree_findItemsUsingXpath(tree.tree, "//b/text()"));
		ASSERT_EQ(texts.count(), 1u);
		EXPECT_EQ(xmlOf(texts.at(1)), "<b x=\"1\" y=\"2\">t</b>");
	}
	{
		HeldList count(ZelTree_findItemsUsingXpath(tree.tree, "count(//b)"));
		EXPECT_EQ(count.count(), 0u);
	}
	{
		HeldList typographic(ZelTree_findItemsUsingXpath(tree.tree, "//b[@x=\u201c3\u201d]"));
		HeldList plain(ZelTree_findItemsUsingXpath(tree.tree, "//b[@x='3']"));
		ASSERT_EQ(typographic.count(), 1u);
		EXPECT_EQ(typographic.at(1).rootXmlNode, plain.at(1).rootXmlNode);
		HeldList single(ZelTree_findItemsUsingXpath(tree.tree, "//b[@x=\u20183\u2019]"));
		EXPECT_EQ(single.count(), 1u);
	}
	{
		// On a subtree an absolute path starts at the subtree's own place.
		HeldList children(ZelTree_getChildren(tree.tree));
		ZelTree b = children.at(1);
		HeldList self(ZelTree_findItemsUsingXpath(b, "/b"));
		ASSERT_EQ(self.count(), 1u);
		EXPECT_EQ(self.at(1).rootXmlNode, b.rootXmlNode);
		HeldList outside(ZelTree_findItemsUsingXpath(b, "//c"));
		EXPECT_EQ(outside.count(), 0u);
	}
	{
		LogCapture log;
		HeldList bad(ZelTree_findItemsUsingXpath(tree.tree, "//b[@"));
		EXPECT_EQ(bad.count(), 0u);
		EXPECT_TRUE(log.contains("type/ZelTree:"));
		EXPECT_TRUE(log.contains("Error: Couldn't evaluate XPath expression '//b[@'"));
		HeldList empty(ZelTree_findItemsUsingXpath(tree.tree, ""));
		EXPECT_EQ(empty.count(), 0u);
		HeldList none(ZelTree_findItemsUsingXpath(ZelTree_makeEmpty(), "//b"));
		EXPECT_EQ(none.count(), 0u);
	}
	{
		// Spliced children can be searched.
		ZelList_ZelTree children = ZelListCreate_ZelTree();
		ZelListAppendValue_ZelTree(children, named("k", nullptr, "z"));
		Held parent(named("p", children));
		HeldList found(ZelTree_findItemsUsingXpath(parent.tree, "//k"));
		ASSERT_EQ(found.count(), 1u);
		EXPECT_EQ(takeText(ZelTree_getContent(found.at(1), false)), "z");
	}
}

TEST(Tree, Summary)
{
	Held tree(ZelTree_makeFromXmlText("<a x=\"1\">t<b/></a>", false));
	EXPECT_EQ(takeMalloc(ZelTree_getSummary(tree.tree)),
	          "<div>name: <code>a</code></div>attributes: <table><tr><td><code>x</code></td><td> \u2192 "
	          "<code>1</code></td></tr></table><div>content: <code>t</code></div>1 child<ul><li><code>b</code></li>"
	          "</ul>");
	std::string many = "<r a1=\"1\" a2=\"2\" a3=\"3\" a4=\"4\" a5=\"5\" a6=\"6\">";
	for (int i = 0; i < 16; ++i)
		many += "<c" + std::to_string(i) + "/>";
	many += "</r>";
	Held big(ZelTree_makeFromXmlText(many.c_str(), false));
	std::string summary = takeMalloc(ZelTree_getSummary(big.tree));
	EXPECT_NE(summary.find("<tr><td colspan=\"2\">\u2026</td></tr></table>"), std::string::npos) << summary;
	EXPECT_NE(summary.find("16 children<ul>"), std::string::npos);
	EXPECT_NE(summary.find("<li><code>c14</code></li><li>\u2026</li></ul>"), std::string::npos);
	EXPECT_EQ(summary.find("c15"), std::string::npos);
}

TEST(Tree, JsonOfOneTreeFromManyThreads)
{
	std::string json = "{\"a\": [";
	for (int i = 0; i < 500; ++i)
		json += (i ? ",{\"k\": " : "{\"k\": ") + std::to_string(i) + "}";
	json += "]}";
	Held tree(ZelTree_makeFromJsonText(json.c_str()));
	std::string plain = jsonOf(tree.tree);
	std::string interprocess = takeMalloc(ZelTree_getInterprocessString(tree.tree));
	std::atomic<int> mismatches{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back(
		    [&]
		    {
			    for (int i = 0; i < 100; ++i)
				    if (jsonOf(tree.tree) != plain || jsonOf(tree.tree, true).empty() ||
				        takeMalloc(ZelTree_getInterprocessString(tree.tree)) != interprocess)
					    ++mismatches;
		    });
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_EQ(mismatches, 0);
}

TEST(Tree, DocumentLivesWhileAnySubtreeIsHeld)
{
	ZelTree tree = ZelTree_makeFromXmlText("<a><b>x</b></a>", false);
	xmlDoc *doc = tree.rootXmlNode->doc;
	EXPECT_EQ(ZelHeap_getRetainCount(doc), 0);
	ZelTree_retain(tree);
	ZelList_ZelTree children = ZelTree_getChildren(tree);
	ZelList_ZelTree_retain(children);
	EXPECT_EQ(ZelHeap_getRetainCount(doc), 2);
	ZelTree_release(tree);
	EXPECT_TRUE(ZelHeap_isRegistered(doc));
	EXPECT_EQ(takeText(ZelTree_getContent(ZelListGetValue_ZelTree(children, 1), false)), "x");
	ZelList_ZelTree_release(children);
	EXPECT_FALSE(ZelHeap_isRegistered(doc));

	ZelTree fromJson = ZelTree_makeFromJsonText("[1]");
	json_object *json = fromJson.rootJson;
	ZelTree_retain(fromJson);
	EXPECT_EQ(ZelHeap_getRetainCount(json), 1);
	ZelTree_release(fromJson);
	EXPECT_FALSE(ZelHeap_isRegistered(json));
}
