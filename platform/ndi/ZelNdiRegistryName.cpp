// The registry's address with its host name looked up off the caller's
// thread (ZelNdiRegistryName.h).
#include "ZelNdiRegistryName.h"

#include "ZelRules.h"
#include "ZelThread.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>

namespace zelndi
{

namespace
{
// How often a wait that may be told to stop asks whether it should.
constexpr std::chrono::milliseconds kStopPoll{20};

bool sameReading(const RegistryAddress &a, const RegistryAddress &b)
{
	return a.state == b.state && a.host == b.host && a.why == b.why;
}
} // namespace

// What the name's lookup thread and the handles to it share.
struct RegistryName::Shared
{
	std::mutex mutex;
	std::condition_variable changed;
	RegistryAddress address;
	// Until then the first lookup may answer; after it, a Looking name is
	// Waiting.
	Clock::time_point answerDeadline;
	// What the lookups are made with.
	AddressResolver resolve;
	std::chrono::milliseconds retry{};
	// Whether a lookup thread runs; while none can be made, when it is
	// tried again.
	bool lookingUp = false;
	Clock::time_point nextTry;
	// The RegistryName is gone: the thread looks up no more.
	bool abandoned = false;

	// With mutex held.
	void lapseFirstLookup(Clock::time_point now)
	{
		ZEL_ASSERT_HELD(mutex);
		if (address.state != RegistryAddress::State::Looking || now < answerDeadline)
			return;
		address.state = RegistryAddress::State::Waiting;
		address.why = "the name service has not answered within " +
		              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kNameAnswerTime).count()) + " s";
	}

	// With mutex held: makes the lookup thread when the name needs one and
	// none runs, at most every retry. One that can't be made leaves the
	// name Waiting.
	void lookUpWhenDue(const std::shared_ptr<Shared> &self, Clock::time_point now)
	{
		ZEL_ASSERT_HELD(mutex);
		if (lookingUp || address.isFinal() || now < nextTry)
			return;
		if (int error = zel_thread_make_detached("zel.ndi.lookup", [self] { lookUp(self); }))
		{
			nextTry = now + retry;
			ZEL_THREAD_NOT_MADE("zel.ndi.lookup", error, "the NDI registry's name is looked up again in a moment");
			address.state = RegistryAddress::State::Waiting;
			address.why = "its lookup could not start (" + zel_thread_why(error) + ")";
			changed.notify_all();
			return;
		}
		lookingUp = true;
	}
};

void RegistryName::lookUp(std::shared_ptr<Shared> shared)
{
	std::string name;
	AddressResolver resolve;
	{
		std::lock_guard lock(shared->mutex);
		name = shared->address.name;
		resolve = shared->resolve;
	}
	for (;;)
	{
		std::vector<std::string> found;
		int error = resolve(name, found);
		std::string host, why;
		NameAnswer answer = judgeNameLookup(error, found, host, why);
		std::unique_lock lock(shared->mutex);
		if (shared->abandoned)
			break;
		shared->lapseFirstLookup(Clock::now());
		RegistryAddress &address = shared->address;
		if (answer == NameAnswer::One)
		{
			address.state = RegistryAddress::State::Known;
			address.host = host;
			address.why.clear();
		}
		else if (answer == NameAnswer::Refusal && address.state == RegistryAddress::State::Looking)
		{
			address.state = RegistryAddress::State::Refused;
			address.why = "names a host, \"" + name + "\", that resolves to " + why;
		}
		else
		{
			address.state = RegistryAddress::State::Waiting;
			address.why = answer == NameAnswer::NotYet ? "the name service failed for now (" + why + ")"
			                                           : "it resolves to " + why;
		}
		shared->changed.notify_all();
		if (address.isFinal())
			break;
		if (shared->changed.wait_for(lock, shared->retry, [&] { return shared->abandoned; }))
			break;
	}
	std::lock_guard lock(shared->mutex);
	shared->lookingUp = false;
}

RegistryName::RegistryName(const std::string &text, AddressResolver resolve, std::chrono::milliseconds retry)
    : shared(std::make_shared<Shared>())
{
	RegistryAddress &address = shared->address;
	std::string why;
	in_addr dotted;
	if (!splitRegistryAddress(text, address.name, address.port, why))
	{
		address.state = RegistryAddress::State::Refused;
		address.why = why;
		return;
	}
	if (inet_pton(AF_INET, address.name.c_str(), &dotted) == 1)
	{
		address.state = RegistryAddress::State::Known;
		address.host = address.name;
		return;
	}
	shared->resolve = std::move(resolve);
	shared->retry = retry;
	std::lock_guard lock(shared->mutex);
	auto now = Clock::now();
	shared->answerDeadline = now + kNameAnswerTime;
	// Detached: nothing waits for a lookup (see the head of the header).
	shared->lookUpWhenDue(shared, now);
}

RegistryName::~RegistryName()
{
	{
		std::lock_guard lock(shared->mutex);
		shared->abandoned = true;
	}
	shared->changed.notify_all();
}

std::shared_ptr<RegistryName> RegistryName::forText(const std::string &text)
{
	static std::mutex &mutex = *new std::mutex; // kept until the process ends, as the last name
	static auto &last = *new std::pair<std::string, std::shared_ptr<RegistryName>>;
	std::lock_guard lock(mutex);
	if (!last.second || last.first != text)
		last = {text, std::make_shared<RegistryName>(text)};
	return last.second;
}

RegistryAddress RegistryName::read()
{
	std::lock_guard lock(shared->mutex);
	auto now = Clock::now();
	shared->lookUpWhenDue(shared, now);
	shared->lapseFirstLookup(now);
	return shared->address;
}

RegistryAddress RegistryName::waitForChange(const RegistryAddress &since, const std::function<bool()> &stop)
{
	std::unique_lock lock(shared->mutex);
	for (;;)
	{
		auto now = Clock::now();
		shared->lookUpWhenDue(shared, now);
		shared->lapseFirstLookup(now);
		const RegistryAddress &address = shared->address;
		if (since.isFinal() || !sameReading(address, since) || (stop && stop()))
			return address;
		auto until = stop ? now + kStopPoll : Clock::time_point::max();
		if (address.state == RegistryAddress::State::Looking)
			until = std::min(until, shared->answerDeadline);
		if (!shared->lookingUp && !address.isFinal())
			until = std::min(until, shared->nextTry);
		if (until == Clock::time_point::max())
			shared->changed.wait(lock);
		else
			shared->changed.wait_until(lock, until);
	}
}

} // namespace zelndi
