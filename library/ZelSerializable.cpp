/*
 * Writes polymorphic objects as JSON tagged with their class and rebuilds them through a table of
 * factories. getJson stores the demangled run-time class name and makeFromJson looks that same
 * text up, so a factory is found only if it was registered under exactly the name the demangler
 * yields, before the lookup.
 */
#include "ZelSerializable.h"

#include "ZelHeap.h"
#include "ZelTypeCommon.h"

#include <cxxabi.h>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

ZEL_MODULE_DETAILS(ZelSerializable, "{"
                                    "\"title\":\"Serializable Object\","
                                    "\"description\":\"Base class for serializable objects.\""
                                    "}")

std::string ZelSerializable::type = "";
// Null by constant initialization, so a registration run from another file's static initializer
// can't have its map overwritten later.
std::map<std::string, ZelSerializable::Factory> *ZelSerializable::constructors = nullptr;

ZelSerializable::ZelSerializable()
{
	ZelRegisterF(this, ZelSerializable::destroy, ZEL_SOURCE_PATH, __LINE__, "ZelSerializable", "this");
}

ZelSerializable::~ZelSerializable() {}

json_object *ZelSerializable::getJson()
{
	json_object *js = json_object_new_object();
	json_object_object_add(js, "type", json_object_new_string(getType().c_str()));
	return js;
}

std::string ZelSerializable::getType() const
{
	int status = 0;
	char *name = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
	if (status != 0 || !name)
	{
		// The demangler allocates with malloc, hence free here and below; free accepts NULL.
		free(name);
		return "";
	}
	std::string result(name);
	free(name);
	return result;
}

bool ZelSerializable::registerSubclass(std::string typeName, Factory makeFromJsonFunction)
{
	static std::once_flag once;
	std::call_once(once, [] { constructors = new std::map<std::string, Factory>; });
	(*constructors)[typeName] = makeFromJsonFunction;
	return true;
}

ZelSerializable *ZelSerializable::makeFromJson(json_object *js)
{
	json_object *typeJson = nullptr;
	if (!js || !json_object_is_type(js, json_type_object) || !json_object_object_get_ex(js, "type", &typeJson) ||
	    !typeJson)
		return nullptr;
	if (!constructors)
		return nullptr;
	// A string's own text, or the printed JSON of any other kind.
	const char *typeName = json_object_get_string(typeJson);
	if (!typeName)
		return nullptr;
	auto found = constructors->find(typeName);
	if (found == constructors->end())
		return nullptr;
	return found->second(js);
}

void ZelSerializable::destroy(void *serializable)
{
	if (!serializable)
		return;
	// The constructor registered the base-class pointer itself, so casting back from void to the
	// same type is exact.
	delete static_cast<ZelSerializable *>(serializable);
}
