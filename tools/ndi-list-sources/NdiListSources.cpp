// ndi-list-sources: prints the NDI sources this machine can see as a JSON
// array of {"name": "HOST (name)", "url": "host:port"}, in the finder's order.
// When the registry could not be asked (what listens at its address does not
// answer or speaks another protocol), it says why and exits with status 1
// instead: an empty list means that the registry answered with none.
#include "NdiToolSettings.h"
#include "ZelNdiLib.h"

#include <json-c/json.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// How long the registry may take to answer once the watch is over (it says
// sooner when it can't be asked).
constexpr uint32_t kRegistryWaitMs = 10000;

static void usage()
{
	fprintf(stderr, "usage: ndi-list-sources [--groups G1,G2] [--no-local] [--wait-ms MS]\n"
	                "Watches for MS milliseconds (default 1000), then prints what is visible.\n");
}

int main(int argc, char **argv)
{
	std::string groups;
	bool showLocal = true;
	long waitMs = 1000;
	for (int i = 1; i < argc; ++i)
	{
		std::string a = argv[i];
		if (a == "--groups" && i + 1 < argc)
			groups = argv[++i];
		else if (a == "--no-local")
			showLocal = false;
		else if (a == "--wait-ms" && i + 1 < argc)
		{
			char *end;
			errno = 0;
			waitMs = strtol(argv[++i], &end, 10);
			if (errno || *end || waitMs < 0 || waitMs > 600000)
			{
				fprintf(stderr,
				        "ndi-list-sources: --wait-ms takes a number of milliseconds from 0 to 600000, not "
				        "\"%s\".\n",
				        argv[i]);
				usage();
				return 2;
			}
		}
		else
		{
			bool help = a == "--help" || a == "-h";
			if (!help)
				fprintf(stderr, "ndi-list-sources: %s \"%s\".\n",
				        a == "--groups" || a == "--wait-ms" ? "missing value after" : "unknown argument", a.c_str());
			usage();
			return help ? 0 : 2;
		}
	}
	nditool::endOnRefusedSettings("ndi-list-sources");
	NDIlib_FindCreate create = {showLocal, groups.empty() ? nullptr : groups.c_str(), nullptr};
	NDIlib_Finder finder = NDIlib_find_create_v2(&create);
	if (!finder)
	{
		fprintf(stderr, "ndi-list-sources: couldn't create a finder\n");
		return 1;
	}
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
	for (;;)
	{
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			break;
		NDIlib_find_wait_for_sources(finder, static_cast<uint32_t>(left.count()));
	}
	char why[512];
	if (!ZelNdi_find_wait_for_registry(kRegistryWaitMs, why, sizeof why))
	{
		fprintf(stderr, "ndi-list-sources: can't list the sources: %s.\n",
		        *why ? why : "the NDI registry has not answered (within 10 s)");
		NDIlib_find_destroy(finder);
		return 1;
	}
	uint32_t count = 0;
	const NDIlib_Source *sources = NDIlib_find_get_current_sources(finder, &count);
	json_object *array = json_object_new_array();
	for (uint32_t i = 0; i < count; ++i)
	{
		json_object *o = json_object_new_object();
		json_object_object_add(o, "name", json_object_new_string(sources[i].ndiName));
		json_object_object_add(o, "url", json_object_new_string(sources[i].urlAddress));
		json_object_array_add(array, o);
	}
	printf("%s\n", json_object_to_json_string_ext(array, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED));
	json_object_put(array);
	NDIlib_find_destroy(finder);
	return 0;
}
