// The registry's address with its host name looked up off the caller's
// thread (ZelNdiRegistryName.h).
#include "ZelNdiRegistryName.h"

#include "ZelRules.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <thread>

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
};

void RegistryName::lookUp(std::shared_ptr<Shared> shared, std::string name, AddressResolver resolve,
                          std::chrono::milliseconds retry)
{
	nameThread("zel.ndi.lookup");
	for (;;)
	{
		std::vector<std::string> found;
		int error = resolve(name, found);
		std::string host, why;
		NameAnswer answer = judgeNameLookup(error, found, host, why);
		{
			std::lock_guard lock(shared->mutex);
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
				return;
		}
		std::this_thread::sleep_for(retry);
	}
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
	shared->answerDeadline = Clock::now() + kNameAnswerTime;
	// Detached: nothing waits for a lookup (see the head of the header).
	std::thread(lookUp, shared, address.name, std::move(resolve), retry).detach();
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
	shared->lapseFirstLookup(Clock::now());
	return shared->address;
}

RegistryAddress RegistryName::waitForChange(const RegistryAddress &since, const std::function<bool()> &stop)
{
	std::unique_lock lock(shared->mutex);
	for (;;)
	{
		auto now = Clock::now();
		shared->lapseFirstLookup(now);
		const RegistryAddress &address = shared->address;
		if (since.isFinal() || !sameReading(address, since) || (stop && stop()))
			return address;
		auto until = stop ? now + kStopPoll : Clock::time_point::max();
		if (address.state == RegistryAddress::State::Looking)
			until = std::min(until, shared->answerDeadline);
		if (until == Clock::time_point::max())
			shared->changed.wait(lock);
		else
			shared->changed.wait_until(lock, until);
	}
}

} // namespace zelndi
