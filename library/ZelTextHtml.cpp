#include "ZelTextHtml.h"
#include "ZelXmlError.h"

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

void ignoreError(void *, xmlErrorPtr) {}

// Parses a text as an HTML document in recovery mode, with error and warning
// reports off (also for the process-wide handler: mark-up in summaries is
// often loose, and that is no error worth logging).
xmlDoc *readQuietly(ZelText text)
{
	const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
	// The structured handler is per thread: silence it for this parse only.
	xmlStructuredErrorFunc previous = xmlStructuredError;
	void *previousContext = xmlStructuredErrorContext;
	xmlSetStructuredErrorFunc(nullptr, ignoreError);
	xmlDoc *doc = htmlReadDoc((const xmlChar *)text, "", "UTF-8", options);
	xmlSetStructuredErrorFunc(previousContext, previous);
	return doc;
}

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

	std::unique_ptr<xmlDoc, DocumentDeleter> doc(readQuietly(text));
	if (!doc)
		doc.reset(readQuietly(text));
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
