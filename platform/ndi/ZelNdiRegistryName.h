// The registry's address as ZEL_NDI_REGISTRY (or ndi-registry's --address)
// gives it, "host:port", with a host name looked up off the caller's thread.
//
// A name service that does not answer (a studio machine at boot, a resolver
// not reachable yet) holds getaddrinfo for as long as the resolver's own time
// limits say, tens of seconds with its retries, and nothing interrupts it. So
// each name is looked up on a thread of its own, named "zel.ndi.lookup" and
// detached: nothing waits for it, a program that stops while a lookup is
// under way ends at once, and what the lookup finds then is dropped with the
// process. Its state is shared with the thread and goes with the last of
// them. The thread ends with the name's last holder: once the RegistryName
// is gone it looks up no more (a lookup under way is let finish and its
// answer dropped). A lookup thread that can't be made leaves the name
// Waiting, and a read or a wait tries to make it again every retry.
//
// What the address is, as read():
//   Looking  the first lookup has not answered yet (for at most
//            kNameAnswerTime; after that it is Waiting).
//   Known    the host is a dotted IPv4 address, or the name resolved to
//            exactly one. Final: a program keeps one registry.
//   Refused  the text is malformed, or the first answer says that the name
//            can't be used: it does not exist, or has no IPv4 address, or
//            several (programs that picked differently would serve and use
//            registries of their own). Final.
//   Waiting  no usable answer yet: the name service failed for the time
//            being (EAI_AGAIN, or the lookup could not be made), or its first
//            lookup did not answer within kNameAnswerTime. The name is looked
//            up again kNameRetryTime after each answer, never two lookups at
//            once, until it resolves; once waiting, an answer that refuses the
//            name is waited past as well (the program started without the
//            name and goes on).
#pragma once

#include "ZelNdiNet.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelndi
{

// How long a lookup has to answer before the program goes on without the
// name (the time the registry has to answer), and the pause between lookups
// while it waits (the registry's heartbeat).
constexpr std::chrono::milliseconds kNameAnswerTime{3000};
constexpr std::chrono::milliseconds kNameRetryTime{1000};

struct RegistryAddress
{
	enum class State
	{
		Looking,
		Known,
		Refused,
		Waiting,
	};
	State state = State::Looking;
	std::string name;  // the host as given
	std::string host;  // Known: the dotted IPv4 address
	uint16_t port = 0; // as given (0 when the text has none)
	// Refused: why, to follow the quoted text ("names a host, ..."). Waiting:
	// why the name is not resolved yet ("the name service failed for now
	// (...)").
	std::string why;
	bool isFinal() const { return state == State::Known || state == State::Refused; }
};

class RegistryName
{
  public:
	// Starts on `text`: a malformed text is refused and a dotted address known
	// at once; a host name is looked up with `resolve` on a thread of its
	// own, every `retry` while it waits.
	explicit RegistryName(const std::string &text, AddressResolver resolve = resolveIPv4,
	                      std::chrono::milliseconds retry = kNameRetryTime);
	// Its lookup thread, if any, looks up no more.
	~RegistryName();
	RegistryName(const RegistryName &) = delete;
	RegistryName &operator=(const RegistryName &) = delete;
	// The process's one for `text`: made on first use and kept; a new text
	// takes the place of the last one (each setting's value is looked up once).
	static std::shared_ptr<RegistryName> forText(const std::string &text);

	// What is known now; never waits.
	RegistryAddress read();
	// Waits until what read() gives differs from `since` (an answer, or the
	// first lookup's time running out), or `stop` (when given, asked every
	// few milliseconds) says to stop waiting, and returns read(). A final
	// `since` is returned at once.
	RegistryAddress waitForChange(const RegistryAddress &since, const std::function<bool()> &stop = {});

  private:
	struct Shared;
	// The lookup thread's body: looks the name up until it is known or
	// refused, or its holder is gone.
	static void lookUp(std::shared_ptr<Shared> shared);
	std::shared_ptr<Shared> shared;
};

} // namespace zelndi
