#include "ZelTree.h"
#include "ZelTreeInternal.h"

#include "ZelList_ZelTree.h"
#include "ZelTypeCommon.h"

#include "ZelHeap.h"
#include "ZelLog.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <vector>

ZEL_MODULE_DETAILS(ZelTree, "{"
                            "\"title\":\"Tree\","
                            "\"description\":\"Hierarchically structured information.\","
                            "\"keywords\":[],"
                            "\"version\":\"1.0.0\","
                            "\"dependencies\":[\"ZelList_ZelTree\",\"ZelDictionary_ZelText_ZelText\",\"ZelTextHtml\"]"
                            "}")

extern "C" const size_t ZelTree_maxXmlTextLength = 16 * 1024 * 1024;

namespace
{

// Documents and JSON values of live trees. Addresses read back from the
// in-process JSON form are trusted only when they belong to one of these.
struct LiveTrees
{
	std::mutex mutex;
	std::set<const xmlDoc *> documents;
	std::set<const json_object *> jsonValues;
};

LiveTrees &liveTrees()
{
	static LiveTrees *live = new LiveTrees;
	return *live;
}

void registerDocument(xmlDoc *doc)
{
	{
		std::lock_guard<std::mutex> lock(liveTrees().mutex);
		liveTrees().documents.insert(doc);
	}
	ZelRegisterF(doc, ZelTree_freeXmlDoc, ZEL_SOURCE_PATH, __LINE__, __func__, "doc");
}

void registerJson(json_object *json)
{
	{
		std::lock_guard<std::mutex> lock(liveTrees().mutex);
		liveTrees().jsonValues.insert(json);
	}
	ZelRegisterF(json, ZelTree_freeJsonObject, ZEL_SOURCE_PATH, __LINE__, __func__, "tree.rootJson");
}

bool containsElement(const xmlNode *node, const xmlNode *candidate)
{
	std::vector<const xmlNode *> stack{node};
	while (!stack.empty())
	{
		const xmlNode *n = stack.back();
		stack.pop_back();
		for (; n; n = n->next)
		{
			if (n == candidate)
				return n->type == XML_ELEMENT_NODE;
			if (n->type == XML_ELEMENT_NODE && n->children)
				stack.push_back(n->children);
		}
	}
	return false;
}

// Whether the address is an element of a live tree's document. Only the
// registered documents are walked; the address itself is never read.
bool isLiveElement(const void *address)
{
	std::lock_guard<std::mutex> lock(liveTrees().mutex);
	for (const xmlDoc *doc : liveTrees().documents)
		if (doc->children && containsElement(doc->children, (const xmlNode *)address))
			return true;
	return false;
}

bool isLiveJson(const void *address)
{
	std::lock_guard<std::mutex> lock(liveTrees().mutex);
	return liveTrees().jsonValues.count((const json_object *)address) != 0;
}

// A tree's JSON value printed by json-c. The printer writes into a buffer
// kept in the value itself, so one tree printed from two threads at once
// would share that buffer: printing is serialised and the text copied out.
std::string printTreeJson(json_object *json, int flags)
{
	static std::mutex mutex;
	std::lock_guard<std::mutex> lock(mutex);
	return json_object_to_json_string_ext(json, flags);
}

// Whether the heap holds the address as a list of trees (a block that the
// tree list module's deallocator frees).
bool isLiveTreeList(const void *address)
{
	return ZelHeap_getDeallocator(address) == &ZelListDestroy_ZelTree;
}

void ignoreXmlError(void *, xmlErrorPtr) {}

// Silences libxml2's error reports on this thread while it lives.
class QuietXml
{
  public:
	QuietXml() : previous(xmlStructuredError), previousContext(xmlStructuredErrorContext)
	{
		xmlSetStructuredErrorFunc(nullptr, ignoreXmlError);
	}
	~QuietXml() { xmlSetStructuredErrorFunc(previousContext, previous); }

  private:
	xmlStructuredErrorFunc previous;
	void *previousContext;
};

bool isUnnamed(const xmlNode *node)
{
	return !node->name || !node->name[0];
}

// Whether the document declares entities of its own: their references would
// be expanded when the tree's text is read, so such documents are refused.
bool declaresEntities(const xmlDoc *doc)
{
	for (const xmlDtd *dtd : {doc->intSubset, doc->extSubset})
		if (dtd && (dtd->entities || dtd->pentities))
			return true;
	return false;
}

const char *const propertyListSystemIds[] = {"http://www.apple.com/DTDs/PropertyList-1.0.dtd",
                                             "https://www.apple.com/DTDs/PropertyList-1.0.dtd"};

bool isPropertyList(const xmlDoc *doc)
{
	if (!doc->intSubset || !doc->intSubset->SystemID)
		return false;
	for (const char *id : propertyListSystemIds)
		if (strcmp((const char *)doc->intSubset->SystemID, id) == 0)
			return true;
	return false;
}

// The content with every "&" that does not begin a reference libxml2 resolves
// without a DTD (a predefined entity or a character reference) written as
// "&amp;": libxml2's content setter drops the whole text at a bare "&", and an
// unknown entity would leave an empty reference in place of its text.
std::string withLiteralAmpersands(const char *content)
{
	static const char *const predefined[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
	std::string out;
	for (const char *p = content; *p; ++p)
	{
		if (*p != '&')
		{
			out += *p;
			continue;
		}
		const char *r = p + 1;
		bool reference = false;
		for (const char *name : predefined)
			if (strncmp(r, name, strlen(name)) == 0)
				reference = true;
		if (!reference && *r == '#')
		{
			bool hex = r[1] == 'x';
			const char *digits = r + (hex ? 2 : 1), *d = digits;
			unsigned long value = 0;
			for (; value <= 0x10FFFF; ++d)
			{
				unsigned char c = *d;
				int digit = isdigit(c) ? c - '0' : (hex && isxdigit(c)) ? tolower(c) - 'a' + 10 : -1;
				if (digit < 0)
					break;
				value = value * (hex ? 16 : 10) + digit;
			}
			bool isXmlChar = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
			                 (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
			reference = d > digits && *d == ';' && isXmlChar;
		}
		out += reference ? "&" : "&amp;";
	}
	return out;
}

xmlNode *newUnnamedElement()
{
	return xmlNewNode(nullptr, BAD_CAST "");
}

// One property-list node as plain elements, or NULL when it is malformed.
xmlNode *boilDownPropertyList(xmlNode *node)
{
	const char *name = node->name ? (const char *)node->name : "";
	if (strcmp(name, "dict") == 0)
	{
		xmlNode *result = newUnnamedElement();
		for (xmlNode *child = node->children; child; child = child->next)
		{
			if (child->type != XML_ELEMENT_NODE)
				continue;
			if (strcmp((const char *)child->name, "key") != 0)
			{
				ZEL_LOG("Error: Malformed property list XML: Expected a <key> element, but found <%s>.",
				        (const char *)child->name);
				xmlFreeNode(result);
				return nullptr;
			}
			const xmlChar *key = nullptr;
			for (xmlNode *k = child->children; k; k = k->next)
				if (k->type == XML_TEXT_NODE)
				{
					key = k->content;
					break;
				}
			xmlNode *valueNode = child->next;
			if (!valueNode)
			{
				ZEL_LOG("Error: Malformed property list XML: Expected a value element to follow the <key> element, "
				        "but instead reached the end.");
				xmlFreeNode(result);
				return nullptr;
			}
			xmlNode *value = boilDownPropertyList(valueNode);
			if (!value)
			{
				xmlFreeNode(result);
				return nullptr;
			}
			xmlNodeSetName(value, key ? key : BAD_CAST "");
			xmlAddChild(result, value);
			child = valueNode;
		}
		return result;
	}
	if (strcmp(name, "array") == 0)
	{
		xmlNode *result = newUnnamedElement();
		for (xmlNode *child = node->children; child; child = child->next)
			if (xmlNode *member = boilDownPropertyList(child))
				xmlAddChild(result, member);
		return result;
	}
	if (strcmp(name, "true") == 0 || strcmp(name, "false") == 0)
	{
		xmlNode *result = newUnnamedElement();
		xmlAddChild(result, xmlNewText(BAD_CAST name));
		return result;
	}
	xmlNode *copy = xmlCopyNode(node, 1);
	if (copy)
		xmlNodeSetName(copy, BAD_CAST "item");
	return copy;
}

ZelTree parseXml(const char *text, bool includeWhitespace)
{
	if (!text || !*text)
		return ZelTree_makeEmpty();
	size_t length = strlen(text);
	if (length > ZelTree_maxXmlTextLength)
	{
		ZEL_LOG("Error: Couldn't parse tree as XML: the text is %zu bytes long; the limit is %zu.", length,
		        ZelTree_maxXmlTextLength);
		return ZelTree_makeEmpty();
	}
	// Never fetch anything from the network; entities stay unsubstituted and
	// no DTD is loaded (libxml2's defaults without NOENT and DTDLOAD).
	int options = XML_PARSE_NONET | (includeWhitespace ? 0 : XML_PARSE_NOBLANKS);
	xmlDoc *doc = xmlReadMemory(text, (int)length, "ZelTree.xml", "UTF-8", options);
	if (!doc)
	{
		ZEL_LOG("Error: Couldn't parse tree as XML");
		return ZelTree_makeEmpty();
	}
	if (declaresEntities(doc))
	{
		ZEL_LOG("Error: Couldn't parse tree as XML: documents that declare entities are not read.");
		xmlFreeDoc(doc);
		return ZelTree_makeEmpty();
	}
	if (isPropertyList(doc))
	{
		xmlNode *root = xmlDocGetRootElement(doc);
		xmlNode *result = (root && root->children) ? boilDownPropertyList(root->children) : nullptr;
		xmlFreeDoc(doc);
		if (!result)
			return ZelTree_makeEmpty();
		xmlNodeSetName(result, BAD_CAST "document");
		doc = xmlNewDoc(BAD_CAST "1.0");
		xmlDocSetRootElement(doc, result);
	}
	return ZelTree_makeFromXmlDoc(doc);
}

ZelTree parseJson(const char *text)
{
	if (!text || !*text)
		return ZelTree_makeEmpty();
	enum json_tokener_error error = json_tokener_success;
	json_object *value = json_tokener_parse_verbose(text, &error);
	if (error != json_tokener_success)
	{
		ZEL_LOG("Error: Couldn't parse tree as JSON: %s", json_tokener_error_desc(error));
		return ZelTree_makeEmpty();
	}

	// The top value is one object with one member that is not an array; any
	// other value is wrapped (an array first in {"array": ...}, then in
	// {"json": ...}). Wrappers give unnamed elements.
	json_object *top = value;
	std::set<json_object *> wrappers;
	bool usable = json_object_is_type(value, json_type_object) && json_object_object_length(value) == 1;
	if (usable)
	{
		json_object_object_foreach(value, key, member)
		{
			(void)key;
			usable = !json_object_is_type(member, json_type_array);
		}
	}
	if (!usable)
	{
		json_object *inner = json_object_get(value);
		if (json_object_is_type(value, json_type_array))
		{
			json_object *arrayWrapper = json_object_new_object();
			json_object_object_add(arrayWrapper, "array", inner);
			wrappers.insert(arrayWrapper);
			inner = arrayWrapper;
		}
		top = json_object_new_object();
		json_object_object_add(top, "json", inner);
		wrappers.insert(top);
	}

	xmlDoc *doc = xmlNewDoc(BAD_CAST "1.0");
	xmlNode *root = nullptr;
	std::queue<std::pair<json_object *, xmlNode *>> queue;
	queue.push({top, nullptr});
	auto addElement = [&](xmlNode *parent, const char *name, json_object *mapped)
	{
		xmlNode *element = xmlNewDocNode(doc, nullptr, BAD_CAST name, nullptr);
		if (parent)
			xmlAddChild(parent, element);
		else if (!root)
			root = element;
		else
			xmlAddChild(root, element);
		queue.push({mapped, element});
	};
	while (!queue.empty())
	{
		auto [json, element] = queue.front();
		queue.pop();
		if (!json_object_is_type(json, json_type_object))
		{
			if (!element || !json)
				continue;
			const char *content = json_object_is_type(json, json_type_string) ? json_object_get_string(json)
			                                                                  : json_object_to_json_string(json);
			xmlChar *escaped = xmlEncodeSpecialChars(doc, BAD_CAST content);
			xmlNodeSetContent(element, escaped);
			xmlFree(escaped);
			continue;
		}
		bool isWrapper = wrappers.count(json) != 0;
		json_object_object_foreach(json, key, member)
		{
			const char *name = isWrapper ? "" : key;
			if (json_object_is_type(member, json_type_array))
			{
				size_t count = json_object_array_length(member);
				for (size_t i = 0; i < count; ++i)
					addElement(element, name, json_object_array_get_idx(member, i));
			}
			else
				addElement(element, name, member);
		}
	}
	if (root)
		xmlDocSetRootElement(doc, root);
	if (!usable)
		json_object_put(top);

	ZelTree tree = ZelTree_makeFromXmlDoc(doc);
	if (tree.rootXmlNode && value)
	{
		tree.rootJson = value;
		registerJson(value);
	}
	else
		json_object_put(value);
	return tree;
}

// Whether "<name/>" is well-formed XML whose element has exactly that name
// ("a x=\"1\"" parses too, but as an element "a" with an attribute, and would
// be written as a start tag without a matching end tag).
bool isUsableElementName(const char *name, std::map<std::string, bool> &cache)
{
	auto found = cache.find(name);
	if (found != cache.end())
		return found->second;
	std::string text = std::string("<") + name + "/>";
	QuietXml quiet;
	xmlDoc *doc = xmlReadMemory(text.c_str(), (int)text.size(), "ZelTree.xml", "UTF-8",
	                            XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
	const xmlNode *root = doc ? xmlDocGetRootElement(doc) : nullptr;
	bool usable = root && !root->properties && !root->nsDef && !root->ns && root->name &&
	              strcmp((const char *)root->name, name) == 0;
	xmlFreeDoc(doc);
	cache[name] = usable;
	return usable;
}

std::string qualifiedName(const xmlNode *node)
{
	std::string name = node->name ? (const char *)node->name : "";
	if (node->ns && node->ns->prefix)
		return std::string((const char *)node->ns->prefix) + ":" + name;
	return name;
}

std::string xmlText(ZelTree tree, bool indent, int level)
{
	if (!tree.rootXmlNode)
		return "";
	xmlNode *root = tree.rootXmlNode;
	xmlDoc *scratch = xmlNewDoc(BAD_CAST "1.0");
	xmlNode *copy = xmlDocCopyNode(root, scratch, 1);
	if (!copy)
	{
		xmlFreeDoc(scratch);
		return "";
	}
	xmlDocSetRootElement(scratch, copy);

	std::map<std::string, bool> usableNames;
	std::queue<xmlNode *> queue;
	queue.push(copy);
	while (!queue.empty())
	{
		xmlNode *element = queue.front();
		queue.pop();
		if (isUnnamed(element))
			xmlNodeSetName(element, BAD_CAST((element == copy && level == 0) ? "document" : "item"));
		else if (!isUsableElementName((const char *)element->name, usableNames))
		{
			std::string oldName = (const char *)element->name;
			xmlSetProp(element, BAD_CAST "name", BAD_CAST oldName.c_str());
			xmlNodeSetName(element, BAD_CAST "item");
		}
		for (xmlNode *child = element->children; child; child = child->next)
			if (child->type == XML_ELEMENT_NODE)
				queue.push(child);
	}

	std::string name = qualifiedName(copy);
	xmlBuffer *buffer = xmlBufferCreate();
	int written = xmlNodeDump(buffer, scratch, copy, level, indent ? 1 : 0);
	std::string dump;
	if (written < 0)
		ZEL_LOG("Error: Couldn't serialize tree named '%s' as XML.", name.c_str());
	else
		dump.assign((const char *)xmlBufferContent(buffer), xmlBufferLength(buffer));
	xmlBufferFree(buffer);
	xmlFreeDoc(scratch);
	if (dump.empty() || !tree.children)
		return dump;

	if (level >= zel_tree::maxChildLevel)
	{
		ZEL_LOG("Error: Couldn't serialize tree named '%s' as XML: its children are nested too deeply.", name.c_str());
		return dump;
	}

	// Splice the explicit children in before the end tag.
	std::string endTag = "</" + name + ">";
	if (dump.size() >= 2 && dump[dump.size() - 2] == '/')
	{
		dump[dump.size() - 2] = '>';
		dump.resize(dump.size() - 1);
	}
	else if (dump.size() >= endTag.size() && dump.compare(dump.size() - endTag.size(), endTag.size(), endTag) == 0)
		dump.resize(dump.size() - endTag.size());
	else
		return dump;
	std::string childSeparator = indent ? "\n" + std::string(2 * (level + 1), ' ') : "";
	uint64_t count = ZelListGetCount_ZelTree(tree.children);
	for (uint64_t i = 1; i <= count; ++i)
		dump += childSeparator + xmlText(ZelListGetValue_ZelTree(tree.children, i), indent, level + 1);
	dump += (indent ? "\n" + std::string(2 * level, ' ') : "") + endTag;
	return dump;
}

// A JSON string of the text without backspaces, form feeds, line feeds,
// carriage returns and tabs.
json_object *createJsonString(const char *text)
{
	std::string cleaned;
	for (const char *p = text ? text : ""; *p; ++p)
		if (!strchr("\b\f\n\r\t", *p))
			cleaned += *p;
	return json_object_new_string(cleaned.c_str());
}

void addNamed(json_object *container, const char *name, json_object *value)
{
	if (json_object_is_type(container, json_type_array))
		json_object_array_add(container, value);
	else
		json_object_object_add(container, name, value);
}

struct ChildInfo
{
	bool isText;
	bool isElement;
	std::string name; // attributes and elements
	std::string text; // texts and attributes
	xmlNode *element; // elements
	bool grouped = false;
};

json_object *xmlNodeAsJson(ZelTree tree, bool isRoot, int level);

json_object *xmlElementAsJson(xmlNode *rootElement, bool isRoot)
{
	json_object *result = json_object_new_object();
	std::map<xmlNode *, json_object *> targets;
	std::map<xmlNode *, std::string> names;
	targets[rootElement] = result;
	names[rootElement] = isUnnamed(rootElement) ? (isRoot ? "document" : "item") : (const char *)rootElement->name;

	std::queue<xmlNode *> queue;
	queue.push(rootElement);
	while (!queue.empty())
	{
		xmlNode *e = queue.front();
		queue.pop();
		json_object *target = targets[e];
		const std::string name = names[e];

		std::vector<ChildInfo> items;
		for (xmlAttr *attribute = e->properties; attribute; attribute = attribute->next)
		{
			xmlChar *value = xmlNodeListGetString(e->doc, attribute->children, 1);
			items.push_back({false, false, (const char *)attribute->name, value ? (const char *)value : "", nullptr});
			xmlFree(value);
		}
		int textCount = 0, elementCount = 0;
		for (xmlNode *child = e->children; child; child = child->next)
		{
			if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
			{
				items.push_back({true, false, "", child->content ? (const char *)child->content : "", nullptr});
				++textCount;
			}
			else if (child->type == XML_ELEMENT_NODE)
			{
				std::string childName = isUnnamed(child) ? "item" : (const char *)child->name;
				names[child] = childName;
				items.push_back({false, true, childName, "", child});
				++elementCount;
			}
		}

		if (items.empty())
			addNamed(target, name.c_str(), json_object_new_null());
		else if (items.size() == 1 && items[0].isText)
			addNamed(target, name.c_str(), createJsonString(items[0].text.c_str()));
		else
		{
			bool mixed = textCount > 0 && elementCount > 0;
			json_object *container = mixed ? json_object_new_array() : json_object_new_object();
			addNamed(target, name.c_str(), container);
			// An object inside the array container, for named values.
			auto slotIn = [&]()
			{
				if (!mixed)
					return container;
				json_object *slot = json_object_new_object();
				json_object_array_add(container, slot);
				return slot;
			};
			for (size_t i = 0; i < items.size(); ++i)
			{
				if (items[i].grouped)
					continue;
				std::vector<ChildInfo *> group{&items[i]};
				items[i].grouped = true;
				if (!items[i].isText)
					for (size_t j = i + 1; j < items.size() && !items[j].isText; ++j)
						if (!items[j].grouped && items[j].name == items[i].name)
						{
							items[j].grouped = true;
							group.push_back(&items[j]);
						}
				if (group.size() == 1 && group[0]->isElement)
					targets[group[0]->element] = slotIn();
				else if (group.size() == 1)
					addNamed(container, group[0]->isText ? "content" : group[0]->name.c_str(),
					         createJsonString(group[0]->text.c_str()));
				else
				{
					json_object *array = json_object_new_array();
					for (ChildInfo *member : group)
						if (member->isElement)
							targets[member->element] = array;
						else
							json_object_array_add(array, createJsonString(member->text.c_str()));
					json_object *holder = slotIn();
					json_object_object_add(holder, group[0]->name.c_str(), array);
				}
			}
		}

		for (xmlNode *child = e->children; child; child = child->next)
			if (child->type == XML_ELEMENT_NODE)
				queue.push(child);
	}
	return result;
}

json_object *xmlNodeAsJson(ZelTree tree, bool isRoot, int level)
{
	json_object *result = xmlElementAsJson(tree.rootXmlNode, isRoot);
	if (!tree.children || level >= zel_tree::maxChildLevel)
		return result;

	// The explicit children join the root's value.
	std::string rootName;
	json_object *r = nullptr;
	json_object_object_foreach(result, key, value)
	{
		rootName = key;
		r = value;
	}
	if (!r)
	{
		r = json_object_new_object();
		json_object_object_add(result, rootName.c_str(), r);
	}
	else if (json_object_is_type(r, json_type_string))
	{
		// A root holding only text keeps it as its content.
		json_object *object = json_object_new_object();
		json_object_object_add(object, "content", json_object_get(r));
		json_object_object_add(result, rootName.c_str(), object);
		r = object;
	}
	uint64_t count = ZelListGetCount_ZelTree(tree.children);
	for (uint64_t i = 1; i <= count; ++i)
	{
		ZelTree child = ZelListGetValue_ZelTree(tree.children, i);
		if (!child.rootXmlNode)
			continue;
		json_object *converted = xmlNodeAsJson(child, false, level + 1);
		json_object_object_foreach(converted, k, v)
		{
			json_object *member = json_object_get(v);
			if (json_object_is_type(r, json_type_array))
			{
				// Mixed content: the child joins as one more named value.
				json_object *slot = json_object_new_object();
				json_object_object_add(slot, k, member);
				json_object_array_add(r, slot);
				continue;
			}
			json_object *present = nullptr;
			if (!json_object_object_get_ex(r, k, &present))
				json_object_object_add(r, k, member);
			else
			{
				if (!json_object_is_type(present, json_type_array))
				{
					json_object *array = json_object_new_array();
					json_object_array_add(array, json_object_get(present));
					json_object_object_add(r, k, array);
					present = array;
				}
				json_object_array_add(present, member);
			}
		}
		json_object_put(converted);
	}
	return result;
}

} // namespace

namespace zel_tree
{

std::string serializeXmlNodeAsXml(ZelTree tree, bool indent, int level)
{
	return xmlText(tree, indent, level);
}

std::string contentOfXmlNode(const xmlNode *node)
{
	std::string content;
	if (!node)
		return content;
	for (const xmlNode *child = node->children; child; child = child->next)
		if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
			content += (const char *)child->content;
	return content;
}

ZelTree subtree(xmlNode *element)
{
	ZelTree tree = ZelTree_makeEmpty();
	tree.rootXmlNode = element;
	return tree;
}

} // namespace zel_tree

extern "C"
{

	ZelTree ZelTree_makeEmpty(void)
	{
		ZelTree tree = {nullptr, nullptr, nullptr};
		return tree;
	}

	ZelTree ZelTree_makeFromXmlDoc(xmlDoc *doc)
	{
		if (!doc)
			return ZelTree_makeEmpty();
		xmlNode *root = xmlDocGetRootElement(doc);
		if (!root)
		{
			xmlFreeDoc(doc);
			return ZelTree_makeEmpty();
		}
		registerDocument(doc);
		return zel_tree::subtree(root);
	}

	void ZelTree_freeXmlDoc(void *doc)
	{
		if (!doc)
			return;
		{
			std::lock_guard<std::mutex> lock(liveTrees().mutex);
			liveTrees().documents.erase((xmlDoc *)doc);
		}
		xmlFreeDoc((xmlDoc *)doc);
	}

	void ZelTree_freeJsonObject(void *json)
	{
		if (!json)
			return;
		{
			std::lock_guard<std::mutex> lock(liveTrees().mutex);
			liveTrees().jsonValues.erase((json_object *)json);
		}
		json_object_put((json_object *)json);
	}

	ZelTree ZelTree_make(ZelText name, ZelDictionary_ZelText_ZelText attributes, ZelText content,
	                     ZelList_ZelTree children)
	{
		xmlDoc *doc = xmlNewDoc(BAD_CAST "1.0");
		xmlNode *root = xmlNewDocNode(doc, nullptr, BAD_CAST(name ? name : ""), nullptr);
		xmlDocSetRootElement(doc, root);
		if (content && *content)
			xmlNodeSetContent(root, BAD_CAST withLiteralAmpersands(content).c_str());
		uint64_t count = ZelListGetCount_ZelText(attributes.keys);
		for (uint64_t i = 1; i <= count; ++i)
		{
			ZelText key = ZelListGetValue_ZelText(attributes.keys, i);
			ZelText value = ZelListGetValue_ZelText(attributes.values, i);
			if (key)
				xmlNewProp(root, BAD_CAST key, BAD_CAST(value ? value : ""));
		}
		ZelTree tree = ZelTree_makeFromXmlDoc(doc);
		tree.children = children;
		return tree;
	}

	ZelTree ZelTree_makeFromXmlText(ZelText text, bool includeWhitespace)
	{
		return parseXml(text, includeWhitespace);
	}

	ZelTree ZelTree_makeFromJsonText(ZelText text)
	{
		return parseJson(text);
	}

	ZelTree ZelTree_makeFromJson(json_object *js)
	{
		if (!js || !json_object_is_type(js, json_type_object))
			return ZelTree_makeEmpty();
		json_object *o = nullptr;
		if (json_object_object_get_ex(js, "pointer", &o))
		{
			ZelTree tree = ZelTree_makeEmpty();
			auto address = [&](const char *key) -> void *
			{
				json_object *member = nullptr;
				if (!json_object_object_get_ex(js, key, &member) || !json_object_is_type(member, json_type_int))
					return nullptr;
				return (void *)(intptr_t)json_object_get_int64(member);
			};
			void *node = address("pointer");
			if (!node || !isLiveElement(node))
				return tree;
			tree.rootXmlNode = (xmlNode *)node;
			void *json = address("jsonPointer");
			if (json && isLiveJson(json))
				tree.rootJson = (json_object *)json;
			void *children = address("childrenPointer");
			if (children && isLiveTreeList(children))
				tree.children = (ZelList_ZelTree)children;
			return tree;
		}
		if (json_object_object_get_ex(js, "xml", &o))
			return json_object_is_type(o, json_type_string) ? parseXml(json_object_get_string(o), true)
			                                                : ZelTree_makeEmpty();
		if (json_object_object_get_ex(js, "json", &o))
			return json_object_is_type(o, json_type_string) ? parseJson(json_object_get_string(o))
			                                                : ZelTree_makeEmpty();
		return ZelTree_makeEmpty();
	}

	json_object *ZelTree_getJson(ZelTree tree)
	{
		json_object *js = json_object_new_object();
		json_object_object_add(js, "pointer", json_object_new_int64((int64_t)(intptr_t)tree.rootXmlNode));
		json_object_object_add(js, "jsonPointer", json_object_new_int64((int64_t)(intptr_t)tree.rootJson));
		json_object_object_add(js, "childrenPointer", json_object_new_int64((int64_t)(intptr_t)tree.children));
		return js;
	}

	json_object *ZelTree_getInterprocessJson(ZelTree tree)
	{
		json_object *js = json_object_new_object();
		if (tree.rootJson)
			json_object_object_add(
			    js, "json", json_object_new_string(printTreeJson(tree.rootJson, JSON_C_TO_STRING_SPACED).c_str()));
		else
			json_object_object_add(js, "xml", json_object_new_string(xmlText(tree, false, 0).c_str()));
		return js;
	}

	ZEL_TYPE_STRING_FORMS(ZelTree, ZelTree)

	char *ZelTree_getInterprocessString(ZelTree tree)
	{
		return ZelType_printJson(ZelTree_getInterprocessJson(tree));
	}

	void ZelTree_retain(ZelTree tree)
	{
		if (tree.rootXmlNode)
			ZelRetain(tree.rootXmlNode->doc);
		ZelRetain(tree.rootJson);
		ZelRetain(tree.children);
	}

	void ZelTree_release(ZelTree tree)
	{
		if (tree.rootXmlNode)
			ZelRelease(tree.rootXmlNode->doc);
		ZelRelease(tree.rootJson);
		ZelRelease(tree.children);
	}

	ZelText ZelTree_serializeAsXml(ZelTree tree, bool indent)
	{
		return ZelText_make(xmlText(tree, indent, 0).c_str());
	}

	ZelText ZelTree_serializeAsJson(ZelTree tree, bool indent)
	{
		if (!tree.rootXmlNode && !tree.rootJson)
			return ZelText_make("");
		int flags = indent ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN;
		if (tree.rootJson)
			return ZelText_make(printTreeJson(tree.rootJson, flags).c_str());
		json_object *json = xmlNodeAsJson(tree, true, 0);
		ZelText text = ZelText_make(json_object_to_json_string_ext(json, flags));
		json_object_put(json);
		return text;
	}

} // extern "C"
