// libFuzzer target for the wire parser: any bytes, as a stream of frames and
// as the payload of each message type, must be refused or accepted without
// reading out of bounds, overflowing or allocating without a limit.
#include "ZelNdiWire.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string error;
	zelndi::parseStream(data, size, error);
	if (size > 0)
	{
		auto type = static_cast<zelndi::MessageType>(1 + data[0] % static_cast<unsigned>(zelndi::kLastMessageType));
		zelndi::decodePayload(type, data + 1, size - 1, error);
	}
	if (size >= zelndi::kHeaderSize)
	{
		zelndi::Header header;
		if (zelndi::parseHeader(data, header, error) && header.length > zelndi::maxPayload(header.type))
			__builtin_trap(); // the header check is what bounds every allocation
	}
	return 0;
}
