// What the control and telemetry endpoints share with their clients (zelctl,
// tests): the largest request, and the CURVE keys of tcp:// endpoints.
//
// A tcp:// endpoint on a loopback address can be reached by every user of the
// machine, so on tcp both endpoints speak ZeroMQ's CURVE security: the program
// is the server, and only a client holding this user's client key is let in
// (the program's authentication handler checks it). ipc:// endpoints rely on
// their private folder instead. The keys live in one file only the user can
// read:
//
//   $XDG_CONFIG_HOME/zel/control-keys   (or ~/.config/zel/control-keys)
//
// mode 0600 in a folder of mode 0700, made with fresh keys when missing. A file
// or folder that other users can read, enter or change is refused, never
// repaired. The file holds four lines "name key", each key 40 characters of
// Z85: server-public, server-secret, client-public and client-secret; lines
// starting with "#" are comments.
//
// No logging and nothing but libzmq and the C library, so that zelctl builds
// this file alone.
#pragma once

#include <cstddef>
#include <string>

namespace ZelControlTransport
{

// The largest request the control endpoint takes: a larger one is dropped by
// the transport before it is read into memory.
constexpr size_t maximumRequestBytes = 1024 * 1024;

struct Keys
{
	// Z85 texts, 40 characters each.
	std::string serverPublic, serverSecret, clientPublic, clientSecret;
};

// The keys file's path for this user, or "" with a message in `error` when
// there is no configuration folder to put it in.
std::string keysPath(std::string &error);

// Reads this user's keys into `keys`, first making the folder and the file
// with fresh keys when `makeWhenMissing` and they are missing. False, with a
// message for the user in `error`, when the file is missing (and not to be
// made), damaged, or readable or changeable by other users.
bool loadKeys(bool makeWhenMissing, Keys &keys, std::string &error);

// Sets a socket up as a CURVE server (for binding) or client (for connecting)
// with the keys. False when libzmq refuses (built without CURVE).
bool secureServer(void *socket, const Keys &keys);
bool secureClient(void *socket, const Keys &keys);

// Whether an endpoint text names a tcp:// endpoint (which needs the keys).
bool isTcp(const std::string &endpoint);

// Whether nothing listens at a tcp:// endpoint's address: true, with the
// reason in `error`, when a connection to it is refused, so that a client
// can say so at once instead of waiting out its time limit. False for an
// endpoint that is not tcp://, an address that can't be read or resolved,
// and one that gives no answer within timeoutMilliseconds: those are left to
// the client's own connection.
bool tcpEndpointRefuses(const std::string &endpoint, int timeoutMilliseconds, std::string &error);

} // namespace ZelControlTransport
