// The sender's calls: making and ending a sender, its name, metadata and
// tally from its receivers, its connections, its web control and the frames
// its receivers lost. The sender itself is drawn in ZelNdiSendInternal.h.
#include "ZelNdiSendInternal.h"

#include "ZelLog.h"
#include "ZelNdiRegistry.h"
#include "ZelThread.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

using namespace zelndi;

// The three below read the connections: the mutex is held.
int ZelNdiSender::activeCount()
{
	ZEL_ASSERT_HELD(mutex);
	int n = 0;
	for (auto &c : connections)
		n += c->active;
	return n;
}

// Greeted receivers that have not hung up: one that has closed its end
// is left out at once, before its reading thread has seen the end.
int ZelNdiSender::presentCount()
{
	ZEL_ASSERT_HELD(mutex);
	int n = 0;
	for (auto &c : connections)
		n += c->active && !peerHasLeft(c->fd);
	return n;
}

NDIlib_Tally ZelNdiSender::tallyNow()
{
	ZEL_ASSERT_HELD(mutex);
	NDIlib_Tally t = {};
	for (auto &c : connections)
		if (c->active)
		{
			t.onProgram |= c->tally.onProgram;
			t.onPreview |= c->tally.onPreview;
		}
	return t;
}

namespace zelndi
{

// Faults of the senders that come again with every retry or frame, told once
// each and then as `repeats` says (kept for the program's life: senders log
// until the end).
ZelRepeatLog &senderRepeatLog(ZelRepeatLog::Repeats repeats)
{
	static ZelRepeatLog &quiet = *new ZelRepeatLog(ZelRepeatLog::Repeats::quiet);
	static ZelRepeatLog &counted = *new ZelRepeatLog(ZelRepeatLog::Repeats::counted);
	return repeats == ZelRepeatLog::Repeats::quiet ? quiet : counted;
}

} // namespace zelndi

static NDIlib_Sender createSender(const NDIlib_SendCreate *settings, bool relays)
{
	if (shouldInjectFailure("send"))
	{
		ZEL_DEBUG_LOG("Refusing to create an NDI sender (failure injected).");
		return nullptr;
	}
	Settings s = readSettings();
	if (refusesHandles(s, "sender"))
		return nullptr;
	std::string name = settings && settings->ndiName && *settings->ndiName ? settings->ndiName : programName();
	if (name.size() > 256 || name.find_first_of("\r\n") != std::string::npos)
	{
		ZEL_LOG("Error: NDI sender name \"%.40s...\" is too long or holds a line break.", name.c_str());
		return nullptr;
	}
	SourceEntry entry;
	entry.name = name;
	entry.host = s.hostId;
	uint16_t port = 0;
	int fd = listenOnOwnPort(s, entry.fullName(), port);
	if (fd < 0)
	{
		ZEL_LOG_REPEAT(senderRepeatLog(ZelRepeatLog::Repeats::quiet), name,
		               "Error: NDI sender \"%s\" can't listen on %s: %s", name.c_str(), s.bindAddress.c_str(),
		               strerror(errno));
		return nullptr;
	}
	ZEL_LOG_REPEAT_END(senderRepeatLog(ZelRepeatLog::Repeats::quiet), name);
	auto *sender = new ZelNdiSender();
	sender->listenFd = fd;
	entry.url = s.bindAddress + ":" + std::to_string(port);
	entry.groups = parseGroups(settings ? settings->groups : nullptr);
	entry.relaying = relays ? ZelNdi_Relaying_yes : ZelNdi_Relaying_no;
	sender->fullName = entry.fullName();
	sender->url = entry.url;
	sender->record = {sender->fullName.c_str(), sender->url.c_str()};
	sender->host = s.bindAddress;
	sender->port = port;
	sender->sharedMemory = s.sharedMemory;
	// Without its thread nobody would take the receivers' connections: the
	// sender is not made (the caller tries again, as for a port refused).
	if (int error = zel_thread_make(sender->acceptor, "zel.ndi.send.accept", [sender] { sender->accept(); }))
	{
		ZEL_THREAD_NOT_MADE("zel.ndi.send.accept", error, "the NDI sender is not made");
		close(sender->listenFd);
		delete sender;
		return nullptr;
	}
	addOwnAddress(sender->host, sender->port);
	sender->enlist();
	sender->announcement = RegistryClient::instance().announce(entry);
	return sender;
}

NDIlib_Sender NDIlib_send_create(const NDIlib_SendCreate *settings)
{
	return createSender(settings, false);
}

NDIlib_Sender ZelNdi_send_create_relay(const NDIlib_SendCreate *settings)
{
	return createSender(settings, true);
}

void NDIlib_send_destroy(NDIlib_Sender sender)
{
	if (!sender)
		return;
	sender->delist();
	removeOwnAddress(sender->host, sender->port);
	RegistryClient::instance().withdraw(sender->announcement);
	{
		std::lock_guard lock(sender->mutex);
		sender->stopping = true;
		sender->changed.notify_all();
	}
	shutdown(sender->listenFd, SHUT_RDWR);
	sender->acceptor.join();
	close(sender->listenFd);
	{
		// The receivers that read it learn what was numbered for them, so
		// that they count what they lost after the last frame that came.
		std::lock_guard lock(sender->mutex);
		SenderBye bye{sender->nextSequence[KindVideo], sender->nextSequence[KindAudio],
		              sender->nextSequence[KindMetadata]};
		for (auto &c : sender->connections)
			c->sayGoodbye(bye);
	}
	sender->reap(true);
	delete sender;
}

const NDIlib_Source *NDIlib_send_get_source_name(NDIlib_Sender sender)
{
	return sender ? &sender->record : nullptr;
}

NDIlib_FrameType NDIlib_send_capture(NDIlib_Sender sender, NDIlib_MetadataFrame *metadata, uint32_t timeoutMs)
{
	if (!sender || !metadata)
		return NDIlib_FrameType_none;
	std::unique_lock lock(sender->mutex);
	if (!sender->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !sender->inbound.empty(); }))
		return NDIlib_FrameType_none;
	auto [text, timecode] = std::move(sender->inbound.front());
	sender->inbound.pop_front();
	lock.unlock();
	char *data = static_cast<char *>(malloc(text.size() + 1));
	if (!data)
		return NDIlib_FrameType_none;
	memcpy(data, text.c_str(), text.size() + 1);
	metadata->data = data;
	metadata->length = static_cast<int>(text.size());
	metadata->timecode = timecode;
	return NDIlib_FrameType_metadata;
}

void NDIlib_send_free_metadata(NDIlib_Sender, const NDIlib_MetadataFrame *metadata)
{
	if (metadata)
		free(metadata->data);
}

bool NDIlib_send_get_tally(NDIlib_Sender sender, NDIlib_Tally *tally, uint32_t timeoutMs)
{
	if (!sender)
		return false;
	std::unique_lock lock(sender->mutex);
	auto differs = [&]
	{
		NDIlib_Tally now = sender->tallyNow();
		return now.onProgram != sender->reportedTally.onProgram || now.onPreview != sender->reportedTally.onPreview;
	};
	// Without a timeout the answer is at hand: no wait (which would still be
	// a system call).
	bool change =
	    timeoutMs == 0 ? differs() : sender->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), differs);
	sender->reportedTally = sender->tallyNow();
	if (tally)
		*tally = sender->reportedTally;
	return change;
}

int NDIlib_send_get_no_connections(NDIlib_Sender sender, uint32_t timeoutMs)
{
	if (!sender)
		return 0;
	std::unique_lock lock(sender->mutex);
	if (timeoutMs > 0)
		sender->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sender->activeCount() > 0; });
	return sender->activeCount();
}

int ZelNdi_send_get_present_connections(NDIlib_Sender sender)
{
	if (!sender)
		return 0;
	std::lock_guard lock(sender->mutex);
	return sender->presentCount();
}

void ZelNdi_send_set_web_control(NDIlib_Sender sender, const char *url)
{
	if (!sender)
		return;
	std::string text = url ? url : "";
	if (text.size() > kMaxUrlBytes)
		text.resize(kMaxUrlBytes);
	{
		std::lock_guard lock(sender->mutex);
		if (sender->webControl == text)
			return;
		sender->webControl = text;
	}
	sender->broadcast(makeOutgoing(KindOther, encodeWebControl(text)));
}

void ZelNdi_send_take_dropped(NDIlib_Sender sender, NDIlib_RecvPerformance *dropped)
{
	if (!dropped)
		return;
	*dropped = {};
	if (!sender)
		return;
	dropped->videoFrames = sender->dropped[KindVideo].exchange(0);
	dropped->audioFrames = sender->dropped[KindAudio].exchange(0);
	dropped->metadataFrames = sender->dropped[KindMetadata].exchange(0);
}
