#pragma once
// Process entry: the single-instance guard, the managed states, the image
// schemes, the four handlers, the context thread and the event loop.
#include <string>
#include <vector>

#include "app/app.h"
#include "app/context.h"

namespace tarvo::app {

inline constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// Everything run does before the event loop, on the given platform.
void build_app(App& app);

// Builds the context on a thread with an 8 MiB stack; a failure is fatal.
AppContext context_thread(AssetTable assets, PageScriptHashes hashes);

// Builds the application and runs it; answers the exit status.
int run_app(App& app);

// A later launch handed over: open the hub. Its arguments change nothing.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tarvo::app

namespace tarvo {

// Runs the program on this machine's backend.
int run();

// The process entry.
int app_main();

}  // namespace tarvo
