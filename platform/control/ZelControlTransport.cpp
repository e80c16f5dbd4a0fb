#include "ZelControlTransport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zmq.h>

namespace ZelControlTransport
{

namespace
{

const char *folderName = "zel";
const char *fileName = "control-keys";
// A keys file is four short lines; anything much longer is not one.
constexpr size_t largestKeysFile = 4096;
// Z85 writes 4 bytes as 5 characters, so a 32-byte key takes 32 / 4 * 5 = 40. Buffers that libzmq
// fills need one more for the NUL.
constexpr size_t keyLength = 40;

// The mask drops the file type bits and keeps the permissions: mode 0100644 gives "0644".
std::string octal(mode_t mode)
{
	char text[8];
	snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
	return text;
}

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config.
std::string configurationFolder(std::string &error)
{
	const char *configHome = getenv("XDG_CONFIG_HOME");
	// A relative value is passed over as if it were unset.
	if (configHome && configHome[0] == '/')
		return configHome;
	const char *home = getenv("HOME");
	std::string homeFolder = home && home[0] == '/' ? home : "";
	if (homeFolder.empty())
	{
		// Without a usable HOME, the password database is asked. The buffer holds the strings that
		// `entry` points to, so the folder is copied out before it goes.
		std::vector<char> buffer(16384);
		passwd entry, *found = nullptr;
		// getpwuid_r also returns 0 when the user has no entry; only `found` tells the two apart.
		if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
		    found->pw_dir[0] == '/')
			homeFolder = found->pw_dir;
	}
	if (homeFolder.empty())
	{
		error = "There is no configuration folder for the keys of tcp:// endpoints (neither XDG_CONFIG_HOME nor a "
		        "home folder is set).";
		return "";
	}
	return homeFolder + "/.config";
}

// Makes `path` and any missing folder above it, each new one private.
bool makeFolders(const std::string &path, std::string &error)
{
	// Starts after the leading slash, so "/home/u/.config" makes "/home", "/home/u" and, once no
	// slash is left, the whole path.
	for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
	{
		std::string part = slash == std::string::npos ? path : path.substr(0, slash);
		// An existing folder keeps its mode. EEXIST also comes for a plain file of that name; the
		// next mkdir, or the O_DIRECTORY open in loadKeys, then fails.
		if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
		{
			error =
			    "Couldn't make the folder \"" + part + "\" for the keys of tcp:// endpoints: " + strerror(errno) + ".";
			return false;
		}
		if (slash == std::string::npos)
			return true;
	}
}

// Whether the open file or folder is this user's and closed to all others;
// if not, `error` says so.
bool isPrivate(int fd, const std::string &described, const char *othersCan, const char *remedy, std::string &error)
{
	// Asks the open descriptor, not the path, so the answer holds for the very thing that is used
	// afterwards.
	struct stat info;
	if (fstat(fd, &info) != 0)
	{
		error = described + " can't be examined: " + strerror(errno) + ".";
		return false;
	}
	// 077 covers all group and other bits: 0600 and 0700 pass, while 0640 leaves 040 and is
	// refused.
	if (info.st_uid == geteuid() && !(info.st_mode & 077))
		return true;
	error = described + " is refused: other users can " + othersCan + " it (mode " + octal(info.st_mode) + ", owner " +
	        std::to_string(info.st_uid) + "). " + remedy;
	return false;
}

std::string missingKeys(const std::string &path)
{
	return "There are no keys for tcp:// endpoints yet (\"" + path +
	       "\" is missing); the program makes them when it starts with a tcp:// endpoint.";
}

// Whether `text` is a key: 40 characters that decode as Z85.
bool isKey(const std::string &text)
{
	// The length is tested first because the decoder writes 4 bytes for every 5 characters: only
	// 40 characters fill the 32 bytes exactly.
	uint8_t decoded[32];
	return text.size() == keyLength && zmq_z85_decode(decoded, text.c_str()) != nullptr;
}

// Whether `publicKey` belongs to `secretKey`.
bool isPair(const std::string &publicKey, const std::string &secretKey)
{
	char derived[keyLength + 1];
	return zmq_curve_public(derived, secretKey.c_str()) == 0 && publicKey == derived;
}

// The lines may come in any order, and a repeated name takes its last value. `keys` may be partly
// filled when this returns false, so loadKeys passes a local object.
bool parseKeys(const std::string &text, Keys &keys)
{
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line))
	{
		if (line.empty() || line[0] == '#')
			continue;
		// Exactly two words are taken: a third one, or a line of blanks alone, makes the whole
		// file count as damaged.
		std::istringstream words(line);
		std::string name, value, extra;
		if (!(words >> name >> value) || (words >> extra) || !isKey(value))
			return false;
		if (name == "server-public")
			keys.serverPublic = value;
		else if (name == "server-secret")
			keys.serverSecret = value;
		else if (name == "client-public")
			keys.clientPublic = value;
		else if (name == "client-secret")
			keys.clientSecret = value;
		else
			return false;
	}
	return isPair(keys.serverPublic, keys.serverSecret) && isPair(keys.clientPublic, keys.clientSecret);
}

// Writes a new keys file under a temporary name and links it into place, so
// that a reader never sees half a file and two programs starting together
// end up with the same keys. False only on an error; a file made meanwhile by
// another program counts as success.
bool makeKeysFile(const std::string &folder, const std::string &path, std::string &error)
{
	char serverPublic[keyLength + 1], serverSecret[keyLength + 1], clientPublic[keyLength + 1],
	    clientSecret[keyLength + 1];
	if (zmq_curve_keypair(serverPublic, serverSecret) != 0 || zmq_curve_keypair(clientPublic, clientSecret) != 0)
	{
		error = std::string("Couldn't make keys for the tcp:// endpoints: ") + zmq_strerror(zmq_errno()) + ".";
		return false;
	}
	std::string text = std::string("# Keys of the control and telemetry endpoints on tcp://. Keep this file "
	                               "private; remove it to have new keys made.\n") +
	                   "server-public " + serverPublic + "\nserver-secret " + serverSecret + "\nclient-public " +
	                   clientPublic + "\nclient-secret " + clientSecret + "\n";

	// The temporary file sits in the same folder because a hard link can't cross file systems.
	std::string temporary = folder + "/." + fileName + ".XXXXXX";
	int fd = mkostemp(temporary.data(), O_CLOEXEC);
	if (fd < 0)
	{
		error = "Couldn't write the keys file \"" + path + "\": " + strerror(errno) + ".";
		return false;
	}
	// The mode is set explicitly, whatever the umask is, and the content is synced before the file
	// gets its final name.
	bool written = fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
	               fsync(fd) == 0;
	int writeError = errno;
	close(fd);
	// Unlike rename, link never replaces an existing file: it fails with EEXIST, so the first
	// program's keys stay and this one's are discarded.
	bool linked = written && (link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
	// Saved here because unlink may change errno.
	int linkError = errno;
	// After a successful link the file lives on under `path`; only the temporary name goes.
	unlink(temporary.c_str());
	if (!linked)
	{
		error = "Couldn't write the keys file \"" + path + "\": " + strerror(written ? linkError : writeError) + ".";
		return false;
	}
	return true;
}

} // namespace

std::string keysPath(std::string &error)
{
	std::string configuration = configurationFolder(error);
	if (configuration.empty())
		return "";
	return configuration + "/" + folderName + "/" + fileName;
}

bool loadKeys(bool makeWhenMissing, Keys &keys, std::string &error)
{
	std::string path = keysPath(error);
	if (path.empty())
		return false;
	std::string folder = path.substr(0, path.rfind('/'));

	if (makeWhenMissing && !makeFolders(folder, error))
		return false;
	// The folder as it is now, not a link to somewhere else.
	int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (folderFd < 0)
	{
		error = errno == ENOENT ? missingKeys(path)
		                        : "The keys folder \"" + folder + "\" can't be opened: " + strerror(errno) +
		                              " (it must be a folder, not a link).";
		return false;
	}
	// The folder is checked before the file, since whoever can change the folder can swap the file
	// in it.
	if (!isPrivate(folderFd, "The keys folder \"" + folder + "\"", "enter or change",
	               "It must be yours with mode 0700 (chmod 700).", error))
	{
		close(folderFd);
		return false;
	}

	// Opened relative to the folder just checked, so a path changed meanwhile doesn't matter here.
	// O_NOFOLLOW makes a link in the file's place an error.
	int fd = openat(folderFd, fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0 && errno == ENOENT && makeWhenMissing)
	{
		if (!makeKeysFile(folder, path, error))
		{
			close(folderFd);
			return false;
		}
		// The file is read back even when it was just made, as another program's keys may have got
		// there first; it then passes the same checks as an old one.
		fd = openat(folderFd, fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	}
	close(folderFd);
	if (fd < 0)
	{
		error = errno == ENOENT ? missingKeys(path)
		                        : "The keys file \"" + path + "\" can't be opened: " + strerror(errno) +
		                              " (it must be a file, not a link).";
		return false;
	}
	// A folder can be opened read-only as well, so the type is checked before anything is read.
	struct stat info;
	if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
	{
		close(fd);
		error = "The keys file \"" + path + "\" is not a file.";
		return false;
	}
	if (!isPrivate(fd, "The keys file \"" + path + "\"", "read or change",
	               "It must be yours with mode 0600; remove it to have new keys made.", error))
	{
		close(fd);
		return false;
	}
	// One byte more than allowed is asked for, so that 4096 bytes pass and 4097 show that the file
	// is too long.
	std::string text(largestKeysFile + 1, '\0');
	ssize_t got = read(fd, text.data(), text.size());
	close(fd);
	if (got < 0 || static_cast<size_t>(got) > largestKeysFile)
	{
		error =
		    "The keys file \"" + path + "\" can't be read" + (got < 0 ? std::string(": ") + strerror(errno) : "") + ".";
		return false;
	}
	text.resize(static_cast<size_t>(got));
	// The caller's `keys` stay untouched unless the whole file is good.
	Keys read;
	if (!parseKeys(text, read))
	{
		error = "The keys file \"" + path +
		        "\" is damaged (it needs four lines: server-public, server-secret, "
		        "client-public and client-secret, each with its key); remove it to have new keys made.";
		return false;
	}
	keys = read;
	return true;
}

// The server needs only its own secret key. The size counts the NUL, as libzmq takes a key of 41
// bytes as Z85 text and one of 32 as binary.
bool secureServer(void *socket, const Keys &keys)
{
	int server = 1;
	return zmq_setsockopt(socket, ZMQ_CURVE_SERVER, &server, sizeof server) == 0 &&
	       zmq_setsockopt(socket, ZMQ_CURVE_SECRETKEY, keys.serverSecret.c_str(), keys.serverSecret.size() + 1) == 0;
}

// A client needs the server's public key to know whom it talks to, and its own pair to be let in.
bool secureClient(void *socket, const Keys &keys)
{
	return zmq_setsockopt(socket, ZMQ_CURVE_SERVERKEY, keys.serverPublic.c_str(), keys.serverPublic.size() + 1) == 0 &&
	       zmq_setsockopt(socket, ZMQ_CURVE_PUBLICKEY, keys.clientPublic.c_str(), keys.clientPublic.size() + 1) == 0 &&
	       zmq_setsockopt(socket, ZMQ_CURVE_SECRETKEY, keys.clientSecret.c_str(), keys.clientSecret.size() + 1) == 0;
}

bool isTcp(const std::string &endpoint)
{
	return endpoint.rfind("tcp://", 0) == 0;
}

bool tcpEndpointRefuses(const std::string &endpoint, int timeoutMilliseconds, std::string &error)
{
	if (!isTcp(endpoint))
		return false;
	// tcp://HOST:PORT or tcp://[IPV6]:PORT; a source address ("SOURCE;HOST:PORT")
	// is left to the client.
	std::string rest = endpoint.substr(strlen("tcp://")), host, port;
	// The last colon parts host and port, since IPv6 addresses hold colons: "[::1]:5555" gives
	// "[::1]" and "5555", and the host then loses its brackets.
	size_t colon = rest.rfind(':');
	if (rest.find(';') != std::string::npos || colon == std::string::npos)
		return false;
	host = rest.substr(0, colon);
	port = rest.substr(colon + 1);
	if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
		host = host.substr(1, host.size() - 2);
	addrinfo hints = {};
	hints.ai_socktype = SOCK_STREAM;
	// The port must be a number; a "*" or a service name makes getaddrinfo fail, which counts as
	// not refused.
	hints.ai_flags = AI_NUMERICSERV;
	addrinfo *found = nullptr;
	if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
		return false;
	// Only the first address found is tried. The socket doesn't block, so the wait is bounded by
	// the poll below and not by the system's connect timeout.
	int probe = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	int result = probe < 0 ? -1 : connect(probe, found->ai_addr, found->ai_addrlen);
	// errno is kept before freeaddrinfo can change it.
	int failure = result == 0 ? 0 : errno;
	freeaddrinfo(found);
	if (probe < 0)
		return false;
	// The connection is still under way. Once the socket is writable, SO_ERROR holds the outcome;
	// after a timeout `failure` stays EINPROGRESS, which is not a refusal.
	if (result != 0 && failure == EINPROGRESS)
	{
		pollfd wait = {probe, POLLOUT, 0};
		socklen_t length = sizeof failure;
		if (poll(&wait, 1, timeoutMilliseconds) == 1)
			getsockopt(probe, SOL_SOCKET, SO_ERROR, &failure, &length);
	}
	close(probe);
	// Success (0), a timeout and errors such as an unreachable network all end here as "not
	// refused".
	if (failure != ECONNREFUSED)
		return false;
	error = "nothing listens on port " + port + " of " + host + " (" + strerror(failure) + ")";
	return true;
}

} // namespace ZelControlTransport
