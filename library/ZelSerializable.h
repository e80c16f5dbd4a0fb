// Base class of the port values that are polymorphic objects (the UI themes).
//
// Every object lives on the reference-counting heap: the constructor registers
// it unowned (count 0) and the release that brings the count back to 0 deletes
// it through the virtual destructor. Each concrete subclass has a static `type`
// holding its class name and registers a factory under that name at load, so
// that makeFromJson can rebuild an object of the right class from the "type"
// member of its JSON form.
#pragma once

#include <json-c/json.h>

#include <map>
#include <string>

#ifdef __cplusplus
extern "C"
{
#endif
	extern const char ZelSerializable__moduleDetails[];
#ifdef __cplusplus
}
#endif

class ZelSerializable
{
  public:
	typedef ZelSerializable *(*Factory)(json_object *js);

	// The base class's own type name: the empty text.
	static std::string type;
	// Type name to factory. Made by the first registration; never freed.
	static std::map<std::string, Factory> *constructors;

	ZelSerializable();

	// A new JSON object whose first member "type" names the object's class.
	// Subclasses call this first and add their own members.
	virtual json_object *getJson();
	// A newly allocated summary; the caller frees it.
	virtual char *getSummary() = 0;
	virtual bool operator==(const ZelSerializable &that) = 0;
	virtual bool operator<(const ZelSerializable &that) = 0;
	virtual ~ZelSerializable();

	// The demangled name of the object's most derived class ("" when the
	// name cannot be demangled).
	std::string getType() const;

	// Rebuilds an object from its JSON form: the factory registered under the
	// value of "type" is called with the whole object. NULL when the JSON is
	// not an object, has no (or a null) "type", or names no registered class.
	// The object returned is unowned (count 0).
	static ZelSerializable *makeFromJson(json_object *js);
	// Stores the factory under the name, replacing an earlier one. Returns true.
	static bool registerSubclass(std::string type, Factory makeFromJsonFunction);
	// The heap's deallocator for these objects.
	static void destroy(void *serializable);
};
