// Standard error as the log writes to it: a writer never waits for the
// stream.
//
// A stream that takes no more (a pipe nobody reads, a terminal held with
// Ctrl+S, a socket whose peer stopped reading) must hold up neither the
// thread that logs nor the stop, its watchdog or the frames. So a line is
// written at once or not at all: one the stream can't take now is dropped and
// counted, and once the stream takes lines again a line tells how many went.
// Lines stay whole and in order: a line the stream took only in part has its
// rest written before anything else, and the lines that come meanwhile are
// counted with the dropped ones.
//
// The file description of standard error may be shared with other processes
// (a shell's pipe, a terminal): its flags stay as they are. Writes that can't
// wait are made through a description of the log's own on the same pipe or
// terminal (opened anew through /proc, O_NONBLOCK there only), with
// MSG_DONTWAIT on a socket, and as they always were on a file. Where a pipe or
// terminal can't be opened anew (another user's), each write waits for poll
// to say there is room first.
//
// The count is told by a thread of the log's own that waits for the stream to
// take lines again (started only then, gone once nothing is owed), or sooner
// by the next line logged.
//
// A stream whose reader has gone (`program 2>&1 | head`, a `tee` killed, a
// socket's peer closed) takes no line, and never ends the program: the write
// fails with EPIPE (the program ignores SIGPIPE, ZelEventLoop.h; a socket is
// written with MSG_NOSIGNAL besides), and the line is dropped and counted as
// for a full stream. Such a stream is not waited for: each line logged tries
// it again, so that a stream put in its place (or a named pipe read anew)
// gets the count with its next line. Internal to libZelHeap.
#pragma once

#include <string>
#include <string_view>

// Writes `line` (its newline included) to standard error or drops it; never
// waits for the stream.
void ZelLogStream_write(std::string_view line);

// The text of a log line without its newline: the time, where it was logged
// and the message (ZelLog.cpp; the count's line is made the same way).
std::string ZelLog_lineText(const char *file, unsigned line, const char *function, const std::string &message);
