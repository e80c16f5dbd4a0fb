// What the tree's parsing and query halves share; not part of the interface.
#pragma once

#include "ZelTree.h"

#include <libxml/tree.h>

#include <string>

namespace zel_tree
{

// Explicit children nested deeper than this are neither written nor searched
// (a list that holds a tree that holds the list would never end).
constexpr int maxChildLevel = 256;

// The tree written as XML at the indentation level ("" for the empty tree).
std::string serializeXmlNodeAsXml(ZelTree tree, bool indent, int level);
// The text of the element's own text and CDATA children.
std::string contentOfXmlNode(const xmlNode *node);
// {element, NULL, NULL}.
ZelTree subtree(xmlNode *element);

} // namespace zel_tree
