// The sender: listens on an ephemeral port, announces itself to the registry
// and keeps one bounded queue per connected receiver.
#include "ZelNdiLib.h"

#include "ZelLog.h"
#include "ZelNdiRegistry.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zelndi;

namespace
{

enum Kind
{
	KindVideo,
	KindAudio,
	KindMetadata,
	KindOther, // hellos and web-control changes: never dropped
};

// How many frames of each kind wait for one receiver before the oldest goes.
constexpr size_t kQueueLimit[] = {4, 16, 32};
// Metadata from receivers waiting for NDIlib_send_capture.
constexpr size_t kInboundMetadataLimit = 64;

struct Outgoing
{
	Kind kind;
	std::vector<uint8_t> bytes;
};
using OutgoingPtr = std::shared_ptr<const Outgoing>;

struct Connection
{
	explicit Connection(int fd) : fd(fd) {}
	const int fd;
	std::thread reader, writer;
	std::atomic<bool> done{false}; // the reader has ended

	// Guarded by mutex.
	std::mutex mutex;
	std::condition_variable wake;
	std::deque<OutgoingPtr> queue;
	size_t queued[3] = {};
	bool closed = false;

	// Guarded by the sender's mutex.
	bool active = false; // greeted, receives what is sent
	int32_t bandwidth = NDIlib_Bandwidth_highest;
	std::string receiverName;
	NDIlib_Tally tally = {};

	void push(const OutgoingPtr &item)
	{
		std::lock_guard lock(mutex);
		if (closed)
			return;
		if (item->kind != KindOther && queued[item->kind] >= kQueueLimit[item->kind])
		{
			// The receiver is behind: its oldest frame of this kind goes.
			auto oldest =
			    std::find_if(queue.begin(), queue.end(), [&](const OutgoingPtr &o) { return o->kind == item->kind; });
			if (oldest != queue.end())
			{
				queue.erase(oldest);
				--queued[item->kind];
			}
		}
		queue.push_back(item);
		if (item->kind != KindOther)
			++queued[item->kind];
		wake.notify_one();
	}

	void close()
	{
		{
			std::lock_guard lock(mutex);
			closed = true;
			wake.notify_all();
		}
		shutdown(fd, SHUT_RDWR);
	}
};

// Where this process's live senders listen, for ZelNdi_source_is_own. An
// address is held by one listening socket at a time, so it names one sender.
class OwnAddresses
{
  public:
	static OwnAddresses &instance()
	{
		static OwnAddresses *own = new OwnAddresses(); // used until the process ends
		return *own;
	}
	void add(const std::string &host, uint16_t port)
	{
		std::lock_guard lock(mutex);
		addresses.insert({host, port});
	}
	void remove(const std::string &host, uint16_t port)
	{
		std::lock_guard lock(mutex);
		addresses.erase({host, port});
	}
	bool contains(const std::string &host, uint16_t port)
	{
		std::lock_guard lock(mutex);
		return addresses.count({host, port}) > 0;
	}

  private:
	std::mutex mutex;
	std::set<std::pair<std::string, uint16_t>> addresses;
};

} // namespace

struct ZelNdiSender
{
	std::string fullName, url;
	NDIlib_Source record = {};
	std::string host;
	uint16_t port = 0;
	int listenFd = -1;
	uint64_t announcement = 0;
	std::thread acceptor;
	std::atomic<bool> stopping{false};

	std::mutex mutex;
	std::condition_variable changed; // connections, tally or inbound metadata
	std::list<std::shared_ptr<Connection>> connections;
	NDIlib_Tally reportedTally = {};
	std::deque<std::pair<std::string, int64_t>> inbound;
	uint64_t nextSequence[3] = {};
	std::string webControl;

	int activeCount()
	{
		int n = 0;
		for (auto &c : connections)
			n += c->active;
		return n;
	}

	NDIlib_Tally tallyNow()
	{
		NDIlib_Tally t = {};
		for (auto &c : connections)
			if (c->active)
			{
				t.onProgram |= c->tally.onProgram;
				t.onPreview |= c->tally.onPreview;
			}
		return t;
	}

	// Gives the frame its sequence number and queues it for every receiver
	// that wants its kind.
	void broadcast(Kind kind, std::vector<uint8_t> bytes)
	{
		if (bytes.empty())
			return;
		std::lock_guard lock(mutex);
		if (kind != KindOther)
		{
			uint64_t sequence = nextSequence[kind]++;
			for (int i = 0; i < 8; ++i)
				bytes[kHeaderSize + i] = static_cast<uint8_t>(sequence >> (8 * i));
		}
		auto item = std::make_shared<const Outgoing>(Outgoing{kind, std::move(bytes)});
		for (auto &c : connections)
		{
			if (!c->active)
				continue;
			if (kind == KindVideo &&
			    (c->bandwidth == NDIlib_Bandwidth_metadataOnly || c->bandwidth == NDIlib_Bandwidth_audioOnly))
				continue;
			if (kind == KindAudio && c->bandwidth == NDIlib_Bandwidth_metadataOnly)
				continue;
			c->push(item);
		}
	}

	void write(const std::shared_ptr<Connection> &c)
	{
		nameThread("zel.ndi.send.out");
		for (;;)
		{
			OutgoingPtr item;
			{
				std::unique_lock lock(c->mutex);
				c->wake.wait(lock, [&] { return c->closed || !c->queue.empty(); });
				if (c->closed)
					return;
				item = c->queue.front();
				c->queue.pop_front();
				if (item->kind != KindOther)
					--c->queued[item->kind];
			}
			if (!sendAll(c->fd, item->bytes))
			{
				c->close();
				return;
			}
		}
	}

	void read(const std::shared_ptr<Connection> &c)
	{
		nameThread("zel.ndi.send.in");
		serve(c);
		c->close();
		{
			std::lock_guard lock(mutex);
			c->active = false;
			changed.notify_all();
		}
		c->done = true;
	}

	void bad(const std::shared_ptr<Connection> &c, const std::string &why)
	{
		ZEL_LOG("Error: NDI sender \"%s\": closing the connection of receiver \"%s\": %s", fullName.c_str(),
		        c->receiverName.c_str(), why.c_str());
	}

	void serve(const std::shared_ptr<Connection> &c)
	{
		Header header;
		std::vector<uint8_t> payload;
		std::string error;
		ReceiverHello hello;
		// A receiver says who it is first; a peer that doesn't is not one.
		if (!waitReadable(c->fd, 5000))
			return bad(c, "no greeting within 5 s");
		ReadResult result = readFrame(c->fd, header, payload, error);
		if (result == ReadResult::Closed)
			return;
		if (result == ReadResult::Bad)
			return bad(c, error);
		if (header.type != MessageType::ReceiverHello)
			return bad(c, "the first message is not a greeting");
		if (!decodeReceiverHello(payload.data(), payload.size(), hello, error))
			return bad(c, error);
		{
			std::lock_guard lock(mutex);
			c->receiverName = hello.name;
			c->bandwidth = hello.bandwidth;
			SenderHello answer;
			answer.name = fullName;
			answer.webControl = webControl;
			answer.nextVideo = nextSequence[KindVideo];
			answer.nextAudio = nextSequence[KindAudio];
			answer.nextMetadata = nextSequence[KindMetadata];
			c->push(std::make_shared<const Outgoing>(Outgoing{KindOther, encodeSenderHello(answer)}));
			c->active = true;
			changed.notify_all();
		}
		c->writer = std::thread([this, c] { write(c); });
		for (;;)
		{
			result = readFrame(c->fd, header, payload, error);
			if (result == ReadResult::Closed)
				return;
			if (result == ReadResult::Bad)
				return bad(c, error);
			if (header.type == MessageType::Tally)
			{
				TallyMessage t;
				if (!decodeTally(payload.data(), payload.size(), t, error))
					return bad(c, error);
				std::lock_guard lock(mutex);
				c->tally = {t.program, t.preview};
				changed.notify_all();
			}
			else if (header.type == MessageType::Metadata)
			{
				MetadataMessage m;
				if (!decodeMetadata(payload.data(), payload.size(), m, error))
					return bad(c, error);
				std::lock_guard lock(mutex);
				if (inbound.size() >= kInboundMetadataLimit)
					inbound.pop_front();
				inbound.emplace_back(std::move(m.text), m.timecode);
				changed.notify_all();
			}
			else
				return bad(c, "unexpected message type " + std::to_string(static_cast<int>(header.type)));
		}
	}

	// Joins and closes the connections whose reader has ended.
	void reap(bool all)
	{
		std::list<std::shared_ptr<Connection>> gone;
		{
			std::lock_guard lock(mutex);
			for (auto it = connections.begin(); it != connections.end();)
				if (all || (*it)->done)
				{
					gone.push_back(*it);
					it = connections.erase(it);
				}
				else
					++it;
			if (!gone.empty())
				changed.notify_all();
		}
		for (auto &c : gone)
		{
			c->close();
			if (c->reader.joinable())
				c->reader.join();
			if (c->writer.joinable())
				c->writer.join();
			::close(c->fd);
		}
	}

	void accept()
	{
		nameThread("zel.ndi.send.accept");
		while (!stopping)
		{
			if (waitReadable(listenFd, 200) && !stopping)
			{
				int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
				if (fd >= 0)
				{
					int one = 1;
					setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
					auto c = std::make_shared<Connection>(fd);
					std::lock_guard lock(mutex);
					connections.push_back(c);
					c->reader = std::thread([this, c] { read(c); });
				}
			}
			reap(false);
		}
	}
};

NDIlib_Sender NDIlib_send_create(const NDIlib_SendCreate *settings)
{
	if (shouldInjectFailure("send"))
	{
		ZEL_DEBUG_LOG("Refusing to create an NDI sender (failure injected).");
		return nullptr;
	}
	Settings s = readSettings();
	std::string name = settings && settings->ndiName && *settings->ndiName ? settings->ndiName : programName();
	if (name.size() > 256 || name.find_first_of("\r\n") != std::string::npos)
	{
		ZEL_LOG("Error: NDI sender name \"%.40s...\" is too long or holds a line break.", name.c_str());
		return nullptr;
	}
	uint16_t port = 0;
	int fd = listenOn(s.bindAddress, 0, port);
	if (fd < 0)
	{
		ZEL_LOG("Error: NDI sender \"%s\" can't listen on %s: %s", name.c_str(), s.bindAddress.c_str(),
		        strerror(errno));
		return nullptr;
	}
	auto *sender = new ZelNdiSender();
	sender->listenFd = fd;
	SourceEntry entry;
	entry.name = name;
	entry.host = s.hostId;
	entry.url = s.bindAddress + ":" + std::to_string(port);
	entry.groups = parseGroups(settings ? settings->groups : nullptr);
	sender->fullName = entry.fullName();
	sender->url = entry.url;
	sender->record = {sender->fullName.c_str(), sender->url.c_str()};
	sender->host = s.bindAddress;
	sender->port = port;
	OwnAddresses::instance().add(sender->host, sender->port);
	sender->acceptor = std::thread([sender] { sender->accept(); });
	sender->announcement = RegistryClient::instance().announce(entry);
	return sender;
}

void NDIlib_send_destroy(NDIlib_Sender sender)
{
	if (!sender)
		return;
	OwnAddresses::instance().remove(sender->host, sender->port);
	RegistryClient::instance().withdraw(sender->announcement);
	sender->stopping = true;
	shutdown(sender->listenFd, SHUT_RDWR);
	sender->acceptor.join();
	close(sender->listenFd);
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
	bool change = sender->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), differs);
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
	sender->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sender->activeCount() > 0; });
	return sender->activeCount();
}

static int64_t timecodeFor(int64_t given)
{
	return given == NDIlib_synthesizeTimecode ? now100ns() : given;
}

void NDIlib_send_send_video_v2(NDIlib_Sender sender, const NDIlib_VideoFrame *video)
{
	if (!sender || !video)
		return;
	VideoMessage d;
	d.xres = video->xres;
	d.yres = video->yres;
	d.fourCC = video->fourCC;
	// 0 asks for the defaults: 30000/1001 frames per second, square pixels.
	bool rateGiven = video->frameRateN > 0 && video->frameRateD > 0;
	d.frameRateN = rateGiven ? video->frameRateN : 30000;
	d.frameRateD = rateGiven ? video->frameRateD : 1001;
	d.aspect = video->pictureAspectRatio > 0 || video->yres < 1
	               ? video->pictureAspectRatio
	               : static_cast<float>(video->xres) / static_cast<float>(video->yres);
	d.frameFormat = video->frameFormat;
	d.timecode = timecodeFor(video->timecode);
	d.timestamp = video->timestamp ? video->timestamp : now100ns();
	if (video->metadata)
		d.metadata = video->metadata;
	int64_t stride = video->lineStride ? video->lineStride : minimumRowBytes(video->fourCC, video->xres);
	std::vector<uint8_t> bytes = encodeVideo(d, video->data, stride);
	if (bytes.empty())
	{
		ZEL_LOG("Error: NDI sender \"%s\": can't send a %dx%d frame of format %d with line stride %d%s.",
		        sender->fullName.c_str(), video->xres, video->yres, static_cast<int>(video->frameFormat),
		        video->lineStride, video->data ? "" : " and no data");
		return;
	}
	sender->broadcast(KindVideo, std::move(bytes));
}

void NDIlib_send_send_audio_v3(NDIlib_Sender sender, const NDIlib_AudioFrame *audio)
{
	if (!sender || !audio)
		return;
	AudioMessage d;
	d.sampleRate = audio->sampleRate;
	d.channels = audio->channels;
	d.samples = audio->samples;
	d.fourCC = audio->fourCC;
	d.timecode = timecodeFor(audio->timecode);
	d.timestamp = audio->timestamp ? audio->timestamp : now100ns();
	if (audio->metadata)
		d.metadata = audio->metadata;
	int64_t stride = audio->channelStride ? audio->channelStride : static_cast<int64_t>(audio->samples) * 4;
	std::vector<uint8_t> bytes = encodeAudio(d, audio->data, stride);
	if (bytes.empty())
	{
		ZEL_LOG("Error: NDI sender \"%s\": can't send audio of %d channels, %d samples at %d Hz (only planar float "
		        "is carried).",
		        sender->fullName.c_str(), audio->channels, audio->samples, audio->sampleRate);
		return;
	}
	sender->broadcast(KindAudio, std::move(bytes));
}

void NDIlib_send_send_metadata(NDIlib_Sender sender, const NDIlib_MetadataFrame *metadata)
{
	if (!sender || !metadata || !metadata->data)
		return;
	MetadataMessage m;
	size_t length =
	    metadata->length > 0 ? strnlen(metadata->data, static_cast<size_t>(metadata->length)) : strlen(metadata->data);
	m.text.assign(metadata->data, length);
	m.timecode = timecodeFor(metadata->timecode);
	std::vector<uint8_t> bytes = encodeMetadata(m);
	if (bytes.empty())
	{
		ZEL_LOG("Error: NDI sender \"%s\": metadata of %zu bytes is too long to send.", sender->fullName.c_str(),
		        length);
		return;
	}
	sender->broadcast(KindMetadata, std::move(bytes));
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
	sender->broadcast(KindOther, encodeWebControl(text));
}

bool ZelNdi_source_is_own(const NDIlib_Source *source)
{
	std::string host;
	uint16_t port;
	if (!source || !source->urlAddress || !parseHostPort(source->urlAddress, host, port))
		return false;
	return OwnAddresses::instance().contains(host, port);
}
