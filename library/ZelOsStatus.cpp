// Status code texts: one table of the known codes, then the four-character
// and decimal forms.
#include "ZelOsStatus.h"

#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <cstring>

// Turns a 32-bit status code into a text in three attempts: an exact match in a constant table,
// then the code's four bytes read as characters, then the plain decimal number. The order matters,
// because the table also holds codes that would pass as four characters, and those must get their
// sentence before the character form is tried. The table is the only data the calls share and it
// is never written, so the result depends on the code alone.
ZEL_MODULE_DETAILS(ZelOsStatus, "{\"title\":\"ZelOsStatus\",\"dependencies\":[]}")

namespace
{
// One row of the table. Both members are constant data, so the rows need no setup or release, and
// a new code needs only a new row.
struct KnownStatus
{
	// Signed like the status it is compared with, so negative codes are written as they are and
	// match without a conversion.
	int32_t code;
	// A string literal that lives as long as the program. It must not be freed or handed out
	// directly; ZelOsStatus_getText returns a copy. The code itself is not added to it, so a text
	// that should show its number has to contain it.
	const char *text;
};

// Display errors, media hardware errors (four-character codes), code signing,
// launch, video and file errors, each family in ascending order.
const KnownStatus knownStatuses[] = {
    {0, "(no error)"},
    {1000, "Failure."},
    {1001, "Illegal argument."},
    {1002, "Invalid connection."},
    {1003, "Invalid context."},
    {1004, "Cannot complete."},
    {1006, "Not implemented."},
    {1007, "Range check."},
    {1008, "Type check."},
    {1010, "Invalid operation."},
    {1011, "None available."},
    {560100710, "Not enough buffer space."},
    {560226676, "The CMIOStream doesn't support the requested format."},
    {560227702, "The CMIODeviceID passed to the function doesn't map to a valid CMIODevice."},
    {560492391, "The requested operation can't be completed because the process doesn't have permission."},
    {560947818, "The CMIOObjectID passed to the function doesn't map to a valid CMIOObject."},
    {561211770, "An improperly sized buffer was provided when accessing the data of a property."},
    {561214578, "The CMIODeviceID passed to the function doesn't map to a valid CMIOStream."},
    {561214580, "Codec state error."},
    {1684369017, "The function call failed because because access been suspended by the system."},
    {1852797029, "The requested operation couldn't be completed."},
    {1920298528, "The function call requires that the hardware be stopped but it isn't."},
    {1937010544, "The function call requires that the hardware be running but it isn't."},
    {1970171760, "The device doesn't support the requested operation."},
    {2003329396, "The function call failed while doing something that doesn't provide any error messages."},
    {2003332927, "The object doesn't know about the property at the given address."},
    {-67072, "unimplemented code signing feature"},
    {-67071, "invalid API object reference"},
    {-67070, "invalid or inappropriate API flag(s) specified"},
    {-67069, "a required pointer argument was NULL"},
    {-67068, "cannot find code object on disk"},
    {-67067, "cannot locate guests using this attribute set"},
    {-67066, "given attribute values are invalid"},
    {-67065, "host has no guest with the requested attributes"},
    {-67064, "ambiguous guest specification (host has multiple guests with these attribute values)"},
    {-67063, "code identity has been invalidated"},
    {-67062, "code object is not signed at all"},
    {-67061, "invalid signature (code or signature have been modified)"},
    {-67060, "the code cannot be read by the verifier (file system permissions etc.)"},
    {-67059, "unsupported type or version of signature"},
    {-67058, "a required plist file or resource is malformed"},
    {-67057, "resources are present but not sealed by signature"},
    {-67056, "code has no resources but signature indicates they must be present"},
    {-67055, "the sealed resource directory is invalid"},
    {-67054, "a sealed resource is missing or invalid"},
    {-67053, "invalid resource specification rule(s)"},
    {-67052, "invalid or corrupted code requirement(s)"},
    {-67051, "unsupported type or version of code requirement(s)"},
    {-67050, "code failed to satisfy specified code requirement(s)"},
    {-67049, "object file format unrecognized, invalid, or unsuitable"},
    {-67048, "internal error in Code Signing subsystem"},
    {-67047, "code rejected its host"},
    {-67046, "attempt to specify guest of code that is not a host"},
    {-67045, "invalid or unsupported format for signature"},
    {-67044, "host protocol violation - absolute guest path required"},
    {-67043, "host protocol violation - contradictory hosting modes"},
    {-67042, "host protocol violation - operation not allowed with/for a dedicated guest"},
    {-67041, "host protocol violation - proxy hosting not engaged"},
    {-67040, "host protocol violation - invalid guest state change request"},
    {-67039, "host protocol violation - the given guest is not a guest of the given host"},
    {-67037, "operation inapplicable or not supported for this type of code"},
    {-67036, "signature too large to embed (size limitation of on-disk representation)"},
    {-67035, "host protocol violation - invalid guest hash"},
    {-67034, "the code on disk does not match what is running"},
    {-67033, "permission to use a database denied"},
    {-67032, "cannot access a database"},
    {-67031, "host returned invalid or inconsistent guest attributes"},
    {-67030, "invalid Info.plist (plist or signature have been modified)"},
    {-67029, "the code has no main executable file"},
    {-67028, "bundle format unrecognized, invalid, or unsuitable"},
    {-67027, "no matches for search or update operation"},
    {-67026, "File created by an AppSandbox, exec/open not allowed"},
    {-67025, "presented data is out of date"},
    {-67024, "a system database or file is corrupt"},
    {-67023, "invalid resource directory (directory or signature have been modified)"},
    {-67022, "nested code is unsigned"},
    {-67021, "nested code is modified or invalid"},
    {-67020, "monitor callback returned invalid value"},
    {-67019, "the codesign_allocate helper tool cannot be found or used"},
    {-67018, "vetoed"},
    {-67017, "library validation flag cannot be used with an i386 binary"},
    {-67016, "unsupported resource found (something not a directory, file or symlink)"},
    {-67015, "the main executable or Info.plist must be a regular file (no symlinks, etc.)"},
    {-67014, "unsealed contents present in the bundle root"},
    {-67013, "resource envelope is obsolete (custom omit rules)"},
    {-67012, ".DS_Store files cannot be a symlink "},
    {-67011, "bundle format is ambiguous (could be app or framework)"},
    {-67010, "main executable failed strict validation"},
    {-67009, "embedded framework contains modified or invalid version"},
    {-67008, "unsealed contents present in the root directory of an embedded framework"},
    {-67007, "resource envelope is obsolete (version 1 signature)"},
    {-67006, "operation was terminated by explicit cancellation"},
    {-10829, "The app cannot run simultaneously in two different sessions"},
    {-10828, "The Classic environment was required but is not available"},
    {-10827, "The executable is missing"},
    {-10826, "User doesn't have permission to launch the app (managed networks)"},
    {-10825, "The app cannot run on the current OS version"},
    {-10824, "The item contains no registration info"},
    {-10823, "The extension visibility on this item cannot be changed"},
    {-10822, "The server process (registration and recent items) is not available"},
    {-10821, "The app does not support this scheme"},
    {-10820, "One or more documents are of types (and/or one or more URLs are of schemes) not supported by the target "
             "application"},
    {-10819, "Not registered"},
    {-10818, "Attempted to launch an already launching application"},
    {-10817, "Data error"},
    {-10816, "Data too old"},
    {-10815, "Don't know anything about the type of the item"},
    {-10814, "Application not found (e.g., no application claims the file)"},
    {-10813, "Data unavailable (e.g., no kind string)"},
    {-10812, "Not initialized"},
    {-10811, "Item needs to be an application, but is not"},
    {-10810, "Unexpected internal error"},
    {-10666, "Objective-C garbage collection is no longer supported"},
    {-10665, "The Rosetta environment was required not available"},
    {-10664, "The app is incompatible with the current OS"},
    {-10663, "The attribute is not settable"},
    {-10662, "An item attribute value could not be found with the specified name"},
    {-10661, "No compatible executable was found"},
    {-10660, "The app cannot be run when inside a Trash folder"},
    {-6692, "A scan hasn't completely traversed the CVBufferPool due to a concurrent operation. The client can retry "
            "the scan."},
    {-6691, "A CVBufferPool cannot be created with the given attributes."},
    {-6690, "The allocation for the buffer pool failed. Most likely because of lack of resources. Check if your "
            "parameters are in range."},
    {-6689, "The allocation request failed because it would have exceeded a specified allocation threshold (see "
            "kCVPixelBufferPoolAllocationThresholdKey)."},
    {-6684,
     "The Buffer cannot be used with Metal as either its size, pixelformat or attributes are not supported by Metal."},
    {-6683, "The Buffer cannot be used with OpenGL as either its size, pixelformat or attributes are not supported by "
            "OpenGL."},
    {-6682, "A CVBuffer cannot be created with the given attributes."},
    {-6681, "The requested size (most likely too big) is not supported for the CVBuffer type."},
    {-6680, "The requested pixelformat is not supported for the CVBuffer type."},
    {-6673, "The output callback is not set."},
    {-6672, "The CVDisplayLink has not been started."},
    {-6671, "The CVDisplayLink is already started and running."},
    {-6670, "A CVDisplayLink cannot be created for the given DisplayRef."},
    {-6663, "Unsupported."},
    {-6662, "The allocation for a buffer or buffer pool failed. Most likely because of lack of resources."},
    {-6661, "At least one of the arguments passed in is not valid. Either out of range or the wrong type."},
    {-43, "File not found"},
    {-37, "Bad file name"},
};
} // namespace

// Success has a text too: 0 is in the table and gives "(no error)", so a non-NULL result doesn't
// mean that something failed. For codes outside the table, 1633837924 gives 'abcd' with the
// quotes, and -50 gives -50.
char *ZelOsStatus_getText(int32_t status)
{
	// A plain scan from the start, because the table is sorted only within each family: -67072
	// comes after 2003332927, so a binary search over the whole table would miss entries. The
	// first match wins, which means a second row for the same code would never be reached. The
	// text is duplicated so that the caller gets memory of its own, which can be freed, instead of
	// a pointer to the literal; strdup gives NULL when memory runs out.
	for (const KnownStatus &known : knownStatuses)
		if (known.code == status)
			return strdup(known.text);

	// The bytes are taken from an unsigned copy, so that shifting a negative status brings in
	// zeros and doesn't depend on how signed values are shifted. The conversion keeps the bit
	// pattern: -50 becomes 0xFFFFFFCE.
	const uint32_t bits = (uint32_t)status;
	// The highest byte comes first whatever the machine's byte order. 1633837924 is 0x61626364 and
	// gives a, b, c, d; copying the integer's memory on a little-endian machine would give them
	// reversed.
	const char chars[4] = {char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits)};
	bool printable = true;
	// All four bytes must lie between the space and the tilde, the printable ASCII range, and one
	// failure keeps the flag false for the rest of the loop. A negative status never passes: its
	// top byte is 0x80 or more, which is below 0x20 as a signed char and above 0x7e as an unsigned
	// one. Small positive codes fail on their zero top byte, as 5000, which is 0x00001388, does.
	for (char c : chars)
		printable = printable && c >= 0x20 && c <= 0x7e;
	// The quotes mark the text as a character code and keep a space at either end visible, as in
	// 'abc '. The characters are passed as arguments and not placed in the format, so a percent
	// sign among them is not read as a conversion.
	if (printable)
		return ZelText_format("'%c%c%c%c'", chars[0], chars[1], chars[2], chars[3]);
	// Reached by unknown codes with at least one unprintable byte. The original signed value is
	// printed, not the unsigned copy, so -50 appears as -50 and not as 4294967246.
	return ZelText_format("%d", status);
}
