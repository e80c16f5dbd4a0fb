#include "ZelTextHtml.h"

#include "ZelLog.h"
#include "ZelTypeCommon.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/globals.h>
#include <libxml/xpath.h>

#include <memory>

ZEL_MODULE_DETAILS(ZelTextHtml, "{\"title\":\"ZelTextHtml\","
                                "\"dependencies\":[\"xml2\",\"z\",\"ZelText\"]}")

void ZelXmlError(void *, const xmlError *error)
{
	if (!error)
		return;
	char *message = strdup(error->message ? error->message : "");
	size_t length = strlen(message);
	if (length > 0 && message[length - 1] == '\n')
		message[length - 1] = 0;
	ZelLog(ZEL_SOURCE_PATH, __LINE__, "ZelXmlError", "Error: %s (line %i)", message, error->line);
	free(message);
}

namespace
{
// libxml2 is set up once, when the program loads.
struct XmlSetUp
{
	XmlSetUp()
	{
		xmlInitParser();
		// The handler is kept per thread by libxml2: set it for this thread
		// and as the default of every thread made later.
		xmlSetStructuredErrorFunc(nullptr, (xmlStructuredErrorFunc)ZelXmlError);
		xmlThrDefSetStructuredErrorFunc(nullptr, (xmlStructuredErrorFunc)ZelXmlError);
	}
} xmlSetUp;

struct DocumentDeleter
{
	void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
struct ContextDeleter
{
	void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct ObjectDeleter
{
	void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};
} // namespace

ZelText ZelText_removeHtml(ZelText text)
{
	if (!text)
		return nullptr;
	if (!strchr(text, '&') && !strchr(text, '<'))
		return ZelText_make(text);

	const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
	std::unique_ptr<xmlDoc, DocumentDeleter> doc(htmlReadDoc((const xmlChar *)text, "", "UTF-8", options));
	if (!doc)
		doc.reset(htmlReadDoc((const xmlChar *)text, "", "UTF-8", options));
	if (!doc)
		return nullptr;

	std::unique_ptr<xmlXPathContext, ContextDeleter> context(xmlXPathNewContext(doc.get()));
	if (!context)
		return nullptr;
	std::unique_ptr<xmlXPathObject, ObjectDeleter> found(
	    xmlXPathEvalExpression((const xmlChar *)"//style|//script", context.get()));
	if (!found)
		return nullptr;
	if (xmlNodeSet *nodes = found->nodesetval)
		for (int i = 0; i < nodes->nodeNr; ++i)
		{
			xmlNode *node = nodes->nodeTab[i];
			nodes->nodeTab[i] = nullptr;
			xmlUnlinkNode(node);
			xmlFreeNode(node);
		}

	xmlNode *root = xmlDocGetRootElement(doc.get());
	if (!root)
		return ZelText_make("");
	xmlChar *content = xmlNodeGetContent(root);
	ZelText result = ZelText_make((const char *)content);
	xmlFree(content);
	return result;
}
