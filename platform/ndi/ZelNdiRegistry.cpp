#include "ZelNdiRegistry.h"

#include "ZelLog.h"
#include "ZelNdiRegistryName.h"
#include "ZelThread.h"

#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelndi
{

namespace
{

constexpr size_t kMaxEntriesPerClient = 1024;
constexpr size_t kMaxGroups = 64;
// Clients served at once: a quarter of the process's descriptors (the
// registry lives inside a program that needs the rest), within these bounds.
constexpr size_t kFewestClients = 16, kMostClients = 1024;
// A client's messages are small: an announcement with the longest name, host
// and groups, every byte escaped, stays well below this.
constexpr uint32_t kMaxRequestBytes = 128u << 10;
// Unfinished messages from all clients together.
constexpr size_t kMaxBufferedInput = 4u << 20;
// Lists waiting to be sent, to all clients together (each client holds at most
// the rest of one list and the newest).
constexpr size_t kMaxQueuedOutput = 64u << 20;
// A connection must say something (hello or an announcement) this soon after
// it is made, finish a message this soon after it began, and take a list this
// soon after it was queued.
constexpr std::chrono::seconds kFirstMessageTime{5}, kPartialMessageTime{5}, kUnreadOutputTime{10};
// A client speaks as it connects: when the registry is full, one that has
// said nothing for this long makes room for a new connection.
constexpr std::chrono::seconds kSilenceBeforeEviction{1};
// A registry answers a client's hello with its list at once; one that has not
// within this time does not answer (a stopped process still takes
// connections), and the client tries again. A connection quiet for
// kHeartbeatMs gets a ping, which is answered (with a pong, or whatever was
// on its way) within the same time, or the client says the registry does
// not answer, keeps the connection and says so again when it answers.
constexpr int kRegistryAnswerMs = 3000;
constexpr int kHeartbeatMs = 1000;
// Pauses of the listener when accepting fails for want of descriptors.
constexpr std::chrono::milliseconds kFirstRest{50}, kLongestRest{1000};

size_t clientLimit()
{
	rlimit limit;
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
		return kMostClients;
	return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), kFewestClients, kMostClients);
}

struct JsonRef
{
	json_object *p;
	explicit JsonRef(json_object *p) : p(p) {}
	~JsonRef() { json_object_put(p); }
	JsonRef(const JsonRef &) = delete;
	JsonRef &operator=(const JsonRef &) = delete;
};

json_object *parseJson(const std::string &text)
{
	json_tokener *tokener = json_tokener_new();
	json_object *object = json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size()));
	bool complete =
	    json_tokener_get_error(tokener) == json_tokener_success && json_tokener_get_parse_end(tokener) == text.size();
	json_tokener_free(tokener);
	if (!complete)
	{
		json_object_put(object);
		return nullptr;
	}
	return object;
}

bool getString(json_object *object, const char *key, size_t limit, std::string &out)
{
	json_object *value;
	if (!json_object_object_get_ex(object, key, &value) || !json_object_is_type(value, json_type_string))
		return false;
	size_t length = static_cast<size_t>(json_object_get_string_len(value));
	const char *text = json_object_get_string(value);
	if (length > limit || memchr(text, 0, length))
		return false;
	out.assign(text, length);
	return true;
}

json_object *entryJson(const SourceEntry &e)
{
	json_object *o = json_object_new_object();
	json_object_object_add(o, "name", json_object_new_string_len(e.name.data(), static_cast<int>(e.name.size())));
	json_object_object_add(o, "url", json_object_new_string_len(e.url.data(), static_cast<int>(e.url.size())));
	json_object *groups = json_object_new_array();
	for (const std::string &g : e.groups)
		json_object_array_add(groups, json_object_new_string_len(g.data(), static_cast<int>(g.size())));
	json_object_object_add(o, "groups", groups);
	json_object_object_add(o, "host", json_object_new_string_len(e.host.data(), static_cast<int>(e.host.size())));
	if (e.relaying != ZelNdi_Relaying_unsaid)
		json_object_object_add(o, "relay", json_object_new_boolean(e.relaying == ZelNdi_Relaying_yes));
	return o;
}

// Reads one entry as announced or listed; false when anything is missing or
// out of bounds.
bool entryFromJson(json_object *o, SourceEntry &e)
{
	std::string host;
	uint16_t port;
	if (!getString(o, "name", kMaxNameBytes, e.name) || e.name.empty() || !getString(o, "url", 64, e.url) ||
	    !parseHostPort(e.url, host, port) || !getString(o, "host", kMaxNameBytes, e.host) || e.host.empty())
		return false;
	json_object *groups;
	if (!json_object_object_get_ex(o, "groups", &groups) || !json_object_is_type(groups, json_type_array))
		return false;
	size_t count = json_object_array_length(groups);
	if (count == 0 || count > kMaxGroups)
		return false;
	e.groups.clear();
	for (size_t i = 0; i < count; ++i)
	{
		json_object *g = json_object_array_get_idx(groups, i);
		if (!json_object_is_type(g, json_type_string) || json_object_get_string_len(g) < 1 ||
		    json_object_get_string_len(g) > 256)
			return false;
		e.groups.push_back(parseGroups(json_object_get_string(g)).front());
	}
	json_object *relay;
	e.relaying = ZelNdi_Relaying_unsaid;
	if (json_object_object_get_ex(o, "relay", &relay) && json_object_is_type(relay, json_type_boolean))
		e.relaying = json_object_get_boolean(relay) ? ZelNdi_Relaying_yes : ZelNdi_Relaying_no;
	return true;
}

std::string toText(json_object *o)
{
	return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
}

// Bytes an entry takes in the registry's list message, its comma included.
size_t listedBytes(const SourceEntry &e)
{
	JsonRef o(entryJson(e));
	return toText(o.p).size() + 1;
}

bool entryLess(const SourceEntry &a, const SourceEntry &b)
{
	std::string fa = a.fullName(), fb = b.fullName();
	return fa != fb ? fa < fb : a.url < b.url;
}

// The registry itself: one thread, one poll loop over every connection.
//
// Every connection is held to deadlines (its first message, each message it
// has begun, each list it has yet to take), and what it may make the registry
// hold is bounded: one unfinished request of at most kMaxRequestBytes, the
// rest of one list and the newest one. When it serves as many clients as it
// may, or accepting fails for want of descriptors, it stops accepting for a
// while instead of accepting and closing in a loop; its repeated complaints
// are rate-limited. The source list must fit one message: each announcing
// client has an equal share of it, and when it is full the client over its
// share is the one refused.
class RegistryServer
{
  public:
	explicit RegistryServer(int listenFd, int stopFd = -1)
	    : listenFd(listenFd), stopFd(stopFd), graceUntil(Clock::now() + kGrace)
	{
	}
	~RegistryServer()
	{
		for (auto &[id, c] : clients)
			close(c.fd);
	}
	RegistryServer(const RegistryServer &) = delete;
	RegistryServer &operator=(const RegistryServer &) = delete;

	// Serves until stopFd is readable.
	void run()
	{
		for (;;)
		{
			auto now = Clock::now();
			std::vector<pollfd> fds;
			std::vector<uint64_t> ids;
			bool listening = mayAccept(now);
			fds.push_back({listenFd, static_cast<short>(listening ? POLLIN : 0), 0});
			for (auto &[id, c] : clients)
			{
				fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.size() > c.outAt ? POLLOUT : 0)), 0});
				ids.push_back(id);
			}
			// The stop descriptor comes last; poll skips a negative one.
			fds.push_back({stopFd, POLLIN, 0});
			int ready = poll(fds.data(), fds.size(), timeoutUntilNextDeadline(now));
			if (ready < 0 && errno != EINTR)
			{
				ZEL_LOG("Error: The NDI registry stopped: poll failed: %s", strerror(errno));
				return;
			}
			if (ready > 0 && fds.back().revents)
				return;
			fds.pop_back();
			now = Clock::now();
			if (inGrace && now >= graceUntil)
			{
				inGrace = false;
				listChanged = true;
			}
			if (ready > 0 && fds[0].revents & POLLIN)
				acceptClient(now);
			for (size_t i = 1; ready > 0 && i < fds.size(); ++i)
			{
				auto it = clients.find(ids[i - 1]);
				if (it == clients.end())
					continue;
				if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !readFrom(it->second, now))
				{
					drop(it->first);
					continue;
				}
				if ((fds[i].revents & POLLOUT) && !writeTo(it->second, now))
					drop(it->first);
			}
			enforceDeadlines(now);
			if (listChanged && !inGrace)
			{
				listChanged = false;
				broadcast(now);
			}
		}
	}

  private:
	struct Client
	{
		int fd;
		std::string peer;
		Clock::time_point connected;
		bool spoke = false; // a whole message has arrived
		std::vector<uint8_t> in;
		std::optional<Clock::time_point> partialSince;
		// The list being sent (from outAt), and the newest list after it.
		std::vector<uint8_t> out, next;
		size_t outAt = 0;
		Clock::time_point outSince;
		bool subscribed = false;
		std::map<int64_t, SourceEntry> entries;
		size_t listed = 0; // bytes of its entries in the list message
	};

	// The client that has said nothing for longest, if that is long enough to
	// make room for another; clients.end() if none.
	std::map<uint64_t, Client>::iterator silentLongest(Clock::time_point now)
	{
		auto found = clients.end();
		for (auto it = clients.begin(); it != clients.end(); ++it)
			if (!it->second.spoke && now - it->second.connected >= kSilenceBeforeEviction &&
			    (found == clients.end() || it->second.connected < found->second.connected))
				found = it;
		return found;
	}

	bool evictSilent(Clock::time_point now, const char *why)
	{
		auto it = silentLongest(now);
		if (it == clients.end())
			return false;
		bad(it->second, why);
		drop(it->first);
		return true;
	}

	// Whether the listener is polled: not while the registry is full of
	// clients that have spoken, nor for a moment after accepting failed for
	// want of descriptors.
	bool mayAccept(Clock::time_point now)
	{
		if (now < restUntil)
			return false;
		if (clients.size() < clientLimit() || silentLongest(now) != clients.end())
		{
			toldFull = false;
			return true;
		}
		if (!toldFull)
			ZEL_LOG("Warning: The NDI registry serves %zu clients, as many as it may; new connections wait.",
			        clients.size());
		toldFull = true;
		return false;
	}

	void acceptClient(Clock::time_point now)
	{
		if (clients.size() >= clientLimit())
			evictSilent(now, "it said nothing, and the registry is full");
		int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd < 0)
		{
			if (acceptFailureNeedsRest(errno))
			{
				ZEL_NDI_LOG_LIMITED(acceptLog, "Warning: The NDI registry can't accept connections for now: %s",
				                    strerror(errno));
				if (evictSilent(now, "it said nothing, and no descriptors are left"))
					restUntil = now;
				else
				{
					restUntil = now + rest;
					rest = std::min(rest * 2, kLongestRest);
				}
			}
			return;
		}
		rest = kFirstRest;
		uint64_t id = nextClient++;
		Client c;
		c.fd = fd;
		c.peer = "client " + std::to_string(id);
		c.connected = now;
		clients.emplace(id, std::move(c));
	}

	void drop(uint64_t id)
	{
		auto it = clients.find(id);
		if (it == clients.end())
			return;
		Client &c = it->second;
		if (!c.entries.empty())
			listChanged = true;
		listBytes -= c.listed;
		bufferedInput -= c.in.size();
		queuedOutput -= c.out.size() + c.next.size();
		close(c.fd);
		clients.erase(it);
	}

	bool bad(Client &c, const char *why)
	{
		ZEL_NDI_LOG_LIMITED(clientLog, "Error: NDI registry: closing %s: %s", c.peer.c_str(), why);
		return false;
	}

	// The poll timeout: until the nearest deadline or the end of the grace
	// period or of a pause in accepting, at most a second.
	int timeoutUntilNextDeadline(Clock::time_point now)
	{
		Clock::time_point next = now + std::chrono::seconds(1);
		if (inGrace)
			next = std::min(next, graceUntil);
		if (restUntil > now)
			next = std::min(next, restUntil);
		bool full = clients.size() >= clientLimit();
		for (auto &[id, c] : clients)
		{
			if (!c.spoke)
				next = std::min(next, c.connected + (full ? kSilenceBeforeEviction : kFirstMessageTime));
			if (c.partialSince)
				next = std::min(next, *c.partialSince + kPartialMessageTime);
			if (c.out.size() > c.outAt)
				next = std::min(next, c.outSince + kUnreadOutputTime);
		}
		return static_cast<int>(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
	}

	void enforceDeadlines(Clock::time_point now)
	{
		std::vector<uint64_t> late;
		for (auto &[id, c] : clients)
		{
			const char *why = nullptr;
			if (!c.spoke && now >= c.connected + kFirstMessageTime)
				why = "it said nothing in time";
			else if (c.partialSince && now >= *c.partialSince + kPartialMessageTime)
				why = "its message did not arrive whole in time";
			else if (c.out.size() > c.outAt && now >= c.outSince + kUnreadOutputTime)
				why = "it does not read what the registry sends";
			if (why)
			{
				bad(c, why);
				late.push_back(id);
			}
		}
		for (uint64_t id : late)
			drop(id);
	}

	// False when the connection must close (closed by the peer, or bad input).
	bool readFrom(Client &c, Clock::time_point now)
	{
		uint8_t buffer[65536];
		ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
		if (n < 0 && (errno == EAGAIN || errno == EINTR))
			return true;
		if (n <= 0)
			return false;
		c.in.insert(c.in.end(), buffer, buffer + n);
		bufferedInput += static_cast<size_t>(n);
		size_t at = 0;
		bool ok = true;
		while (ok && c.in.size() - at >= kHeaderSize)
		{
			Header header;
			std::string error, text;
			if (!parseHeader(c.in.data() + at, header, error))
				return bad(c, error.c_str());
			if (header.type != MessageType::Registry)
				return bad(c, "not a registry message");
			if (header.length > kMaxRequestBytes)
				return bad(c, "message too long for a request");
			if (c.in.size() - at - kHeaderSize < header.length)
				break;
			decodeRegistryText(c.in.data() + at + kHeaderSize, header.length, text, error);
			at += kHeaderSize + header.length;
			c.spoke = true;
			ok = handle(c, text, now);
		}
		c.in.erase(c.in.begin(), c.in.begin() + static_cast<ptrdiff_t>(at));
		bufferedInput -= at;
		if (c.in.empty())
			c.partialSince.reset();
		else if (!c.partialSince || at > 0)
			c.partialSince = now;
		if (ok && bufferedInput > kMaxBufferedInput)
			return bad(c, "too much unfinished input waits from all clients");
		return ok;
	}

	bool handle(Client &c, const std::string &text, Clock::time_point now)
	{
		json_object *parsed = parseJson(text);
		if (!parsed)
			return bad(c, "message is not JSON");
		JsonRef message(parsed);
		std::string op;
		if (!json_object_is_type(parsed, json_type_object) || !getString(parsed, "op", 32, op))
			return bad(c, "message has no \"op\"");
		if (op == "hello")
		{
			c.subscribed = true;
			// During the grace period the list is sent to everyone at its end.
			return inGrace || queue(c, snapshot(), now);
		}
		if (op == "ping")
		{
			// A list on its way answers it too.
			if (c.out.size() > c.outAt || !c.next.empty())
				return true;
			return queue(c, encodeRegistry("{\"op\":\"pong\"}"), now);
		}
		json_object *idValue;
		if (!json_object_object_get_ex(parsed, "id", &idValue) || !json_object_is_type(idValue, json_type_int))
			return bad(c, "message has no \"id\"");
		int64_t id = json_object_get_int64(idValue);
		if (op == "announce")
		{
			SourceEntry entry;
			if (!entryFromJson(parsed, entry))
				return bad(c, "malformed announcement");
			auto old = c.entries.find(id);
			if (c.entries.size() >= kMaxEntriesPerClient && old == c.entries.end())
				return bad(c, "too many announcements");
			size_t bytes = listedBytes(entry), replaced = old == c.entries.end() ? 0 : listedBytes(old->second);
			if (!makeRoom(c, bytes, replaced))
				return bad(c, "its announcements would take more than its share of the source list");
			listBytes += bytes - replaced;
			c.listed += bytes - replaced;
			c.entries[id] = std::move(entry);
			listChanged = true;
			return true;
		}
		if (op == "withdraw")
		{
			auto old = c.entries.find(id);
			if (old != c.entries.end())
			{
				size_t bytes = listedBytes(old->second);
				listBytes -= bytes;
				c.listed -= bytes;
				c.entries.erase(old);
				listChanged = true;
			}
			return true;
		}
		return bad(c, "unknown \"op\"");
	}

	// Whether c's entries may grow by `bytes` (replacing `replaced`) with the
	// list still fitting one message. When it wouldn't fit, c must stay within
	// its share (an equal part for every client that announces); then the
	// clients over theirs go, the largest first, until it fits.
	bool makeRoom(Client &c, size_t bytes, size_t replaced)
	{
		auto fits = [&] { return listBytes - replaced + bytes + kListOverhead <= kMaxRegistryPayload; };
		if (fits())
			return true;
		size_t announcing = c.listed == 0;
		for (auto &[id, other] : clients)
			announcing += other.listed > 0;
		size_t share = (kMaxRegistryPayload - kListOverhead) / announcing;
		if (c.listed - replaced + bytes > share)
			return false;
		while (!fits())
		{
			// The others hold more than the list can spare, so one of them
			// holds more than its share.
			auto largest = clients.end();
			for (auto it = clients.begin(); it != clients.end(); ++it)
				if (&it->second != &c && (largest == clients.end() || it->second.listed > largest->second.listed))
					largest = it;
			if (largest == clients.end() || largest->second.listed == 0)
				return false;
			bad(largest->second, "its announcements take more than its share of the source list");
			drop(largest->first);
		}
		return true;
	}

	std::vector<uint8_t> snapshot()
	{
		std::vector<SourceEntry> all;
		for (auto &[id, c] : clients)
			for (auto &[entryId, e] : c.entries)
				all.push_back(e);
		std::sort(all.begin(), all.end(), entryLess);
		JsonRef o(json_object_new_object());
		json_object_object_add(o.p, "op", json_object_new_string("sources"));
		json_object *array = json_object_new_array();
		for (const SourceEntry &e : all)
			json_object_array_add(array, entryJson(e));
		json_object_object_add(o.p, "sources", array);
		return encodeRegistry(toText(o.p));
	}

	// Queues a list for c: after the one it is taking, in place of any list
	// that waited behind that one (every list holds the whole state).
	bool queue(Client &c, const std::vector<uint8_t> &frame, Clock::time_point now)
	{
		if (frame.empty())
			return bad(c, "the source list is too long to send");
		queuedOutput -= c.next.size();
		c.next.clear();
		if (queuedOutput + frame.size() > kMaxQueuedOutput)
			return bad(c, "it does not read what the registry sends, and too much waits for all clients");
		queuedOutput += frame.size();
		if (c.out.size() > c.outAt)
			c.next = frame;
		else
		{
			queuedOutput -= c.out.size();
			c.out = frame;
			c.outAt = 0;
			c.outSince = now;
		}
		return writeTo(c, now);
	}

	bool writeTo(Client &c, Clock::time_point now)
	{
		for (;;)
		{
			while (c.outAt < c.out.size())
			{
				ssize_t n = send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
				if (n < 0 && errno == EINTR)
					continue;
				if (n < 0 && errno == EAGAIN)
					return true;
				if (n <= 0)
					return false;
				c.outAt += static_cast<size_t>(n);
			}
			queuedOutput -= c.out.size();
			c.out.clear();
			c.outAt = 0;
			if (c.next.empty())
				return true;
			c.out.swap(c.next);
			c.outSince = now;
		}
	}

	void broadcast(Clock::time_point now)
	{
		std::vector<uint8_t> frame = snapshot();
		std::vector<uint64_t> gone;
		for (auto &[id, c] : clients)
			if (c.subscribed && !queue(c, frame, now))
				gone.push_back(id);
		for (uint64_t id : gone)
			drop(id);
	}

	// A registry that has just taken over gives the survivors a moment to
	// announce their senders again before it sends any list, so that finders
	// don't see the sources vanish and come back.
	static constexpr std::chrono::milliseconds kGrace{300};

	int listenFd, stopFd;
	Clock::time_point graceUntil;
	bool inGrace = true;
	Clock::time_point restUntil{};
	std::chrono::milliseconds rest = kFirstRest;
	std::map<uint64_t, Client> clients;
	uint64_t nextClient = 1;
	bool listChanged = false;
	// Bytes of every listed entry (listedBytes); with kListOverhead no more
	// than one registry message holds.
	size_t listBytes = 0;
	static constexpr size_t kListOverhead = 64;
	size_t bufferedInput = 0, queuedOutput = 0;
	bool toldFull = false;
	LogLimit clientLog, acceptLog{1};
};

} // namespace

std::vector<std::string> parseGroups(const char *groups)
{
	std::vector<std::string> out;
	std::string text = groups ? groups : "";
	size_t at = 0;
	while (at <= text.size())
	{
		size_t comma = text.find(',', at);
		if (comma == std::string::npos)
			comma = text.size();
		std::string part = text.substr(at, comma - at);
		at = comma + 1;
		size_t first = part.find_first_not_of(" \t\r\n");
		size_t last = part.find_last_not_of(" \t\r\n");
		if (first == std::string::npos)
			continue;
		part = part.substr(first, last - first + 1);
		// ASCII letters only, whatever the character locale: the bytes of a
		// UTF-8 name stay as they are.
		std::transform(part.begin(), part.end(), part.begin(),
		               [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
		if (std::find(out.begin(), out.end(), part) == out.end())
			out.push_back(part);
	}
	if (out.empty())
		out.push_back("public");
	return out;
}

bool startRegistryInProcess(const std::string &host, uint16_t port)
{
	uint16_t bound;
	int fd = listenOn(host, port, bound);
	if (fd < 0)
		return false;
	ZEL_DEBUG_LOG("Serving the NDI registry at %s:%u.", host.c_str(), port);
	// The registry lives as long as the process: other processes rely on it.
	// Without its thread the address is given back at once, for another
	// process to serve (or this one, at its next try).
	auto *server = new RegistryServer(fd);
	if (int error = zel_thread_make_detached("zel.ndi.registry", [server] { server->run(); }))
	{
		ZEL_THREAD_NOT_MADE("zel.ndi.registry", error, "the NDI registry is not served here, which is tried again");
		delete server;
		close(fd);
		errno = error;
		return false;
	}
	return true;
}

bool runRegistry(const std::string &host, uint16_t port, const std::function<void()> &listening, int stopFd)
{
	uint16_t bound;
	int fd = listenOn(host, port, bound);
	if (fd < 0)
		return false;
	if (listening)
		listening();
	{
		RegistryServer server(fd, stopFd);
		server.run();
	}
	close(fd);
	return true;
}

RegistryClient &RegistryClient::instance()
{
	// Never destroyed: its thread runs until the process ends.
	static RegistryClient *client = new RegistryClient();
	return *client;
}

RegistryClient::RegistryClient() : settings(readSettings())
{
	// Settings refused: no registry is asked, none other than the one named.
	if (!settings.refused.empty())
	{
		problem = settings.refused;
		cannotAsk = true;
		return;
	}
	// Tried again while it can't be made; never stopped (the client lives
	// as long as the process).
	thread.start(
	    "zel.ndi.discovery", [this] { run(); }, std::chrono::seconds(1),
	    "no NDI source is found or announced until it is made, which is tried again every second",
	    [] { ZEL_LOG("The NDI discovery's thread was made after all."); });
}

uint64_t RegistryClient::announce(const SourceEntry &entry)
{
	std::lock_guard lock(mutex);
	uint64_t id = nextId++;
	announced[id] = entry;
	if (fd >= 0)
	{
		JsonRef o(entryJson(entry));
		json_object_object_add(o.p, "op", json_object_new_string("announce"));
		json_object_object_add(o.p, "id", json_object_new_int64(static_cast<int64_t>(id)));
		sendLocked(encodeRegistry(toText(o.p)));
	}
	return id;
}

void RegistryClient::withdraw(uint64_t id)
{
	std::lock_guard lock(mutex);
	if (!announced.erase(id) || fd < 0)
		return;
	JsonRef o(json_object_new_object());
	json_object_object_add(o.p, "op", json_object_new_string("withdraw"));
	json_object_object_add(o.p, "id", json_object_new_int64(static_cast<int64_t>(id)));
	sendLocked(encodeRegistry(toText(o.p)));
}

bool RegistryClient::sendLocked(const std::vector<uint8_t> &frame)
{
	// A failed write shows as a closed connection to the reading thread,
	// which connects again and announces everything anew.
	if (fd < 0 || !sendAll(fd, frame))
	{
		if (fd >= 0)
			shutdown(fd, SHUT_RDWR);
		return false;
	}
	return true;
}

std::vector<SourceEntry> RegistryClient::sources(uint64_t *generationOut)
{
	std::lock_guard lock(mutex);
	if (generationOut)
		*generationOut = generation;
	return list;
}

bool RegistryClient::waitForChange(uint64_t since, std::chrono::steady_clock::time_point deadline)
{
	std::unique_lock lock(mutex);
	return changed.wait_until(lock, deadline, [&] { return generation > since; });
}

bool RegistryClient::waitForAnswer(std::chrono::steady_clock::time_point deadline, std::string &why)
{
	std::unique_lock lock(mutex);
	bool answered = changed.wait_until(lock, deadline, [&] { return generation > 0 || cannotAsk; }) && generation > 0;
	why = answered ? "" : problem;
	return answered;
}

void RegistryClient::handle(const std::string &json)
{
	json_object *parsed = parseJson(json);
	if (!parsed)
	{
		ZEL_LOG("Error: The NDI registry sent a message that is not JSON.");
		return;
	}
	JsonRef message(parsed);
	std::string op;
	json_object *array;
	if (getString(parsed, "op", 32, op) && op == "pong")
		return;
	if (op != "sources" || !json_object_object_get_ex(parsed, "sources", &array) ||
	    !json_object_is_type(array, json_type_array))
	{
		ZEL_LOG("Error: The NDI registry sent an unexpected message.");
		return;
	}
	std::vector<SourceEntry> fresh;
	for (size_t i = 0; i < json_object_array_length(array); ++i)
	{
		SourceEntry e;
		if (entryFromJson(json_object_array_get_idx(array, i), e))
			fresh.push_back(std::move(e));
		else
			ZEL_LOG("Warning: The NDI registry listed a malformed source; it is left out.");
	}
	std::sort(fresh.begin(), fresh.end(), entryLess);
	std::lock_guard lock(mutex);
	list = std::move(fresh);
	++generation;
	problem.clear();
	cannotAsk = false;
	changed.notify_all();
}

// Says why the registry can't be asked now; `final` when it failed to
// answer or spoke another protocol (not only could not be reached yet).
void RegistryClient::cantAsk(const std::string &why, bool final)
{
	std::lock_guard lock(mutex);
	problem = "the NDI registry at " + address + ":" + std::to_string(settings.registryPort) + " " + why;
	cannotAsk |= final;
	changed.notify_all();
}

bool RegistryClient::awaitAddress()
{
	if (!settings.registryHost.empty())
	{
		address = settings.registryHost;
		return true;
	}
	auto name = RegistryName::forText(settings.registry);
	bool told = false;
	for (RegistryAddress found = name->read();; found = name->waitForChange(found))
	{
		switch (found.state)
		{
		case RegistryAddress::State::Known:
			address = found.host;
			if (told)
				ZEL_LOG("The NDI registry's name \"%s\" resolves to %s now.", found.name.c_str(), address.c_str());
			return true;
		case RegistryAddress::State::Refused:
		{
			// Refused by its first answer, after this client was made: no
			// other registry is asked in its place.
			std::string why = "ZEL_NDI_REGISTRY \"" + settings.registry + "\" " + found.why;
			ZEL_LOG("Error: %s; no NDI registry is asked.", why.c_str());
			std::lock_guard lock(mutex);
			problem = why;
			cannotAsk = true;
			changed.notify_all();
			return false;
		}
		case RegistryAddress::State::Waiting:
		{
			// Told once; a reason that changes while it waits (a lookup
			// that did not answer in time fails later) in debug lines.
			std::string why = "the NDI registry's name \"" + found.name + "\" is not resolved yet: " + found.why;
			{
				std::lock_guard lock(mutex);
				problem = why;
				changed.notify_all();
			}
			if (!told)
				ZEL_LOG("Warning: The NDI registry's name \"%s\" is not resolved yet: %s. Sources are found once it "
				        "is; I'll keep trying.",
				        found.name.c_str(), found.why.c_str());
			else
				ZEL_DEBUG_LOG("Still waiting: %s.", why.c_str());
			told = true;
			break;
		}
		case RegistryAddress::State::Looking:
			break;
		}
	}
}

void RegistryClient::run()
{
	static const Expect kFromRegistry(typeBit(MessageType::Registry));
	// A peer that speaks another protocol is met again with every retry:
	// told once, then counted (kept for the program's life, as this thread).
	static ZelRepeatLog &badPeerLog = *new ZelRepeatLog;
	if (!awaitAddress())
		return;
	std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(now100ns()));
	bool toldUnreachable = false, toldSilent = false;
	for (;;)
	{
		int socket = connectTo(address, settings.registryPort, 500);
		if (socket < 0)
		{
			// Nobody serves the registry: try to serve it here. Only one process
			// can bind the address; the others connect to the winner.
			if (errno == ECONNREFUSED && startRegistryInProcess(address, settings.registryPort))
				continue;
			int error = errno;
			if (!toldUnreachable)
				ZEL_DEBUG_LOG("The NDI registry at %s:%u is not reachable yet: %s", address.c_str(),
				              settings.registryPort, strerror(error));
			toldUnreachable = true;
			cantAsk(std::string("can't be reached (") + strerror(error) + ")", false);
			std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 40));
			continue;
		}
		toldUnreachable = false;
		{
			std::lock_guard lock(mutex);
			fd = socket;
			sendLocked(encodeRegistry("{\"op\":\"hello\"}"));
			for (auto &[id, entry] : announced)
			{
				JsonRef o(entryJson(entry));
				json_object_object_add(o.p, "op", json_object_new_string("announce"));
				json_object_object_add(o.p, "id", json_object_new_int64(static_cast<int64_t>(id)));
				sendLocked(encodeRegistry(toText(o.p)));
			}
		}
		bool badPeer = false, silent = false, answered = false;
		// The heartbeat: the time of the ping that waits for an answer.
		std::optional<Clock::time_point> pinged;
		for (;;)
		{
			// The answer to hello is due at once; later lists come when
			// something changes, so the connection may stay quiet.
			if (!answered && !waitReadable(socket, kRegistryAnswerMs))
			{
				silent = true;
				break;
			}
			if (answered && !pinged && !waitReadable(socket, kHeartbeatMs))
			{
				std::lock_guard lock(mutex);
				sendLocked(encodeRegistry("{\"op\":\"ping\"}"));
				pinged = Clock::now();
				continue;
			}
			if (pinged && !toldSilent)
			{
				auto left = std::chrono::milliseconds(kRegistryAnswerMs) - (Clock::now() - *pinged);
				if (!waitReadable(socket, static_cast<int>(std::max<int64_t>(
				                              0, std::chrono::ceil<std::chrono::milliseconds>(left).count()))))
				{
					ZEL_LOG("Warning: The NDI registry at %s:%u does not answer (within %d s); sources can't be found "
					        "until it does, running streams go on.",
					        address.c_str(), settings.registryPort, kRegistryAnswerMs / 1000);
					toldSilent = true;
					continue;
				}
			}
			// Told silent: the connection stays, waiting for any answer.
			if (pinged && toldSilent && !waitReadable(socket, kHeartbeatMs))
				continue;
			Header header;
			FrameBuffer payload;
			std::string error, text;
			ReadResult result = readFrame(socket, kFromRegistry, header, payload, error);
			if (result == ReadResult::Ok && !decodeRegistryText(payload.data(), payload.size(), text, error))
				result = ReadResult::Bad;
			if (result == ReadResult::Bad)
			{
				ZEL_LOG_REPEAT(badPeerLog, "", "Error: Closing the connection to the NDI registry at %s:%u: %s",
				               address.c_str(), settings.registryPort, error.c_str());
				cantAsk("answers with what is not a registry's message (" + error + ")", true);
				badPeer = true;
			}
			if (result != ReadResult::Ok)
				break;
			ZEL_LOG_REPEAT_END(badPeerLog, "");
			if (toldSilent)
				ZEL_LOG("The NDI registry at %s:%u answers again.", address.c_str(), settings.registryPort);
			answered = true;
			toldSilent = false;
			pinged.reset();
			handle(text);
		}
		// Streams already running need no registry and go on; what is new on
		// the network waits until it answers.
		if (silent)
			cantAsk("does not answer (within " + std::to_string(kRegistryAnswerMs / 1000) + " s)", true);
		if (silent && !toldSilent)
			ZEL_LOG("Warning: The NDI registry at %s:%u does not answer (within %d s of connecting); sources can't "
			        "be found until it does, running streams go on. I'll keep trying.",
			        address.c_str(), settings.registryPort, kRegistryAnswerMs / 1000);
		toldSilent |= silent;
		{
			std::lock_guard lock(mutex);
			fd = -1;
		}
		close(socket);
		// Whatever listens there is not a registry of ours: don't hammer it.
		if (badPeer)
			std::this_thread::sleep_for(std::chrono::seconds(1));
	}
}

} // namespace zelndi
