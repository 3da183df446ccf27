// updater:check and updater:download_and_install, on the updater engine.
#pragma once

#include <string>

#include "shell/plugins.h"
#include "shell/updater.h"

namespace shell {

// Adds the two updater commands the page uses. check answers null when the program is up to
// date, else {"version","currentVersion","notes","date"}, and remembers that release;
// download_and_install ({"progressEvent": name}) installs the remembered release, emitting
// {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress","data":{"chunkLength":N}}
// and {"event":"Finished"} on that event name, and answers null once installed. Both work on the
// runtime's blocking pool; failures reject with the updater's sentence.
void add_updater_commands(PluginRouter& plugins, const updater::Settings& settings);

// The answer of updater:check for a release found.
std::string release_json(const updater::Release& release);

// One progress event of updater:download_and_install.
std::string progress_json(const updater::Progress& progress);

} // namespace shell
