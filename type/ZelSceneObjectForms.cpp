// Scene-object forms: the JSON object (also a layer's and each element's of a
// scene-object list), the text form, the HTML summary and a dump of a tree on
// standard error.
//
// Meshes and shaders travel as in-process pointers: reading one back gives an
// object only for a live mesh or shader of this process. Numbers stored as
// floats are written as the doubles of the same value.
#include "ZelSceneObjectInternal.h"

#include "ZelBoolean.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelLog.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The position of a name is the numeric value of its kind: typeName indexes the table with it and
// ZelSceneObject_makeFromJson casts a found index back to the enum. The order must therefore
// follow ZelSceneObjectSubType. The spellings are also the "type" values in the JSON, so changing
// one makes JSON written with the old spelling unreadable.
const char *const typeNames[] = {
    "empty",          "group",         "mesh",        "camera-perspective", "camera-stereo", "camera-orthographic",
    "camera-fisheye", "light-ambient", "light-point", "light-spot",         "text"};
constexpr unsigned int typeCount = sizeof(typeNames) / sizeof(typeNames[0]);

const char *typeName(ZelSceneObjectSubType type)
{
	// The cast to unsigned turns a negative value into a very large one, so this single comparison
	// covers both ends of the range. A value outside the table is named "empty".
	return (unsigned int)type < typeCount ? typeNames[type] : typeNames[0];
}

// The kind's name with its first letter in upper case ("Camera-perspective").
std::string capitalizedTypeName(ZelSceneObjectSubType type)
{
	std::string name = typeName(type);
	// toupper is defined only for values of unsigned char and EOF, hence the inner cast. There is
	// always a first character, because no name in the table is empty.
	name[0] = (char)toupper((unsigned char)name[0]);
	return name;
}

// Free text inside HTML.
std::string escaped(const char *text)
{
	// Null gives an empty string. The input is walked once and the output is never rescanned, so
	// the ampersand of a replacement is not escaped again. Quotes are left as they are, which
	// suits text between tags but not attribute values.
	std::string out;
	for (const char *c = text ? text : ""; *c; ++c)
	{
		if (*c == '&')
			out += "&amp;";
		else if (*c == '<')
			out += "&lt;";
		else
			out += *c;
	}
	return out;
}

// A malloc'ed summary taken into a string.
std::string taken(char *text)
{
	// The copy has to be made before the free. Null gives an empty string, and free accepts null.
	// The argument belongs to this function afterwards, so pass only a heap string that nobody
	// else keeps.
	std::string s = text ? text : "";
	free(text);
	return s;
}

void add(json_object *js, const char *key, json_object *value)
{
	// json_object_object_add takes over the caller's reference to the value, so callers must not
	// release what they pass in. A key that is already present gets the new value.
	json_object_object_add(js, key, value);
}

void addNumber(json_object *js, const char *key, float value)
{
	// Widening a float to a double is exact, so 0.1f is stored as about 0.10000000149 and number()
	// narrows it back to the same float.
	add(js, key, json_object_new_double(double(value)));
}

// An absent number reads as 0.
float number(json_object *js, const char *key)
{
	json_object *value = ZelType_member(js, key);
	// json-c converts here too: an integer is accepted, and a value that cannot be read as a
	// number gives 0, just like an absent one.
	return value ? float(json_object_get_double(value)) : 0.f;
}

// Builds the object through the maker of its kind. The keys must stay in step with those
// ZelSceneObject_getJson writes for the same kind. The id is not read here; the caller sets it
// afterwards.
ZelSceneObject makeFromJsonOfType(json_object *js, ZelSceneObjectSubType type)
{
	ZelTransform transform = ZelTransform_makeFromJson(ZelType_member(js, "transform"));
	json_object *colorJs = ZelType_member(js, "lightColor");
	// An absent colour becomes all zeros, including the fourth component, without asking
	// ZelColor_makeFromJson.
	ZelColor lightColor = colorJs ? ZelColor_makeFromJson(colorJs) : ZelColor{0, 0, 0, 0};
	switch (type)
	{
	case ZelSceneObjectSubType_Group:
	{
		// A group keeps no name.
		ZelList_ZelSceneObject children = ZelList_ZelSceneObject_makeFromJson(ZelType_member(js, "childObjects"));
		return ZelSceneObject_makeGroup(children, transform);
	}
	case ZelSceneObjectSubType_Mesh:
	{
		ZelSceneObject object =
		    ZelSceneObject_makeMesh(ZelMesh_makeFromJson(ZelType_member(js, "mesh")),
		                            ZelShader_makeFromJson(ZelType_member(js, "shader")), transform);
		// The maker takes only mesh, shader and transform, so the remaining members are filled in
		// on the finished object.
		object->isRealSize = ZelBoolean_makeFromJson(ZelType_member(js, "isRealSize"));
		object->preservePhysicalSize = ZelBoolean_makeFromJson(ZelType_member(js, "preservePhysicalSize"));
		// The writer leaves out the normal blend mode, so an absent member has to keep whatever
		// ZelSceneObject_makeMesh set. Reading back what was written relies on that being
		// ZelBlendMode_Normal.
		if (json_object *blendMode = ZelType_member(js, "blendMode"))
			object->blendMode = ZelBlendMode_makeFromJson(blendMode);
		ZelSceneObject_setName(object, ZelText_makeFromJson(ZelType_member(js, "name")));
		return object;
	}
	case ZelSceneObjectSubType_PerspectiveCamera:
		return ZelSceneObject_makePerspectiveCamera(ZelText_makeFromJson(ZelType_member(js, "name")), transform,
		                                            number(js, "cameraFieldOfView"), number(js, "cameraDistanceMin"),
		                                            number(js, "cameraDistanceMax"));
	case ZelSceneObjectSubType_StereoCamera:
		return ZelSceneObject_makeStereoCamera(ZelText_makeFromJson(ZelType_member(js, "name")), transform,
		                                       number(js, "cameraFieldOfView"), number(js, "cameraDistanceMin"),
		                                       number(js, "cameraDistanceMax"), number(js, "cameraConfocalDistance"),
		                                       number(js, "cameraIntraocularDistance"));
	case ZelSceneObjectSubType_OrthographicCamera:
		return ZelSceneObject_makeOrthographicCamera(ZelText_makeFromJson(ZelType_member(js, "name")), transform,
		                                             number(js, "cameraWidth"), number(js, "cameraDistanceMin"),
		                                             number(js, "cameraDistanceMax"));
	case ZelSceneObjectSubType_FisheyeCamera:
		// A fisheye camera takes vignette values in place of the near and far distances, and the
		// writer leaves those distances out for it as well.
		return ZelSceneObject_makeFisheyeCamera(ZelText_makeFromJson(ZelType_member(js, "name")), transform,
		                                        number(js, "cameraFieldOfView"), number(js, "cameraVignetteWidth"),
		                                        number(js, "cameraVignetteSharpness"));
	case ZelSceneObjectSubType_AmbientLight:
		// The transform read above is dropped: an ambient light has no place or direction, and the
		// writer omits it.
		return ZelSceneObject_makeAmbientLight(lightColor, number(js, "lightBrightness"));
	case ZelSceneObjectSubType_PointLight:
		// Only the position of the transform is kept.
		return ZelSceneObject_makePointLight(lightColor, number(js, "lightBrightness"), transform.translation,
		                                     number(js, "lightRange"), number(js, "lightSharpness"));
	case ZelSceneObjectSubType_SpotLight:
		// Unlike a point light, a spotlight needs the whole transform, since its direction is
		// derived from it.
		return ZelSceneObject_makeSpotlight(lightColor, number(js, "lightBrightness"), transform,
		                                    number(js, "lightCone"), number(js, "lightRange"),
		                                    number(js, "lightSharpness"));
	case ZelSceneObjectSubType_Text:
	{
		json_object *fontJs = ZelType_member(js, "textFont");
		json_object *wrapJs = ZelType_member(js, "textWrapWidth");
		// An absent font means the default one, and an absent wrap width means infinity, not the 0
		// that number() would give. The width goes through ZelReal both here and in the writer, so
		// change the two together.
		ZelSceneObject object =
		    ZelSceneObject_makeText(ZelText_makeFromJson(ZelType_member(js, "text")),
		                            fontJs ? ZelFont_makeFromJson(fontJs) : ZelFont_makeDefault(),
		                            ZelBoolean_makeFromJson(ZelType_member(js, "textScaleWithScene")),
		                            wrapJs ? float(ZelReal_makeFromJson(wrapJs)) : INFINITY);
		// ZelSceneObject_makeText takes neither a transform nor a mesh, so both are set once the
		// object exists.
		object->transform = transform;
		ZelSceneObject_setMesh(object, ZelMesh_makeFromJson(ZelType_member(js, "mesh")));
		return object;
	}
	case ZelSceneObjectSubType_Empty:
		break;
	}
	// Reached for the empty kind and for a value that matches no case.
	return nullptr;
}

std::string cameraSummary(ZelSceneObject object)
{
	const ZelTransform &transform = object->transform;
	bool euler = transform.type == ZelTransformTypeEuler;
	// An Euler transform holds radians, shown here as degrees with the sign reversed: an x of 0.5
	// is shown as about -28.65. Other transform types show their target point instead, and the
	// label in the text changes with it.
	ZelPoint3d direction = euler ? ZelPoint3d_make(transform.euler.x * -57.29578f, transform.euler.y * -57.29578f,
	                                               transform.euler.z * -57.29578f)
	                             : transform.target;
	// The field of view serves the perspective, stereo and fisheye kinds. Only the orthographic
	// branch replaces the number as well as the unit, using the comma operator to keep both
	// assignments under its condition.
	float value = object->kind.camera.fieldOfView;
	const char *unit = "° field of view";
	if (object->type == ZelSceneObjectSubType_StereoCamera)
		unit = "° field of view (stereoscopic)";
	else if (object->type == ZelSceneObjectSubType_OrthographicCamera)
		value = object->kind.camera.width, unit = " unit width";
	else if (object->type == ZelSceneObjectSubType_FisheyeCamera)
		unit = "° field of view (fisheye)";
	// The temporary strings behind the c_str() calls live until the end of this full expression,
	// so the text is formatted before they go. Storing one of those pointers in a variable first
	// would leave it dangling.
	return taken(ZelText_format(
	    "<div>%s named \"%s\"</div><div>At (%s)</div><div>%s (%s)</div><div>%g%s</div><div>Shows objects between "
	    "depth %g and %g</div>",
	    capitalizedTypeName(object->type).c_str(), escaped(object->name).c_str(),
	    taken(ZelPoint3d_getSummary(transform.translation)).c_str(), euler ? "Rotated" : "Target",
	    taken(ZelPoint3d_getSummary(direction)).c_str(), value, unit, object->kind.camera.distanceMin,
	    object->kind.camera.distanceMax));
}

std::string lightSummary(ZelSceneObject object)
{
	const auto &light = object->kind.light;
	// These stay empty for kinds that lack the part, so the final format can always take both. An
	// ambient light fills neither, a point light the position, a spotlight both.
	std::string position, direction;
	if (object->type != ZelSceneObjectSubType_AmbientLight)
		position = taken(ZelText_format("<div>Position (%s)</div><div>Range %g units (%g sharpness)</div>",
		                                taken(ZelPoint3d_getSummary(object->transform.translation)).c_str(),
		                                light.range, light.sharpness));
	// The cone is stored in radians and shown in degrees: 0.5 prints as 28.6479.
	if (object->type == ZelSceneObjectSubType_SpotLight)
		direction =
		    taken(ZelText_format("<div>Direction (%s)</div><div>Cone %g°</div>",
		                         taken(ZelPoint3d_getSummary(ZelTransform_getDirection(object->transform))).c_str(),
		                         light.cone * 180 / 3.141592653589793));
	return taken(ZelText_format(
	    "<div>%s</div><div>Color %s</div><div>Brightness %g</div>%s%s", capitalizedTypeName(object->type).c_str(),
	    taken(ZelColor_getShortSummary(light.color)).c_str(), light.brightness, position.c_str(), direction.c_str()));
}

// Serves the kinds ZelSceneObject_getSummary has not sent elsewhere, chiefly groups and meshes.
// The object's own vertex and element counts are shown every time; totals over the tree are added
// only when it has children.
std::string treeSummary(ZelSceneObject object)
{
	std::string named = object->name ? "<div>Object named \"" + escaped(object->name) + "\"</div>" : "";
	ZelList_ZelSceneObject children = ZelSceneObject_getChildObjects(object);
	long childCount = (long)ZelListGetCount_ZelSceneObject(children);
	std::string totals;
	if (childCount > 0)
	{
		unsigned long descendants = 0, vertices = 0, elements = 0;
		// The three counters are filled through the pointers.
		ZelSceneObject_getStatistics(object, &descendants, &vertices, &elements);
		totals = taken(ZelText_format("<div>%ld descendant%s</div><div>Total, including descendants:</div><div>%ld "
		                              "vertices, %ld elements</div>",
		                              (long)descendants, descendants == 1 ? "" : "s", (long)vertices, (long)elements));
	}
	// The names of the tree's shaders, each once, in walk order.
	std::vector<std::string> shaderNames;
	ZelSceneObject_visit(object,
	                     [&shaderNames](ZelSceneObject o, const float *)
	                     {
		                     // The search compares a std::string with each name, so it goes by
		                     // content and not by pointer. Different shaders sharing a name give
		                     // one entry: "a", "b", "a" lists a and b. Objects without a shader,
		                     // or with an unnamed one, add nothing.
		                     if (o->shader && o->shader->name &&
		                         std::find(shaderNames.begin(), shaderNames.end(), o->shader->name) ==
		                             shaderNames.end())
			                     shaderNames.push_back(o->shader->name);
		                     return true;
	                     });
	std::string shaders;
	// Without this test a tree with no named shaders would show a heading over an empty list.
	if (!shaderNames.empty())
	{
		shaders = "<div>Shaders:<ul>";
		for (const std::string &name : shaderNames)
			shaders += "<li>" + escaped(name.c_str()) + "</li>";
		shaders += "</ul></div>";
	}
	// Variable arguments are not converted to match the format, so each count is cast to the exact
	// type its specifier expects.
	return taken(ZelText_format("%s<div>%ld vertices, %ld elements</div><div>%s</div><div>ID %lld</div><div>%ld "
	                            "child object%s</div>%s%s",
	                            named.c_str(), (long)ZelSceneObject_getVertexCount(object),
	                            (long)ZelSceneObject_getElementCount(object),
	                            taken(ZelTransform_getSummary(object->transform)).c_str(), (long long)object->id,
	                            childCount, childCount == 1 ? "" : "s", totals.c_str(), shaders.c_str()));
}

// Prints the object's line first and then its children one level deeper, so the number of leading
// tabs equals the depth. Nothing records which objects were visited, so the objects must form a
// tree without cycles.
void dumpAt(ZelSceneObject object, int depth)
{
	std::string indent(size_t(depth), '\t');
	// Covers a null passed to ZelSceneObject_dump as well as a null entry in a child list.
	if (!object)
	{
		fprintf(stderr, "%sno object\n", indent.c_str());
		return;
	}
	std::string line = indent + taken(ZelText_format("%s \"%s\" (%s) ", typeName(object->type),
	                                                 object->name ? object->name : "(no name)",
	                                                 taken(ZelTransform_getSummary(object->transform)).c_str()));
	// A missing shader and an unnamed one both print an empty name; the pointer after it tells
	// them apart.
	if (object->type == ZelSceneObjectSubType_Mesh)
		line += taken(ZelText_format(
		    "%lu vertices, %lu elements, shader '%s' (%p)", (unsigned long)ZelSceneObject_getVertexCount(object),
		    (unsigned long)ZelSceneObject_getElementCount(object),
		    object->shader && object->shader->name ? object->shader->name : "", (void *)object->shader));
	// The line is passed as an argument and not as the format, so a percent sign in an object's
	// name is printed as it stands.
	fprintf(stderr, "%s\n", line.c_str());
	ZelListForeach_ZelSceneObject(ZelSceneObject_getChildObjects(object),
	                              [depth](ZelSceneObject child)
	                              {
		                              dumpAt(child, depth + 1);
		                              return true;
	                              });
}
} // namespace

// Writes the members that belong to the object's kind and leaves out absent pointers. The caller
// owns the returned JSON object and releases it with json_object_put. A null object gives null.
extern "C" json_object *ZelSceneObject_getJson(ZelSceneObject object)
{
	if (!object)
		return nullptr;
	ZelSceneObjectSubType type = object->type;
	json_object *js = json_object_new_object();
	// JSON integers are signed in this call, so an id with its top bit set is written as a
	// negative number. The cast back in ZelSceneObject_makeFromJson restores it: the largest
	// 64-bit id is written as -1 and returns unchanged.
	add(js, "id", json_object_new_int64((int64_t)object->id));
	add(js, "type", json_object_new_string(typeName(type)));
	if (type == ZelSceneObjectSubType_Group && object->kind.group.childObjects)
		add(js, "childObjects", ZelList_ZelSceneObject_getJson(object->kind.group.childObjects));
	if ((type == ZelSceneObjectSubType_Mesh || type == ZelSceneObjectSubType_Text) && object->mesh)
		add(js, "mesh", ZelMesh_getJson(object->mesh));
	if (type == ZelSceneObjectSubType_Mesh)
	{
		if (object->shader)
			add(js, "shader", ZelShader_getJson(object->shader));
		add(js, "isRealSize", json_object_new_boolean(object->isRealSize));
		add(js, "preservePhysicalSize", json_object_new_boolean(object->preservePhysicalSize));
		// Normal is the unwritten default, which the reader expects when the member is absent.
		if (object->blendMode != ZelBlendMode_Normal)
			add(js, "blendMode", ZelBlendMode_getJson(object->blendMode));
	}
	// This only names the camera part of the object. Its fields are read solely under the type
	// tests that follow, and the same goes for the light part further down.
	const auto &camera = object->kind.camera;
	if (type == ZelSceneObjectSubType_PerspectiveCamera || type == ZelSceneObjectSubType_StereoCamera ||
	    type == ZelSceneObjectSubType_OrthographicCamera)
	{
		addNumber(js, "cameraDistanceMin", camera.distanceMin);
		addNumber(js, "cameraDistanceMax", camera.distanceMax);
	}
	// An orthographic camera is left out here because its view is given by a width, written below.
	if (type == ZelSceneObjectSubType_PerspectiveCamera || type == ZelSceneObjectSubType_StereoCamera ||
	    type == ZelSceneObjectSubType_FisheyeCamera)
		addNumber(js, "cameraFieldOfView", camera.fieldOfView);
	if (type == ZelSceneObjectSubType_StereoCamera)
	{
		addNumber(js, "cameraConfocalDistance", camera.confocalDistance);
		addNumber(js, "cameraIntraocularDistance", camera.intraocularDistance);
	}
	if (type == ZelSceneObjectSubType_OrthographicCamera)
		addNumber(js, "cameraWidth", camera.width);
	if (type == ZelSceneObjectSubType_FisheyeCamera)
	{
		addNumber(js, "cameraVignetteWidth", camera.vignetteWidth);
		addNumber(js, "cameraVignetteSharpness", camera.vignetteSharpness);
	}
	const auto &light = object->kind.light;
	if (ZelSceneObject_isLight(type))
	{
		add(js, "lightColor", ZelColor_getJson(light.color));
		addNumber(js, "lightBrightness", light.brightness);
	}
	if (type == ZelSceneObjectSubType_PointLight || type == ZelSceneObjectSubType_SpotLight)
	{
		addNumber(js, "lightRange", light.range);
		addNumber(js, "lightSharpness", light.sharpness);
	}
	if (type == ZelSceneObjectSubType_SpotLight)
		addNumber(js, "lightCone", light.cone);
	if (type == ZelSceneObjectSubType_Text)
	{
		const auto &text = object->kind.text;
		if (text.text)
			add(js, "text", ZelText_getJson(text.text));
		add(js, "textFont", ZelFont_getJson(text.font));
		add(js, "textScaleWithScene", json_object_new_boolean(text.scaleWithScene));
		// Uses ZelReal and not addNumber, to match the reader. The width can be infinite, for
		// which JSON has no number.
		add(js, "textWrapWidth", ZelReal_getJson(text.wrapWidth));
	}
	// Written for any kind that has a name, though the reader takes it only for meshes and
	// cameras.
	if (object->name)
		add(js, "name", ZelText_getJson(object->name));
	// A point light writes its full transform here, of which the reader uses only the translation.
	if (type != ZelSceneObjectSubType_AmbientLight)
		add(js, "transform", ZelTransform_getJson(object->transform));
	return js;
}

extern "C" ZelSceneObject ZelSceneObject_makeFromJson(json_object *js)
{
	json_object *typeJs = ZelType_member(js, "type");
	// The type test matters because json_object_get_string also returns text for values that are
	// not strings, namely their serialized form.
	if (!typeJs || !json_object_is_type(typeJs, json_type_string))
		return nullptr;
	const char *name = json_object_get_string(typeJs);
	// The search starts at 1, so "empty" is refused like an unknown name and gives null. The
	// comparison is case-sensitive. The index found is the enum value: "mesh" stops at 2.
	unsigned int type = 1;
	while (type < typeCount && strcmp(name, typeNames[type]) != 0)
		++type;
	if (type == typeCount)
		return nullptr;
	ZelSceneObject object = makeFromJsonOfType(js, (ZelSceneObjectSubType)type);
	json_object *idJs = ZelType_member(js, "id");
	// Done after the maker has run, so the id from the JSON is the one applied last. An absent id
	// is passed on as 0.
	ZelSceneObject_setId(object, idJs ? (uint64_t)json_object_get_int64(idJs) : 0);
	return object;
}

ZEL_TYPE_STRING_FORMS(ZelSceneObject, ZelSceneObject)

extern "C" char *ZelSceneObject_getSummary(ZelSceneObject object)
{
	// Handling null here lets the summary helpers below use the object without checking it.
	if (!object || object->type == ZelSceneObjectSubType_Empty)
		return ZelType_copySummary("No object");
	std::string summary;
	if (ZelSceneObject_isCamera(object->type))
		summary = cameraSummary(object);
	else if (ZelSceneObject_isLight(object->type))
		summary = lightSummary(object);
	else if (object->type == ZelSceneObjectSubType_Text)
		summary = taken(ZelText_format(
		    "<div>\"%s\"</div><div>%sat (%g,%g)</div><div>ID %llu</div>", escaped(object->kind.text.text).c_str(),
		    taken(ZelFont_getSummary(object->kind.text.font)).c_str(), object->transform.translation.x,
		    object->transform.translation.y, (unsigned long long)object->id));
	else
		summary = treeSummary(object);
	// The local string ends with this function, so the caller gets a copy that outlives it.
	return ZelType_copySummary(summary.c_str());
}

extern "C" void ZelSceneObject_dump(ZelSceneObject object)
{
	// Depth 0 puts the root at the left margin.
	dumpAt(object, 0);
}
