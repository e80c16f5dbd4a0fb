#include "ZelNativePanel.h"

#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelLog.h"
#include "ZelNativeInternal.h"
#include "ZelNativeModal.h"
#include "ZelRuntimeState.h"

#include <X11/Xatom.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace
{
std::mutex handlersMutex;
ZelNativeSavePanelHandler savePanelHandler;
ZelNativeAlertHandler alertHandler;

struct Result
{
	bool started = false;
	// Closed by the program because it is stopping, before it answered: an
	// answer of no.
	bool closedForStop = false;
	int status = -1;
	std::string output;
	// What it wrote on its standard error, for a failure's log line only: GTK
	// warns there of things that do not stop the dialog (no session bus, no
	// settings store), which would otherwise fill the program's own log.
	std::string errors;
};

// At most the first 4 KiB of a file, from its start.
std::string readBack(int fd)
{
	char buffer[4096];
	ssize_t got = pread(fd, buffer, sizeof buffer, 0);
	std::string text = got > 0 ? std::string(buffer, (size_t)got) : std::string();
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	return text;
}

// Appends what the pipe holds now (up to 64 KiB in all); `open` turns false
// at its end.
void readAvailable(int fd, bool &open, std::string &output)
{
	char buffer[4096];
	ssize_t got = -1;
	while (open && (got = read(fd, buffer, sizeof buffer)) != 0)
	{
		if (got < 0)
		{
			if (errno == EINTR)
				continue;
			return;
		}
		if (output.size() < 65536)
			output.append(buffer, (size_t)got);
	}
	if (got == 0)
		open = false;
}

// Makes the windows of process `pid` transient for `parent`. zenity is told
// its parent (--attach) but sets the hint on some of its dialogs only (not on
// its file selection), so its windows are found by their process
// (_NET_WM_PID) among the window manager's clients, or without one among the
// screen's top windows, and each shown one without the hint is given it.
// True once one has it. Main thread.
bool attachToParent(pid_t pid, Window parent)
{
	ZelNativeSystem &s = ZelNative_system();
	std::vector<long> clients;
	if (!ZelNative_readLongs(s.root, s.atom("_NET_CLIENT_LIST"), XA_WINDOW, clients))
	{
		Window root, rootParent, *children = nullptr;
		unsigned int count = 0;
		if (XQueryTree(s.x, s.root, &root, &rootParent, &children, &count) && children)
			clients.assign(children, children + count);
		if (children)
			XFree(children);
	}
	Atom processAtom = s.atom("_NET_WM_PID");
	bool attached = false;
	for (long client : clients)
	{
		std::vector<long> process;
		XWindowAttributes attributes;
		if (!ZelNative_readLongs((Window)client, processAtom, XA_CARDINAL, process, 1) || process.empty() ||
		    process[0] != pid || !XGetWindowAttributes(s.x, (Window)client, &attributes) ||
		    attributes.map_state == IsUnmapped)
			continue;
		Window owner = None;
		if (!XGetTransientForHint(s.x, (Window)client, &owner) || owner == None)
			XSetTransientForHint(s.x, (Window)client, parent);
		attached = true;
	}
	XFlush(s.x);
	return attached;
}

// Runs zenity with these arguments, collecting what it prints, and waits
// for it to exit in a modal session when on the main thread: the main
// queue's work runs and the windows keep drawing, their input discarded. A
// dialog holds the main thread, and with it the program's exit: when the
// program is asked to stop, the dialog is closed (or not opened) and counts
// as answered no, unless it had answered already: what it printed and
// whether it exited are read once more before it is closed, and an answer it
// printed whole (zenity prints it as its window closes) stands. A dialog
// given a parent window is kept above it.
Result runZenity(std::vector<std::string> arguments, unsigned long parentWindow)
{
	Result result;
	if (ZelRuntimeState::isAnyStopRequested())
	{
		result.closedForStop = true;
		return result;
	}
	if (parentWindow)
		arguments.push_back("--attach=" + std::to_string(parentWindow));
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return result;
	FILE *errors = tmpfile();
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	if (errors)
		posix_spawn_file_actions_adddup2(&actions, fileno(errors), 2);
	std::vector<char *> argv;
	argv.push_back(const_cast<char *>("zenity"));
	for (const std::string &argument : arguments)
		argv.push_back(const_cast<char *>(argument.c_str()));
	argv.push_back(nullptr);
	// SIGPIPE, which this program ignores, at its default in zenity.
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	ZelEventLoop_setChildSignals(&attributes);
	pid_t pid;
	int error = posix_spawnp(&pid, "zenity", &actions, &attributes, argv.data(), environ);
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	if (error != 0)
	{
		close(out[0]);
		if (errors)
			fclose(errors);
		ZEL_LOG("Error: Couldn't start zenity to show a dialog: %s", strerror(error));
		return result;
	}
	result.started = true;
	fcntl(out[0], F_SETFL, O_NONBLOCK);
	std::optional<ZelNativeModalSession> session;
	if (zel_dispatch_is_main_thread())
		session.emplace();
	// Looked for now and then until found (our own connection is the main
	// thread's).
	bool attaching = parentWindow && session && ZelNative_isAvailable() && !ZelNative_displayLost();
	auto nextLook = std::chrono::steady_clock::now();
	bool open = true, killed = false;
	int status = 0;
	for (;;)
	{
		if (attaching && std::chrono::steady_clock::now() >= nextLook && !ZelNative_displayLost())
		{
			attaching = !attachToParent(pid, (Window)parentWindow);
			nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
		}
		readAvailable(out[0], open, result.output);
		if (waitpid(pid, &status, WNOHANG) == pid)
			break;
		if (!killed && ZelRuntimeState::isAnyStopRequested())
		{
			readAvailable(out[0], open, result.output);
			if (waitpid(pid, &status, WNOHANG) == pid)
				break;
			killed = true;
			kill(pid, SIGKILL);
		}
		if (session)
			session->runOnce();
		pollfd fd = {out[0], POLLIN, 0};
		poll(&fd, open ? 1 : 0, 10);
	}
	// Input that came while it was open, up to its end, is discarded too.
	if (session)
		session->runOnce();
	readAvailable(out[0], open, result.output);
	close(out[0]);
	if (errors)
	{
		result.errors = readBack(fileno(errors));
		fclose(errors);
	}
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	// Ended by the kill: a line printed whole was its answer.
	if (killed && !WIFEXITED(status))
	{
		if (!result.output.empty() && result.output.back() == '\n')
			result.status = 0;
		else
			result.closedForStop = true;
	}
	return result;
}

bool hasExtension(const std::string &path, const std::string &extension)
{
	std::string suffix = "." + extension;
	return path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

void ZelNative_setPanelHandlers(ZelNativeSavePanelHandler savePanel, ZelNativeAlertHandler alert)
{
	std::lock_guard<std::mutex> lock(handlersMutex);
	savePanelHandler = std::move(savePanel);
	alertHandler = std::move(alert);
}

std::optional<std::string> ZelNative_runSavePanel(const ZelNativeSavePanel &panel)
{
	ZelNativeSavePanelHandler handler;
	{
		std::lock_guard<std::mutex> lock(handlersMutex);
		handler = savePanelHandler;
	}
	std::optional<std::string> chosen;
	if (handler)
		chosen = handler(panel);
	else
	{
		std::string extension = panel.allowedExtensions.empty() ? "" : panel.allowedExtensions[0];
		std::vector<std::string> arguments = {
		    "--file-selection", "--save", "--confirm-overwrite", "--title=" + panel.title,
		    "--filename=" + panel.proposedName + (extension.empty() ? "" : "." + extension)};
		if (!panel.allowedExtensions.empty())
		{
			std::string patterns;
			for (const std::string &allowed : panel.allowedExtensions)
				patterns += (patterns.empty() ? "*." : " *.") + allowed;
			arguments.push_back("--file-filter=" + patterns);
		}
		Result result = runZenity(arguments, panel.parentWindow);
		if (result.closedForStop)
			ZEL_LOG("The save panel was closed: the program is stopping.");
		else if (result.started && result.status == 0)
		{
			std::string path = result.output;
			while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
				path.pop_back();
			if (!path.empty())
				chosen = path;
		}
		else if (result.started && result.status != 1)
			ZEL_LOG("Error: The save panel (zenity) ended with status %d%s%s", result.status,
			        result.errors.empty() ? "." : ": ", result.errors.c_str());
	}
	// Only the allowed file types: the first one is added when missing.
	if (chosen && !panel.allowedExtensions.empty())
	{
		bool allowed = false;
		for (const std::string &extension : panel.allowedExtensions)
			allowed = allowed || hasExtension(*chosen, extension);
		if (!allowed)
			*chosen += "." + panel.allowedExtensions[0];
	}
	return chosen;
}

void ZelNative_runAlert(const std::string &message, const std::string &detail, unsigned long parentWindow)
{
	ZelNativeAlertHandler handler;
	{
		std::lock_guard<std::mutex> lock(handlersMutex);
		handler = alertHandler;
	}
	if (handler)
	{
		handler(message, detail);
		return;
	}
	Result result = runZenity({"--error", "--no-markup", "--text=" + message + (detail.empty() ? "" : "\n\n" + detail)},
	                          parentWindow);
	if (result.started && !result.closedForStop && result.status != 0 && result.status != 1)
		ZEL_LOG("Error: The alert (zenity) ended with status %d%s%s", result.status, result.errors.empty() ? "." : ": ",
		        result.errors.c_str());
}

namespace
{
// Renames `from` to `to` unless a file is there (EEXIST then).
int renameWithoutReplacing(const char *from, const char *to)
{
	if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
		return 0;
	if (errno != EINVAL && errno != ENOSYS)
		return errno;
	// A file system without that rename: a hard link fails where a file is.
	if (link(from, to) != 0)
		return errno;
	unlink(from);
	return 0;
}

int place(const std::string &from, const std::string &to, bool replace)
{
	if (replace)
		return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
	return renameWithoutReplacing(from.c_str(), to.c_str());
}
} // namespace

int ZelNative_moveFile(const std::string &from, const std::string &to, bool replace)
{
	int moved = place(from, to, replace);
	if (moved != EXDEV)
		return moved;
	if (!replace && access(to.c_str(), F_OK) == 0)
		return EEXIST;
	// Another file system: a copy beside the target, on disk before it takes
	// the target's name, so the target is never half written.
	int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
	if (in < 0)
		return errno;
	std::string temporary = to + ".partial-XXXXXX";
	int out = mkostemp(temporary.data(), O_CLOEXEC);
	if (out < 0)
	{
		int error = errno;
		close(in);
		return error;
	}
	int error = 0;
	char buffer[1 << 16];
	for (;;)
	{
		ssize_t got = read(in, buffer, sizeof buffer);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
		{
			error = errno;
			break;
		}
		if (got == 0)
			break;
		for (ssize_t done = 0; done < got;)
		{
			ssize_t put = write(out, buffer + done, (size_t)(got - done));
			if (put < 0 && errno == EINTR)
				continue;
			if (put < 0)
			{
				error = errno;
				break;
			}
			done += put;
		}
		if (error)
			break;
	}
	struct stat info;
	if (!error && fstat(in, &info) == 0)
		fchmod(out, info.st_mode & 0777);
	if (!error && fsync(out) != 0)
		error = errno;
	close(in);
	if (close(out) != 0 && !error)
		error = errno;
	if (!error)
		error = place(temporary, to, replace);
	if (error)
	{
		unlink(temporary.c_str());
		return error;
	}
	unlink(from.c_str());
	return 0;
}

namespace
{
// The umask as the program started with it; read again from the kernel when
// it can be, as umask() alone can't read it without changing it meanwhile.
const mode_t startingUmask = []
{
	mode_t mask = umask(022);
	umask(mask);
	return mask;
}();

mode_t currentUmask()
{
	FILE *status = fopen("/proc/self/status", "re");
	if (!status)
		return startingUmask;
	mode_t mask = startingUmask;
	char line[256];
	unsigned int value;
	while (fgets(line, sizeof line, status))
		if (sscanf(line, "Umask: %o", &value) == 1)
		{
			mask = (mode_t)value;
			break;
		}
	fclose(status);
	return mask;
}
} // namespace

int ZelNative_setSavedFileMode(const std::string &path)
{
	return chmod(path.c_str(), 0666 & ~currentUmask()) == 0 ? 0 : errno;
}
