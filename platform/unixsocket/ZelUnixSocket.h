// Descriptors handed between processes of one user over Unix sockets.
//
// A descriptor goes in one message (SCM_RIGHTS): a few bytes that say what it
// is, and exactly one descriptor. A receiver takes such a message whole or not
// at all: one of another length, or with no descriptor or more than one, gives
// no descriptor, and every descriptor that came with it is closed, so a peer
// can neither leave descriptors in this process nor slip in a second one.
// Anyone may connect to an abstract socket, or bind its name first: each side
// checks the user of the process at the other end before it hands over or
// takes anything.
//
// The surfaces lent between processes (platform/iosurface) and the picture
// rings of the NDI transport (platform/ndi) go this way. No logging here: the
// callers say what failed, in their own terms.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Sends `size` bytes with `fd` attached (the caller keeps its own `fd`),
// without waiting. Returns what sendmsg returns: the bytes sent, or -1 with
// errno set.
ssize_t ZelUnixSocket_sendDescriptor(int socket, const void *bytes, size_t size, int fd);

// Receives one message of `size` bytes with one descriptor attached; `flags`
// go to recvmsg (MSG_CMSG_CLOEXEC is always added). Returns what recvmsg
// returns: the bytes received, more than `size` for a longer message (0 when
// the peer closed), or -1 with errno set. `fd` is the descriptor (new, the caller closes it) when the message
// was exactly `size` bytes with exactly one descriptor, else -1.
ssize_t ZelUnixSocket_receiveDescriptor(int socket, void *bytes, size_t size, int flags, int &fd);

// Whether the process at the other end of a Unix socket runs as `uid` (for a
// connected socket: the listener's user when it listened). On false, `error`
// says why: the user it runs as, or the call that failed.
bool ZelUnixSocket_peerIsUser(int socket, uid_t uid, std::string &error);
