// ZelTree: hierarchical information held as an element of a libxml2
// document, whatever it was made from. A tree read from JSON text also keeps
// that JSON value, and any tree may carry an explicit list of child trees
// that stands in for its root element's own children.
//
// A tree is a record of three pointers passed by value and never changed
// once made. The document (and the JSON value and child list) live on the
// heap: ZelTree_retain and ZelTree_release count the whole document, so a
// subtree keeps its document alive. Makers return trees unretained; a failed
// maker gives the empty tree (all three fields NULL).
#pragma once

#include "ZelDictionary.h"
#include "ZelList.h"
#include "ZelText.h"

#include <json-c/json.h>
#include <stdbool.h>
#include <stddef.h>

struct _xmlNode;
struct _xmlDoc;

ZEL_LIST_HANDLE(ZelTree)

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct ZelTree
	{
		struct _xmlNode *rootXmlNode;
		struct json_object *rootJson;
		ZelList_ZelTree children;
	} ZelTree;

	extern const char ZelTree__moduleDetails[];

	// XML texts longer than this are refused.
	extern const size_t ZelTree_maxXmlTextLength;

	ZelTree ZelTree_makeEmpty(void);
	// A new document whose root element has the name (NULL: unnamed), the
	// attributes in the dictionary's order and the content (entity references
	// such as "&amp;" resolved). `children` is kept itself, not copied.
	ZelTree ZelTree_make(ZelText name, ZelDictionary_ZelText_ZelText attributes, ZelText content,
	                     ZelList_ZelTree children);
	// Reads XML text from outside: no network access, no entity substitution, no
	// DTD loading. Property lists are boiled down to plain elements.
	ZelTree ZelTree_makeFromXmlText(ZelText text, bool includeWhitespace);
	ZelTree ZelTree_makeFromJsonText(ZelText text);
	ZelTree ZelTree_makeFromXmlDoc(struct _xmlDoc *doc);

	// The in-process form {"pointer", "jsonPointer", "childrenPointer"} is read
	// back only for a tree that is alive in this process; any other address reads
	// as no tree.
	ZelTree ZelTree_makeFromJson(json_object *js);
	json_object *ZelTree_getJson(ZelTree tree);
	json_object *ZelTree_getInterprocessJson(ZelTree tree);
	ZelTree ZelTree_makeFromString(const char *text);
	char *ZelTree_getString(ZelTree tree);
	char *ZelTree_getInterprocessString(ZelTree tree);
	char *ZelTree_getSummary(ZelTree tree);
	void ZelTree_retain(ZelTree tree);
	void ZelTree_release(ZelTree tree);

	// New, unowned texts.
	ZelText ZelTree_serializeAsXml(ZelTree tree, bool indent);
	ZelText ZelTree_serializeAsJson(ZelTree tree, bool indent);

	// Queries. Texts, lists and dictionaries returned are new and unowned.
	ZelText ZelTree_getName(ZelTree tree);
	ZelDictionary_ZelText_ZelText ZelTree_getAttributes(ZelTree tree);
	ZelText ZelTree_getAttribute(ZelTree tree, ZelText attributeName);
	ZelText ZelTree_getContent(ZelTree tree, bool includeDescendants);
	ZelList_ZelTree ZelTree_getChildren(ZelTree tree);
	// The caller owns one reference (json_object_put); NULL when there is none.
	json_object *ZelTree_getContainedValue(ZelTree tree);
	ZelList_ZelTree ZelTree_findItemsWithName(ZelTree tree, ZelText name, ZelTextComparison comparison,
	                                          bool includeDescendants);
	ZelList_ZelTree ZelTree_findItemsWithAttribute(ZelTree tree, ZelText attribute, ZelText value,
	                                               ZelTextComparison comparison, bool includeDescendants);
	ZelList_ZelTree ZelTree_findItemsWithContent(ZelTree tree, ZelText content, ZelTextComparison comparison,
	                                             bool includeDescendants);
	ZelList_ZelTree ZelTree_findItemsUsingXpath(ZelTree tree, ZelText xpath);

	// The heap's deallocators for a tree's document and JSON value.
	void ZelTree_freeXmlDoc(void *doc);
	void ZelTree_freeJsonObject(void *json);

#ifdef __cplusplus
}
#endif
