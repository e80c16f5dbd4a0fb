// The tree's queries, searches and summary.
#include "ZelTree.h"
#include "ZelTreeInternal.h"

#include "ZelList_ZelText.h"
#include "ZelList_ZelTree.h"

#include "ZelHeap.h"
#include "ZelLog.h"

// The queries log as part of the tree module.
#undef ZEL_SOURCE_PATH
// Answers questions about a tree by reading its libxml2 element directly, and builds a new text,
// list or dictionary for the reply. Searches by name, attribute or content share one path: find
// creates the result list, findItems walks the tree and matches tests each element. XPath searches
// go through libxml2's own evaluator instead, so a tree with an explicit child list is first
// written out as XML and parsed again. The summary is put together from the same public queries
// that callers use.
#define ZEL_SOURCE_PATH "type/ZelTree"

#include <libxml/xpath.h>

#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <utility>
#include <vector>

using zel_tree::subtree;

namespace
{

enum class Match
{
	name,
	attribute,
	content
};

// Tests one element on its own, without looking at its child elements. attributeName matters only
// for Match::attribute. A missing attribute reaches the comparison as NULL, not as "", so the two
// can be told apart there.
bool matches(xmlNode *element, Match match, ZelText searchText, ZelTextComparison comparison, const char *attributeName)
{
	switch (match)
	{
	case Match::name:
		return ZelText_compare(element->name ? (const char *)element->name : "", comparison, searchText);
	case Match::attribute:
	{
		xmlChar *value = attributeName ? xmlGetProp(element, BAD_CAST attributeName) : nullptr;
		bool result = ZelText_compare((const char *)value, comparison, searchText);
		xmlFree(value);
		return result;
	}
	default:
		return ZelText_compare(zel_tree::contentOfXmlNode(element).c_str(), comparison, searchText);
	}
}

// Appends matching trees to results, testing a tree before its children. Without
// includeDescendants the search still covers the starting tree and its direct children: topLevel
// is true only for the first call, so a child reached through an explicit list is tested and then
// goes no deeper.
void findItems(ZelTree tree, ZelList_ZelTree results, Match match, ZelText searchText, ZelTextComparison comparison,
               const char *attributeName, bool includeDescendants, bool topLevel, int level = 0)
{
	if (!tree.rootXmlNode)
		return;
	if (matches(tree.rootXmlNode, match, searchText, comparison, attributeName))
		ZelListAppendValue_ZelTree(results, tree);
	if (!topLevel && !includeDescendants)
		return;
	if (!tree.children)
	{
		// Elements below a plain libxml2 element can't carry explicit lists, so a queue replaces
		// recursion here. Matches come out breadth first: for a holding b and c, with d inside b,
		// the order is a, b, c, d.
		std::queue<xmlNode *> queue;
		for (xmlNode *child = tree.rootXmlNode->children; child; child = child->next)
			if (child->type == XML_ELEMENT_NODE)
				queue.push(child);
		while (!queue.empty())
		{
			xmlNode *element = queue.front();
			queue.pop();
			if (matches(element, match, searchText, comparison, attributeName))
				ZelListAppendValue_ZelTree(results, subtree(element));
			if (includeDescendants)
				for (xmlNode *child = element->children; child; child = child->next)
					if (child->type == XML_ELEMENT_NODE)
						queue.push(child);
		}
		return;
	}
	// A tree at level 256 has already been tested above; only its children are skipped. This ends
	// the recursion when a list contains itself.
	if (level >= zel_tree::maxChildLevel)
		return;
	// List positions count from 1. Unlike the queue above, this recursion finishes one child's
	// whole branch before starting the next.
	uint64_t count = ZelListGetCount_ZelTree(tree.children);
	for (uint64_t i = 1; i <= count; ++i)
		findItems(ZelListGetValue_ZelTree(tree.children, i), results, match, searchText, comparison, attributeName,
		          includeDescendants, false, level + 1);
}

ZelList_ZelTree find(ZelTree tree, Match match, ZelText searchText, ZelTextComparison comparison,
                     const char *attributeName, bool includeDescendants)
{
	ZelList_ZelTree results = ZelListCreate_ZelTree();
	findItems(tree, results, match, searchText, comparison, attributeName, includeDescendants, true);
	return results;
}

// Searching resumes after the inserted replacement, so replaced text is not scanned again. The
// text to find must not be empty, since an empty one matches at every position and the loop would
// not end.
void replaceAll(std::string &text, const std::string &find, const std::string &replacement)
{
	for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
		text.replace(at, find.size(), replacement);
}

// A node counts as within itself, so the root of a search passes too.
bool isWithin(const xmlNode *node, const xmlNode *root)
{
	for (; node; node = node->parent)
		if (node == root)
			return true;
	return false;
}

// Sets an attribute's value ("" for NULL) under its name, and frees the value.
void setAttribute(ZelDictionary_ZelText_ZelText dictionary, const xmlChar *name, xmlChar *value)
{
	ZelText key = ZelText_make((const char *)name);
	ZelText text = ZelText_make(value ? (const char *)value : "");
	ZelDictionarySetKeyValue_ZelText_ZelText(dictionary, key, text);
	ZelText_discard(key, nullptr);
	ZelText_discard(text, nullptr);
	xmlFree(value);
}

// Turns the allocated summary into a std::string and frees it, so callers can join pieces without
// tracking memory. A NULL summary becomes "".
std::string textSummary(const char *text)
{
	char *summary = ZelText_getSummary(text);
	std::string s = summary ? summary : "";
	free(summary);
	return s;
}

} // namespace

extern "C"
{

	ZelText ZelTree_getName(ZelTree tree)
	{
		if (!tree.rootXmlNode || !tree.rootXmlNode->name)
			return ZelText_make("");
		return ZelText_make((const char *)tree.rootXmlNode->name);
	}

	ZelDictionary_ZelText_ZelText ZelTree_getAttributes(ZelTree tree)
	{
		ZelDictionary_ZelText_ZelText dictionary = ZelDictionaryCreate_ZelText_ZelText();
		if (!tree.rootXmlNode)
			return dictionary;
		// The keys are local names, because libxml2 keeps a namespace prefix apart from the name.
		// The final argument 1 makes libxml2 put the text of entity references into the value.
		for (xmlAttr *attribute = tree.rootXmlNode->properties; attribute; attribute = attribute->next)
			setAttribute(dictionary, attribute->name,
			             xmlNodeListGetString(tree.rootXmlNode->doc, attribute->children, 1));
		return dictionary;
	}

	ZelText ZelTree_getAttribute(ZelTree tree, ZelText attributeName)
	{
		if (!tree.rootXmlNode || !attributeName)
			return ZelText_make("");
		// A missing attribute and an empty one both give "". xmlGetProp also looks at defaults
		// declared in the document's DTD, so it can find a value that ZelTree_getAttributes
		// doesn't list.
		xmlChar *value = xmlGetProp(tree.rootXmlNode, BAD_CAST attributeName);
		ZelText text = ZelText_make(value ? (const char *)value : "");
		xmlFree(value);
		return text;
	}

	static std::string contentWithDescendants(ZelTree tree, int level)
	{
		std::string content;
		if (!tree.rootXmlNode)
			return content;
		// xmlNodeGetContent already gathers text from every depth below the element, so the
		// recursion is needed only for explicit children, whose text follows in list order.
		xmlChar *text = xmlNodeGetContent(tree.rootXmlNode);
		if (text)
			content = (const char *)text;
		xmlFree(text);
		if (level >= zel_tree::maxChildLevel)
			return content;
		uint64_t count = ZelListGetCount_ZelTree(tree.children);
		for (uint64_t i = 1; i <= count; ++i)
			content += contentWithDescendants(ZelListGetValue_ZelTree(tree.children, i), level + 1);
		return content;
	}

	ZelText ZelTree_getContent(ZelTree tree, bool includeDescendants)
	{
		if (!tree.rootXmlNode)
			return ZelText_make("");
		if (includeDescendants)
			return ZelText_make(contentWithDescendants(tree, 0).c_str());
		return ZelText_make(zel_tree::contentOfXmlNode(tree.rootXmlNode).c_str());
	}

	ZelList_ZelTree ZelTree_getChildren(ZelTree tree)
	{
		// An explicit list takes the place of the element's own children. The caller gets a copy,
		// so changing the returned list leaves the tree's list as it was.
		if (tree.children)
			return ZelListCopy_ZelTree(tree.children);
		ZelList_ZelTree children = ZelListCreate_ZelTree();
		if (!tree.rootXmlNode)
			return children;
		for (xmlNode *child = tree.rootXmlNode->children; child; child = child->next)
			if (child->type == XML_ELEMENT_NODE)
				ZelListAppendValue_ZelTree(children, subtree(child));
		return children;
	}

	// Writes the tree as JSON, parses that and takes the value of the first member. If the text is
	// {"a":{"b":1}}, the result is {"b":1}. A member holding JSON null also gives NULL, because
	// json-c represents null that way.
	json_object *ZelTree_getContainedValue(ZelTree tree)
	{
		ZelText text = ZelTree_serializeAsJson(tree, false);
		json_object *parsed = json_tokener_parse(text);
		ZelText_discard(text, nullptr);
		json_object *result = nullptr;
		if (json_object_is_type(parsed, json_type_object))
		{
			json_object_object_foreach(parsed, key, value)
			{
				(void)key;
				// The extra reference keeps the value alive when the parsed object around it is
				// dropped below.
				result = json_object_get(value);
				break;
			}
		}
		json_object_put(parsed);
		return result;
	}

	ZelList_ZelTree ZelTree_findItemsWithName(ZelTree tree, ZelText name, ZelTextComparison comparison,
	                                          bool includeDescendants)
	{
		return find(tree, Match::name, name, comparison, nullptr, includeDescendants);
	}

	ZelList_ZelTree ZelTree_findItemsWithAttribute(ZelTree tree, ZelText attribute, ZelText value,
	                                               ZelTextComparison comparison, bool includeDescendants)
	{
		return find(tree, Match::attribute, value, comparison, attribute, includeDescendants);
	}

	ZelList_ZelTree ZelTree_findItemsWithContent(ZelTree tree, ZelText content, ZelTextComparison comparison,
	                                             bool includeDescendants)
	{
		return find(tree, Match::content, content, comparison, nullptr, includeDescendants);
	}

	ZelList_ZelTree ZelTree_findItemsUsingXpath(ZelTree tree, ZelText xpath)
	{
		ZelList_ZelTree results = ZelListCreate_ZelTree();

		// Spliced children are searchable only in the written form.
		ZelTree searched = tree;
		bool madeCopy = false;
		if (tree.children)
		{
			std::string xml = zel_tree::serializeXmlNodeAsXml(tree, false, 0);
			// Matches then point into this parsed copy, not into the document of the tree passed
			// in. The copy must stay held while found nodes are read, so every return from here on
			// goes through finish.
			searched = ZelTree_makeFromXmlText(xml.c_str(), false);
			ZelTree_retain(searched);
			madeCopy = true;
		}
		auto finish = [&]()
		{
			if (madeCopy)
				ZelTree_release(searched);
			return results;
		};
		if (!searched.rootXmlNode || !xpath || !*xpath)
			return finish();

		xmlNode *root = searched.rootXmlNode;
		xmlXPathContext *context = xmlXPathNewContext(root->doc);
		if (!context)
		{
			ZEL_LOG("Error: Couldn't create xmlXPathContext");
			return finish();
		}
		// XPath accepts only straight quotes around strings, so typographic ones are converted
		// first: //a[@b=“c”] becomes //a[@b="c"].
		std::string expression = xpath;
		replaceAll(expression, "\u201c", "\"");
		replaceAll(expression, "\u201d", "\"");
		replaceAll(expression, "\u2018", "'");
		replaceAll(expression, "\u2019", "'");
		// Relative expressions start from this node, so ./d finds the children named d of the
		// tree's own root.
		if (xmlXPathSetContextNode(root, context) != 0)
		{
			ZEL_LOG("Error: Couldn't set context node to '%s'", root->name ? (const char *)root->name : "");
			xmlXPathFreeContext(context);
			return finish();
		}
		xmlNode *documentRoot = xmlDocGetRootElement(root->doc);
		bool isDocumentRoot = root == documentRoot;
		// An absolute path starts at the document, not at a subtree, so the names of the ancestors
		// are put in front, nearest first. For root c inside a/b, the path /c/d becomes /b/c/d and
		// then /a/b/c/d.
		if (!isDocumentRoot && !expression.empty() && expression[0] == '/')
			for (xmlNode *ancestor = root->parent; ancestor && ancestor->type == XML_ELEMENT_NODE;
			     ancestor = ancestor->parent)
				expression = std::string("/") + (const char *)ancestor->name + expression;

		xmlXPathObject *found = xmlXPathEvalExpression(BAD_CAST expression.c_str(), context);
		if (!found)
		{
			ZEL_LOG("Error: Couldn't evaluate XPath expression '%s'", expression.c_str());
			xmlXPathFreeContext(context);
			return finish();
		}
		// Expressions that yield a number, string or boolean give an empty list.
		if (found->type == XPATH_NODESET && found->nodesetval && found->nodesetval->nodeNr > 0)
		{
			// One entry per element, in the order first met, with the attributes that were
			// selected on it. Selecting @x and @y of the same element therefore gives one result,
			// not two.
			std::vector<std::pair<xmlNode *, std::vector<xmlAttr *>>> noted;
			// The returned reference is good only until the next call, since adding an entry can
			// move the vector's storage.
			auto note = [&](xmlNode *element) -> std::vector<xmlAttr *> &
			{
				for (auto &entry : noted)
					if (entry.first == element)
						return entry.second;
				noted.push_back({element, {}});
				return noted.back().second;
			};
			for (int i = 0; i < found->nodesetval->nodeNr; ++i)
			{
				xmlNode *node = found->nodesetval->nodeTab[i];
				switch (node->type)
				{
				case XML_ELEMENT_NODE:
					note(node);
					break;
				case XML_ATTRIBUTE_NODE:
					if (node->parent)
						note(node->parent).push_back((xmlAttr *)node);
					break;
				case XML_TEXT_NODE:
				case XML_CDATA_SECTION_NODE:
					// A selected text node stands for the element that holds it, as results are
					// trees and a tree's root is an element.
					if (node->parent && node->parent->type == XML_ELEMENT_NODE)
						note(node->parent);
					break;
				default:
					break;
				}
			}
			for (auto &[element, attributes] : noted)
			{
				// The prefixed path goes by names alone, so it can also match under a sibling
				// branch with the same names. Those elements lie outside the requested subtree and
				// are dropped.
				if (!isDocumentRoot && !isWithin(element, root))
					continue;
				if (attributes.empty())
				{
					ZelListAppendValue_ZelTree(results, subtree(element));
					continue;
				}
				// When attributes were selected, the result is a new tree with the element's name
				// and just those attributes, without its content or children.
				ZelDictionary_ZelText_ZelText dictionary = ZelDictionaryCreate_ZelText_ZelText();
				for (xmlAttr *attribute : attributes)
					setAttribute(dictionary, attribute->name, xmlNodeGetContent((xmlNode *)attribute));
				ZelDictionary_ZelText_ZelText_retain(dictionary);
				ZelTree made = ZelTree_make((const char *)element->name, dictionary, "", nullptr);
				ZelListAppendValue_ZelTree(results, made);
				ZelDictionary_ZelText_ZelText_release(dictionary);
			}
		}
		xmlXPathFreeObject(found);
		xmlXPathFreeContext(context);
		return finish();
	}

	// Builds an HTML fragment from the parts that aren't empty. The text is a plain allocation,
	// which the caller frees.
	char *ZelTree_getSummary(ZelTree tree)
	{
		std::string summary;
		ZelText name = ZelTree_getName(tree);
		if (name && *name)
			summary += "<div>name: " + textSummary(name) + "</div>";
		ZelText_discard(name, nullptr);

		if (tree.rootXmlNode && tree.rootXmlNode->properties)
		{
			ZelDictionary_ZelText_ZelText attributes = ZelTree_getAttributes(tree);
			ZelDictionary_ZelText_ZelText_retain(attributes);
			uint64_t count = ZelListGetCount_ZelText(attributes.keys);
			summary += "attributes: <table>";
			// Shows at most five attributes; a sixth adds a single row with an ellipsis. The child
			// list below does the same after fifteen.
			for (uint64_t i = 1; i <= count && i <= 5; ++i)
				summary += "<tr><td>" + textSummary(ZelListGetValue_ZelText(attributes.keys, i)) + "</td><td> \u2192 " +
				           textSummary(ZelListGetValue_ZelText(attributes.values, i)) + "</td></tr>";
			if (count > 5)
				summary += "<tr><td colspan=\"2\">\u2026</td></tr>";
			summary += "</table>";
			ZelDictionary_ZelText_ZelText_release(attributes);
		}

		ZelText content = ZelTree_getContent(tree, false);
		if (content && *content)
			summary += "<div>content: " + textSummary(content) + "</div>";
		ZelText_discard(content, nullptr);

		ZelList_ZelTree children = ZelTree_getChildren(tree);
		// The list comes back unowned, so this retain and the release below bracket its use.
		ZelList_ZelTree_retain(children);
		uint64_t count = ZelListGetCount_ZelTree(children);
		if (count > 0)
		{
			summary += std::to_string(count) + (count == 1 ? " child" : " children") + "<ul>";
			for (uint64_t i = 1; i <= count && i <= 15; ++i)
			{
				ZelText childName = ZelTree_getName(ZelListGetValue_ZelTree(children, i));
				summary += "<li>" + textSummary(childName) + "</li>";
				ZelText_discard(childName, nullptr);
			}
			if (count > 15)
				summary += "<li>\u2026</li>";
			summary += "</ul>";
		}
		ZelList_ZelTree_release(children);

		if (summary.empty())
			summary = "Empty tree";
		return strdup(summary.c_str());
	}

} // extern "C"
