#include "ZelNdiRegistry.h"

#include "ZelLog.h"

#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace zelndi
{

namespace
{

constexpr size_t kMaxEntriesPerClient = 1024;
constexpr size_t kMaxGroups = 64;
constexpr size_t kMaxClients = 1024;
constexpr size_t kMaxPendingOutput = 4u << 20;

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
class RegistryServer
{
  public:
	explicit RegistryServer(int listenFd) : listenFd(listenFd), graceUntil(std::chrono::steady_clock::now() + kGrace) {}

	void run()
	{
		nameThread("zel.ndi.registry");
		for (;;)
		{
			std::vector<pollfd> fds;
			std::vector<uint64_t> ids;
			fds.push_back({listenFd, POLLIN, 0});
			for (auto &[id, c] : clients)
			{
				fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.size() > c.outAt ? POLLOUT : 0)), 0});
				ids.push_back(id);
			}
			int timeout = 1000;
			if (inGrace)
			{
				auto left = std::chrono::duration_cast<std::chrono::milliseconds>(graceUntil -
				                                                                  std::chrono::steady_clock::now());
				timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count() + 1, timeout)));
			}
			int ready = poll(fds.data(), fds.size(), timeout);
			if (ready < 0 && errno != EINTR)
			{
				ZEL_LOG("Error: The NDI registry stopped: poll failed: %s", strerror(errno));
				return;
			}
			if (inGrace && std::chrono::steady_clock::now() >= graceUntil)
			{
				inGrace = false;
				listChanged = true;
			}
			if (ready <= 0 && !listChanged)
				continue;
			if (ready > 0 && fds[0].revents & POLLIN)
				acceptClient();
			for (size_t i = 1; i < fds.size(); ++i)
			{
				auto it = clients.find(ids[i - 1]);
				if (it == clients.end())
					continue;
				if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !readFrom(it->second))
				{
					drop(it->first);
					continue;
				}
				if ((fds[i].revents & POLLOUT) && !writeTo(it->second))
					drop(it->first);
			}
			if (listChanged && !inGrace)
			{
				listChanged = false;
				broadcast();
			}
		}
	}

  private:
	struct Client
	{
		int fd;
		std::string peer;
		std::vector<uint8_t> in;
		std::vector<uint8_t> out;
		size_t outAt = 0;
		bool subscribed = false;
		std::map<int64_t, SourceEntry> entries;
	};

	void acceptClient()
	{
		int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd < 0)
			return;
		if (clients.size() >= kMaxClients)
		{
			ZEL_LOG("Error: The NDI registry refused a connection: %zu clients already.", clients.size());
			close(fd);
			return;
		}
		uint64_t id = nextClient++;
		clients.emplace(id, Client{fd, "client " + std::to_string(id), {}, {}, 0, false, {}});
	}

	void drop(uint64_t id)
	{
		auto it = clients.find(id);
		if (it == clients.end())
			return;
		if (!it->second.entries.empty())
			listChanged = true;
		for (auto &[entryId, e] : it->second.entries)
			listBytes -= listedBytes(e);
		close(it->second.fd);
		clients.erase(it);
	}

	// False when the connection must close (closed by the peer, or bad input).
	bool readFrom(Client &c)
	{
		uint8_t buffer[65536];
		ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
		if (n < 0 && (errno == EAGAIN || errno == EINTR))
			return true;
		if (n <= 0)
			return false;
		c.in.insert(c.in.end(), buffer, buffer + n);
		size_t at = 0;
		bool ok = true;
		while (ok && c.in.size() - at >= kHeaderSize)
		{
			Header header;
			std::string error, text;
			if (!parseHeader(c.in.data() + at, header, error) || header.type != MessageType::Registry)
			{
				ZEL_LOG("Error: NDI registry: closing %s: %s", c.peer.c_str(),
				        error.empty() ? "not a registry message" : error.c_str());
				return false;
			}
			if (c.in.size() - at - kHeaderSize < header.length)
				break;
			decodeRegistryText(c.in.data() + at + kHeaderSize, header.length, text, error);
			at += kHeaderSize + header.length;
			ok = handle(c, text);
		}
		c.in.erase(c.in.begin(), c.in.begin() + static_cast<ptrdiff_t>(at));
		return ok;
	}

	bool bad(Client &c, const char *why)
	{
		ZEL_LOG("Error: NDI registry: closing %s: %s", c.peer.c_str(), why);
		return false;
	}

	bool handle(Client &c, const std::string &text)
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
			return inGrace || queue(c, snapshot());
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
			// The whole list must still fit in one message: the client that
			// would make it too long goes, not everyone the list is sent to.
			size_t bytes = listedBytes(entry), replaced = old == c.entries.end() ? 0 : listedBytes(old->second);
			if (listBytes - replaced + bytes + kListOverhead > kMaxRegistryPayload)
				return bad(c, "its announcements would make the source list too long to send");
			listBytes += bytes - replaced;
			c.entries[id] = std::move(entry);
			listChanged = true;
			return true;
		}
		if (op == "withdraw")
		{
			auto old = c.entries.find(id);
			if (old != c.entries.end())
			{
				listBytes -= listedBytes(old->second);
				c.entries.erase(old);
				listChanged = true;
			}
			return true;
		}
		return bad(c, "unknown \"op\"");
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

	bool queue(Client &c, const std::vector<uint8_t> &frame)
	{
		if (frame.empty())
			return bad(c, "the source list is too long to send");
		if (c.out.size() - c.outAt + frame.size() > kMaxPendingOutput)
			return bad(c, "it does not read what the registry sends");
		c.out.insert(c.out.end(), frame.begin(), frame.end());
		return writeTo(c);
	}

	bool writeTo(Client &c)
	{
		while (c.outAt < c.out.size())
		{
			ssize_t n = send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0 && errno == EAGAIN)
				break;
			if (n <= 0)
				return false;
			c.outAt += static_cast<size_t>(n);
		}
		if (c.outAt == c.out.size())
		{
			c.out.clear();
			c.outAt = 0;
		}
		return true;
	}

	void broadcast()
	{
		std::vector<uint8_t> frame = snapshot();
		std::vector<uint64_t> gone;
		for (auto &[id, c] : clients)
			if (c.subscribed && !queue(c, frame))
				gone.push_back(id);
		for (uint64_t id : gone)
			drop(id);
	}

	// A registry that has just taken over gives the survivors a moment to
	// announce their senders again before it sends any list, so that finders
	// don't see the sources vanish and come back.
	static constexpr std::chrono::milliseconds kGrace{300};

	int listenFd;
	std::chrono::steady_clock::time_point graceUntil;
	bool inGrace = true;
	std::map<uint64_t, Client> clients;
	uint64_t nextClient = 1;
	bool listChanged = false;
	// Bytes of every listed entry (listedBytes); with kListOverhead no more
	// than one registry message holds.
	size_t listBytes = 0;
	static constexpr size_t kListOverhead = 64;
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
		std::transform(part.begin(), part.end(), part.begin(),
		               [](unsigned char ch) { return static_cast<char>(tolower(ch)); });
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
	auto *server = new RegistryServer(fd);
	std::thread([server] { server->run(); }).detach();
	return true;
}

bool runRegistry(const std::string &host, uint16_t port)
{
	uint16_t bound;
	int fd = listenOn(host, port, bound);
	if (fd < 0)
		return false;
	RegistryServer server(fd);
	server.run();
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
	thread = std::thread([this] { run(); });
	thread.detach();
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
	if (!getString(parsed, "op", 32, op) || op != "sources" || !json_object_object_get_ex(parsed, "sources", &array) ||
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
	changed.notify_all();
}

void RegistryClient::run()
{
	nameThread("zel.ndi.discovery");
	std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(now100ns()));
	bool toldUnreachable = false;
	for (;;)
	{
		int socket = connectTo(settings.registryHost, settings.registryPort, 500);
		if (socket < 0)
		{
			// Nobody serves the registry: try to serve it here. Only one process
			// can bind the address; the others connect to the winner.
			if (errno == ECONNREFUSED && startRegistryInProcess(settings.registryHost, settings.registryPort))
				continue;
			if (!toldUnreachable)
				ZEL_DEBUG_LOG("The NDI registry at %s:%u is not reachable yet: %s", settings.registryHost.c_str(),
				              settings.registryPort, strerror(errno));
			toldUnreachable = true;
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
		bool badPeer = false;
		for (;;)
		{
			Header header;
			std::vector<uint8_t> payload;
			std::string error, text;
			ReadResult result = readFrame(socket, header, payload, error);
			if (result == ReadResult::Ok && header.type != MessageType::Registry)
			{
				result = ReadResult::Bad;
				error = "not a registry message";
			}
			if (result == ReadResult::Ok && !decodeRegistryText(payload.data(), payload.size(), text, error))
				result = ReadResult::Bad;
			if (result == ReadResult::Bad)
			{
				ZEL_LOG("Error: Closing the connection to the NDI registry at %s:%u: %s", settings.registryHost.c_str(),
				        settings.registryPort, error.c_str());
				badPeer = true;
			}
			if (result != ReadResult::Ok)
				break;
			handle(text);
		}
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
