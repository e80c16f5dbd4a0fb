// Discovery: a small registry of announced senders, reached over TCP.
//
// Every process that uses the library keeps one connection to the registry
// (RegistryClient). The first process that finds no registry at the configured
// address serves it from a thread of its own; when that process ends, its
// clients see their connections close, race to bind the address (the one that
// wins serves), connect again and announce their senders again, all within
// well under a second. A standalone program can serve it too (tools/ndi-registry).
//
// Messages are JSON texts carried in Registry frames (ZelNdiWire.h):
//   client -> registry  {"op":"hello"}
//                       {"op":"announce","id":7,"name":"cam","url":"127.0.0.1:40001",
//                        "groups":["public"],"host":"studio-a","relay":false}
//                       {"op":"withdraw","id":7}
//                       {"op":"ping"}
//   registry -> client  {"op":"sources","sources":[{"name":..,"url":..,"groups":[..],"host":..,"relay":..},..]}
//                       {"op":"pong"}
// The registry sends the whole list after hello and after every change. A
// client pings a connection that has been quiet for a second; the registry
// answers with a pong unless a list is already on its way. A connection that
// closes withdraws everything it announced. A malformed message closes only
// the connection it came on.
//
// The registry's address may be a host name: the client waits for its lookup
// (which the program does not), saying so once, and connects once it
// resolves. Senders announced meanwhile are announced then.
//
// "relay" says whether the sender relays another one (a relay's output). It
// came after the other members: a peer of an older version neither sends it
// nor reads it, so an entry without it (or with one that is not a boolean)
// is listed as one that does not say, and passed on so.
#pragma once

#include "ZelNdiLib.h"
#include "ZelNdiNet.h"
#include "ZelThread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelndi
{

struct SourceEntry
{
	std::string name;                // as the sender announced it
	std::string url;                 // "host:port"
	std::vector<std::string> groups; // lower case
	std::string host;                // the sender's host identity
	ZelNdi_Relaying relaying = ZelNdi_Relaying_unsaid;
	std::string fullName() const { return host + " (" + name + ")"; }
};

// Splits "a, B,,c" into {"a","b","c"}: trimmed, lower case, empty parts left
// out; nothing at all gives {"public"}.
std::vector<std::string> parseGroups(const char *groups);

// Serves the registry at host:port until the process ends. False when the
// address can't be bound (someone else serves it), with errno kept.
bool startRegistryInProcess(const std::string &host, uint16_t port);
// Serves the registry on the calling thread until stopFd (when not -1) is
// readable: then it closes every connection and returns true. False, at once,
// when the address can't be bound (errno kept). listening, if given, is
// called once the address is bound and connections are taken.
bool runRegistry(const std::string &host, uint16_t port, const std::function<void()> &listening = nullptr,
                 int stopFd = -1);

class RegistryClient
{
  public:
	// The process's client, started on first use and kept until the process ends.
	static RegistryClient &instance();

	// Announces a sender; the id withdraws it.
	uint64_t announce(const SourceEntry &entry);
	void withdraw(uint64_t id);

	// The registry's current list and the generation it belongs to; the
	// generation grows with every list the registry sends.
	std::vector<SourceEntry> sources(uint64_t *generation = nullptr);
	// Waits until the generation is past since or the deadline passes.
	bool waitForChange(uint64_t since, std::chrono::steady_clock::time_point deadline);
	// Waits until the registry has answered (a list came from it) or can't
	// be asked: what listens at its address does not answer or speaks
	// another protocol. True when it answered; else false after the
	// deadline at most, with why (the last problem met, "" for none).
	bool waitForAnswer(std::chrono::steady_clock::time_point deadline, std::string &why);

  private:
	RegistryClient();
	void run();
	// Waits until the registry's address is known (a host name may take its
	// time, see ZelNdiRegistryName.h), saying once that it waits and why, and
	// sets `address`; false when the name is refused.
	bool awaitAddress();
	void handle(const std::string &json);
	void cantAsk(const std::string &why, bool final);
	bool sendLocked(const std::vector<uint8_t> &frame);

	Settings settings;
	// The registry's dotted IPv4 address, once known (only the client's
	// thread uses it).
	std::string address;
	std::mutex mutex;
	std::condition_variable changed;
	std::map<uint64_t, SourceEntry> announced;
	uint64_t nextId = 1;
	std::vector<SourceEntry> list;
	uint64_t generation = 0;
	// Why the registry could not be asked, last time it could not: "" while
	// nothing went wrong; cannotAsk once it failed to answer or spoke
	// another protocol, until a list comes.
	std::string problem;
	bool cannotAsk = false;
	int fd = -1;
	ZelRetriedThread thread;
};

} // namespace zelndi
